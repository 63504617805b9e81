import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;
import io.brackenfold.larkspur.linux.jni.NativeMmap;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import io.brackenfold.larkspur.sim.SimBoard;

/**
 * The program the browser test watches: drives P8_12 high (and P8_45,
 * whose pad is in another mode), runs PWMSS0 at 1 kHz, and polls the button on P9_15 and AIN0 every 10 ms, printing each
 * change of what it read ("P9_15 reads high", "AIN0 reads 3000") until a
 * line arrives on standard input or 60 s pass. AIN0 is sampled at register
 * level through /dev/mem: a software step converting continuously into
 * FIFO0.
 */
public final class LiveProbe {
    private static final long CM_WKUP_ADC_TSC_CLKCTRL = 0x4BC;
    private static final long CTRL = 0x40;
    private static final long STEPENABLE = 0x54;
    private static final long STEPCONFIG1 = 0x64;
    private static final long FIFO0COUNT = 0xE4;
    private static final long FIFO0DATA = 0x100;

    private static long adc;

    private static void startAdc() {
        int fd = NativeTools.open("/dev/mem", 2);  // O_RDWR
        long cm = NativeMmap.createMap(0, 0x1000, 3, 1, fd, 0x44E00000L);  // PROT_READ|PROT_WRITE, MAP_SHARED
        adc = NativeMmap.createMap(0, 0x2000, 3, 1, fd, 0x44E0D000L);
        if (cm == -1 || adc == -1) {
            System.out.println("cannot map the ADC");
            System.exit(1);
        }
        NativeMmap.setIntValueAt(cm + CM_WKUP_ADC_TSC_CLKCTRL, 2);
        // The converter passes through "transition" before it answers (IDLEST, bits 17:16).
        for (int i = 0; i < 10000 && (NativeMmap.getIntValueAt(cm + CM_WKUP_ADC_TSC_CLKCTRL) >> 16 & 3) != 0; ++i) {
        }
        NativeMmap.setIntValueAt(adc + CTRL, 0x4);          // step configuration writable
        NativeMmap.setIntValueAt(adc + STEPCONFIG1, 0x1);   // software, continuous, AIN0, FIFO0
        NativeMmap.setIntValueAt(adc + STEPENABLE, 0x2);    // step 1
        NativeMmap.setIntValueAt(adc + CTRL, 0x5);          // and the converter on
    }

    // The newest conversion waiting in FIFO0, the FIFO emptied; -1: none.
    private static int newestSample() {
        int sample = -1;
        for (int n = NativeMmap.getIntValueAt(adc + FIFO0COUNT); n > 0; --n)
            sample = NativeMmap.getIntValueAt(adc + FIFO0DATA) & 0xFFF;
        return sample;
    }

    public static void main(String[] args) throws Exception {
        if (!NativeGpio.setup()) {
            System.out.println("cannot map the board");
            System.exit(1);
        }
        NativeGpio.enableGpio();
        NativeGpio.pinMode(8, 12, 1);
        NativeGpio.digitalWrite(8, 12, 1);
        NativeGpio.pinMode(9, 15, 0);
        // An output whose pad stays in its HDMI mode: the pin never carries it.
        NativeGpio.pinMode(8, 45, 1);
        NativeGpio.digitalWrite(8, 45, 1);
        // As the kernel leaves them with a channel of each subsystem enabled,
        // and P8_14 with its pull-up on but its receiver off.
        SimBoard.bootConfig("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on\npad P8_14 mode 7 pull-up");
        NativePwm.setup();
        NativePwm.setPwm(0, 1000f, 50f, 25f);
        NativePwm.enable(0);
        startAdc();
        System.out.println("ready");
        boolean button = false;
        int ain = -1;
        final long end = System.nanoTime() + 60_000_000_000L;
        while (System.in.available() == 0 && System.nanoTime() < end) {
            boolean now = NativeGpio.digitalRead(9, 15);
            if (now != button) {
                button = now;
                System.out.println("P9_15 reads " + (now ? "high" : "low"));
            }
            int sample = newestSample();
            if (sample >= 0 && sample != ain) {
                ain = sample;
                System.out.println("AIN0 reads " + sample);
            }
            Thread.sleep(10);
        }
        NativeGpio.teardown();
    }
}
