import io.brackenfold.larkspur.beagleboneblack.jni.NativeAdc;
import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Samples AIN0 and AIN1 into direct buffers, once polling and once from the
 * 100 us interval timer, and prints what each channel got.
 *
 * <p>Runs on the simulated board ({@code larkspur-sim java ... AdcDemo}),
 * where SimBoard puts a sine on AIN0 and a constant on AIN1. On a
 * BeagleBone Black, drop the SimBoard lines and wire 0 to 1.8 V to P9_39
 * (AIN0) and P9_40 (AIN1).
 */
public final class AdcDemo {
    private static final int SAMPLES = 500;
    private static final int POLLING = 1;
    private static final int TIMER = 2;
    private static final int CONTINUOUS = 1;

    public static void main(String[] args) {
        if (!SimBoard.answering()) {
            System.err.println("AdcDemo: the simulated board does not answer /dev/mem here; run me with larkspur-sim");
            System.exit(1);
        }
        if (!NativeGpio.setup() || NativeAdc.setup() != 1) {
            System.err.println("AdcDemo: cannot map the board's ADC");
            System.exit(1);
        }
        if (SimBoard.deviceMode()) {
            SimBoard.setAinWaveform(0, SimBoard.sineWave(100, 1500, 2048));
            SimBoard.setAin(1, 3000);
        }

        // Each sample is one little-endian 32-bit word holding 12 bits.
        ByteBuffer ain0 = ByteBuffer.allocateDirect(4 * SAMPLES).order(ByteOrder.LITTLE_ENDIAN);
        ByteBuffer ain1 = ByteBuffer.allocateDirect(4 * SAMPLES).order(ByteOrder.LITTLE_ENDIAN);
        // Step configuration: continuous, open delay 0x98, sample delay 1, 16 samples averaged on AIN1.
        NativeAdc.configureChannel(0, CONTINUOUS, 0x98, 1, 0, ain0, SAMPLES);
        NativeAdc.configureChannel(1, CONTINUOUS, 0x98, 1, 4, ain1, SAMPLES);

        if (!SimBoard.deviceMode()) {
            // Plain shared memory has no converter: its FIFOs never fill, and a run would wait for ever.
            System.out.println("(memory mode: no converter runs there; AdcDemo samples in device mode)");
            NativeAdc.teardown();
            return;
        }
        for (int workType : new int[] {POLLING, TIMER}) {
            NativeAdc.configureModule(workType, 1);
            long t0 = System.nanoTime();
            NativeAdc.fetchSamples(SAMPLES);
            long us = (System.nanoTime() - t0) / 1000;
            System.out.printf("%s run, %d us:%n", workType == POLLING ? "polling" : "timer", us);
            summary("AIN0", ain0);
            summary("AIN1", ain1);
        }
        NativeAdc.teardown();
        if (SimBoard.deviceMode()) {
            System.out.println();
            System.out.println("What the simulated board saw:");
            System.out.println(SimBoard.activity());
        }
    }

    private static void summary(String name, ByteBuffer samples) {
        int min = Integer.MAX_VALUE;
        int max = Integer.MIN_VALUE;
        long sum = 0;
        for (int k = 0; k < SAMPLES; ++k) {
            int v = samples.getInt(4 * k);
            min = Math.min(min, v);
            max = Math.max(max, v);
            sum += v;
        }
        System.out.printf("  %s: %d samples, min %d, max %d, mean %.1f%n", name, SAMPLES, min, max,
                (double) sum / SAMPLES);
    }
}
