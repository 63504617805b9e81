import io.brackenfold.larkspur.beagleboneblack.jni.NativeAdc;
import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;
import io.brackenfold.larkspur.linux.jni.NativeEpoll;
import io.brackenfold.larkspur.linux.jni.NativeI2c;
import io.brackenfold.larkspur.linux.jni.NativeMmap;
import io.brackenfold.larkspur.linux.jni.NativePollResult;
import io.brackenfold.larkspur.linux.jni.NativeSerial;
import io.brackenfold.larkspur.linux.jni.NativeSpi;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Every block at once, one thread each, on the simulated board: GPIO pins,
 * memory maps, epoll wake-ups, PWM settings with setup/teardown, ADC runs of
 * both work types, SPI transfers over a simulated spidev, I2C reads of a
 * simulated EEPROM and serial round trips over a pseudo-terminal. Every
 * interval it prints the JVM's resident memory, open descriptors, mappings
 * and threads, and each thread's count of operations. Exits non-zero when an
 * operation gives a wrong answer, a thread stops, or the descriptors,
 * mappings or resident memory grow from the first figures after warm-up to
 * the last beyond a small margin.
 *
 * <p>Run by scripts/soak.sh: MixedSoak SECONDS [INTERVAL_SECONDS [BLOCK,BLOCK...]]
 * (the blocks' names as printed: a subset, to tell which block grows).
 */
public final class MixedSoak {
    private static final String SPI_NODE = "/dev/spidev-larkspur-soak.0";
    private static final String I2C_NODE = "/dev/i2c-larkspur-soak";
    private static final int EEPROM = 0x50;
    private static final int PROT_READ_WRITE = 3;
    private static final int MAP_SHARED = 1;
    private static final int O_RDWR = 2;
    private static final long PAGE = 4096;

    /** Growth from the first figures after warm-up to the last that still counts as flat. */
    private static final long DESCRIPTOR_MARGIN = 8;
    private static final long MAPPING_MARGIN = 32;
    private static final long RSS_MARGIN_KB = 64 * 1024;

    private static volatile boolean stop;
    private static final Queue<String> faults = new ConcurrentLinkedQueue<>();

    private MixedSoak() {
    }

    /** One block's loop: its name, its count of operations, its thread. */
    private static final class Worker {
        final String name;
        final AtomicLong ops = new AtomicLong();
        final Thread thread;

        Worker(String name, Body body) {
            this.name = name;
            this.thread = new Thread(() -> {
                try {
                    body.run(this);
                } catch (Throwable t) {
                    fault(name + " stopped: " + t);
                }
            }, "soak-" + name);
        }
    }

    private interface Body {
        void run(Worker w) throws Exception;
    }

    /**
     * The run's own lines go to standard error: standard output carries what
     * the library prints on every pin direction and PWM setting.
     */
    private static void report(String format, Object... values) {
        System.err.printf(format, values);
    }

    private static void fault(String what) {
        if (faults.size() < 50) {
            faults.add(what);
        }
    }

    // ---- the blocks --------------------------------------------------------------

    private static void gpio(Worker w) {
        // P8_12 (GPIO1_12) driven, P8_11 (GPIO1_13) driven and read back.
        int value = 0;
        for (int round = 0; !stop; ++round) {
            if (round % 1000 == 0 && (NativeGpio.pinMode(8, 12, 1) != 0 || NativeGpio.pinMode(8, 11, 1) != 0)) {
                fault("gpio: pinMode refused");
            }
            for (int i = 0; i < 100; ++i) {
                value ^= 1;
                NativeGpio.digitalWrite(8, 12, value);
                NativeGpio.digitalWrite(8, 11, value);
                if (NativeGpio.digitalRead(8, 11) != (value == 1)) {
                    fault("gpio: P8_11 read back " + !(value == 1));
                }
            }
            w.ops.addAndGet(100);
        }
    }

    private static void mmap(Worker w, Path file) {
        while (!stop) {
            int fd = NativeTools.open(file.toString(), O_RDWR);
            if (fd < 0) {
                fault("mmap: open failed");
                return;
            }
            long base = NativeMmap.createMap(0, PAGE, PROT_READ_WRITE, MAP_SHARED, fd, 0);
            NativeTools.close(fd);
            if (base == -1) {
                fault("mmap: createMap failed");
                return;
            }
            for (int i = 0; i < 64; ++i) {
                NativeMmap.setIntValueAt(base + 4 * i, i * 0x01010101);
                if (NativeMmap.getIntValueAt(base + 4 * i) != i * 0x01010101) {
                    fault("mmap: word " + i + " read back wrong");
                }
            }
            if (NativeMmap.deleteMap(base, PAGE) != 0) {
                fault("mmap: deleteMap failed");
            }
            w.ops.incrementAndGet();
        }
    }

    private static void epoll(Worker w) {
        while (!stop) {
            int epfd = NativeEpoll.epollCreate();
            if (epfd < 0) {
                fault("epoll: no set");
                return;
            }
            for (int i = 0; i < 100 && !stop; ++i) {
                if (NativeEpoll.stopWait(epfd) != 1) {
                    fault("epoll: stopWait failed");
                }
                NativePollResult[] r = NativeEpoll.waitForInterrupt(epfd);
                if (r == null || r.length != 1 || r[0].getData().length != 1 || r[0].getData()[0] != 't') {
                    fault("epoll: the wait did not return the wake-up");
                }
                w.ops.incrementAndGet();
            }
            NativeEpoll.shutdown(epfd);
        }
    }

    private static void pwm(Worker w) {
        int round = 0;
        while (!stop) {
            if (++round % 50 == 0) {
                NativePwm.teardown();
                if (NativePwm.setup() != 1) {
                    fault("pwm: setup refused");
                }
            }
            int module = round % 3;
            if (NativePwm.setPwm(module, 1000f + round % 1000, 25f, 75f) != 1) {
                fault("pwm: setPwm refused");
            }
            NativePwm.enable(module);
            NativePwm.disable(module);
            w.ops.incrementAndGet();
        }
    }

    private static void adc(Worker w) {
        final int samples = 16;
        ByteBuffer a = ByteBuffer.allocateDirect(4 * samples).order(ByteOrder.LITTLE_ENDIAN);
        ByteBuffer b = ByteBuffer.allocateDirect(4 * samples).order(ByteOrder.LITTLE_ENDIAN);
        if (NativeAdc.configureChannel(0, 1, 0, 1, 0, a, samples) != 1
                || NativeAdc.configureChannel(1, 1, 0, 1, 0, b, samples) != 1) {
            fault("adc: channels refused");
            return;
        }
        int round = 0;
        while (!stop) {
            NativeAdc.configureModule(1 + (++round & 1), 1);
            b.putInt(4 * (samples - 1), -1);
            NativeAdc.fetchSamples(samples);
            if (b.getInt(4 * (samples - 1)) != 1234) {
                fault("adc: run " + round + " did not fill AIN1's buffer");
            }
            w.ops.incrementAndGet();
        }
    }

    private static void spi(Worker w) {
        ByteBuffer tx = ByteBuffer.allocateDirect(32);
        ByteBuffer rx = ByteBuffer.allocateDirect(32);
        int round = 0;
        while (!stop) {
            int fd = NativeSpi.spiOpen(SPI_NODE, 0, 1000000, 8, false);
            if (fd < 0) {
                fault("spi: spiOpen failed");
                return;
            }
            for (int i = 0; i < 50 && !stop; ++i, ++round) {
                for (int k = 0; k < 32; ++k) {
                    tx.put(k, (byte) (round + k));
                }
                if (NativeSpi.spiTransfer(fd, tx, rx, 32, 0, 0, 8) != 32) {
                    fault("spi: transfer failed");
                } else if (!rx.equals(tx)) {
                    fault("spi: the loopback answered other bytes");
                }
                w.ops.incrementAndGet();
            }
            NativeSpi.spiClose(fd);
        }
    }

    private static void i2c(Worker w) {
        SimBoard.i2cSetEeprom(I2C_NODE, 0, new byte[] {0x11, 0x22, 0x33, 0x44});
        while (!stop) {
            int fd = NativeI2c.i2cOpen(I2C_NODE);
            if (fd < 0 || NativeI2c.i2cSelectSlave(fd, EEPROM) != fd) {
                fault("i2c: open or slave selection failed");
                return;
            }
            for (int i = 0; i < 50 && !stop; ++i) {
                if (NativeI2c.i2cWrite(fd, (byte) 2) != 1 || NativeI2c.i2cRead(fd) != 0x33) {
                    fault("i2c: EEPROM byte 2 read back wrong");
                }
                w.ops.incrementAndGet();
            }
            NativeI2c.i2cClose(fd);
        }
    }

    private static void serial(Worker w) {
        try (SimBoard.Pty pty = SimBoard.openPty()) {
            int fd = NativeSerial.serialOpen(pty.path, 115200, 0, true, 0, 8, 1);
            if (fd < 0) {
                fault("serial: the tty did not open");
                return;
            }
            // serialWriteBuffer sends the buffer's bytes up to a zero byte.
            ByteBuffer buffer = ByteBuffer.allocateDirect(2);
            int i = 0;
            while (!stop) {
                byte out = (byte) (++i * 31 + 7);
                if (out == 0 || out == '\r' || out == '\n') {
                    out = 1;
                }
                buffer.put(0, out).put(1, (byte) 0);
                NativeSerial.serialWriteBuffer(fd, buffer);
                byte[] there = pty.read(1, 10_000);
                if (there.length != 1 || there[0] != out) {
                    fault("serial: byte " + i + " did not arrive at the other end");
                    continue;
                }
                pty.write(there[0]);
                byte back = NativeSerial.serialRead(fd);
                if (back != out) {
                    fault("serial: byte " + i + " came back as " + back);
                }
                w.ops.incrementAndGet();
            }
            NativeSerial.serialClose(fd);
        }
    }

    // ---- the run -----------------------------------------------------------------

    public static void main(String[] args) throws Exception {
        if (!SimBoard.answering()) {
            System.err.println("MixedSoak: runs on the simulated board only (larkspur-sim)");
            System.exit(2);
        }
        final int seconds = Integer.parseInt(args[0]);
        final int interval = args.length > 1 ? Integer.parseInt(args[1]) : 10;
        boolean ready = NativeGpio.setup();
        // What the kernel's PWM driver leaves on a booted board while
        // channels are enabled: the three PWM time bases running.
        SimBoard.bootConfig("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
        if (!ready || NativePwm.setup() != 1 || NativeAdc.setup() != 1) {
            System.err.println("MixedSoak: the board did not set up");
            System.exit(1);
        }
        SimBoard.setAinWaveform(0, SimBoard.sineWave(50, 2047, 2048));
        SimBoard.setAin(1, 1234);
        SimBoard.addSpidev(SPI_NODE);
        SimBoard.addI2cBus(I2C_NODE);
        Path file = Files.createTempFile("larkspur-soak", ".map");
        Files.write(file, new byte[(int) PAGE]);

        List<Worker> all = List.of(new Worker("gpio", MixedSoak::gpio), new Worker("mmap", w -> mmap(w, file)),
                new Worker("epoll", MixedSoak::epoll), new Worker("pwm", MixedSoak::pwm),
                new Worker("adc", MixedSoak::adc), new Worker("spi", MixedSoak::spi),
                new Worker("i2c", MixedSoak::i2c), new Worker("serial", MixedSoak::serial));
        List<Worker> workers = new ArrayList<>();
        for (Worker w : all) {
            if (args.length < 3 || List.of(args[2].split(",")).contains(w.name)) {
                workers.add(w);
            }
        }
        for (Worker w : workers) {
            w.thread.start();
        }

        report("mixed run of %d s, figures every %d s%n", seconds, interval);
        List<long[]> figures = new ArrayList<>();
        long start = System.nanoTime();
        for (int t = interval; t <= seconds; t += interval) {
            long wake = start + t * 1_000_000_000L;
            for (long now = System.nanoTime(); now < wake; now = System.nanoTime()) {
                Thread.sleep(Math.max(1, (wake - now) / 1_000_000));
            }
            long[] f = {t, ProcessCounts.status("VmRSS"), ProcessCounts.descriptors(), ProcessCounts.mappings(),
                ProcessCounts.status("Threads")};
            figures.add(f);
            StringBuilder ops = new StringBuilder();
            for (Worker w : workers) {
                ops.append(' ').append(w.name).append(' ').append(w.ops.get());
                if (!w.thread.isAlive()) {
                    ops.append(" (stopped)");
                }
            }
            report("  t=%4d s  RSS %7d kB  descriptors %4d  mappings %5d  threads %3d |%s%n", f[0], f[1],
                    f[2], f[3], f[4], ops);
        }
        stop = true;
        for (Worker w : workers) {
            w.thread.join(60_000);
            if (w.thread.isAlive()) {
                fault(w.name + " did not stop");
            }
        }
        Files.deleteIfExists(file);

        boolean failed = !faults.isEmpty();
        for (String f : faults) {
            report("  fault: %s%n", f);
        }
        for (Worker w : workers) {
            if (w.ops.get() == 0) {
                report("  fault: %s did nothing%n", w.name);
                failed = true;
            }
        }
        if (figures.size() >= 2) {
            // Warm-up: the JIT, the heap and the first windows settle in the
            // first figures; from then on the counts stay where they are.
            long[] first = figures.get(Math.min(figures.size() - 2, figures.size() / 5));
            long[] last = figures.get(figures.size() - 1);
            boolean flat = last[2] - first[2] <= DESCRIPTOR_MARGIN && last[3] - first[3] <= MAPPING_MARGIN
                    && last[1] - first[1] <= RSS_MARGIN_KB;
            report("  from t=%d s to t=%d s: RSS %+d kB, descriptors %+d, mappings %+d  %s%n", first[0],
                    last[0], last[1] - first[1], last[2] - first[2], last[3] - first[3], flat ? "flat" : "GROWING");
            failed |= !flat;
        }
        long total = 0;
        for (Worker w : workers) {
            total += w.ops.get();
        }
        report("  mixed run: %d operations  %s%n", total, failed ? "FAILED" : "ok");
        System.exit(failed ? 1 : 0);
    }
}
