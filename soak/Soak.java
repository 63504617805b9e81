import io.brackenfold.larkspur.beagleboneblack.jni.NativeAdc;
import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;
import io.brackenfold.larkspur.linux.jni.NativeEpoll;
import io.brackenfold.larkspur.linux.jni.NativePollResult;
import io.brackenfold.larkspur.linux.jni.NativeSerial;
import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.List;

/**
 * Long runs in one JVM on the simulated board, each with the JVM's resident
 * memory, open descriptors and mappings before and after:
 * ADC timer runs in a row, stopWait/waitForInterrupt cycles, serial round
 * trips over a pseudo-terminal, NativePwm setup/teardown cycles and repeated
 * NativeAdc setups. Exits non-zero when a run loses a byte, reorders one,
 * gets a wrong sample count, or leaves descriptors or mappings behind.
 *
 * <p>Run by scripts/soak.sh; counts come from the command line:
 * Soak ADC_RUNS WAITS ROUND_TRIPS PWM_CYCLES ADC_SETUPS
 */
public final class Soak {
    private static boolean failed;

    private Soak() {
    }

    /** Snapshot of resident memory (kB), descriptors and mappings. */
    private static long[] now() {
        return new long[] {ProcessCounts.status("VmRSS"), ProcessCounts.descriptors(), ProcessCounts.mappings()};
    }

    private static void report(String what, long[] before, long[] after, boolean descriptorsFlat,
            boolean mappingsFlat, String result) {
        boolean ok = result.isEmpty()
                && (!descriptorsFlat || before[1] == after[1])
                && (!mappingsFlat || before[2] == after[2]);
        System.out.printf("%-44s RSS %6d -> %6d kB, descriptors %3d -> %3d, mappings %4d -> %4d  %s%n",
                what, before[0], after[0], before[1], after[1], before[2], after[2],
                ok ? "ok" : "FAILED " + result);
        failed |= !ok;
    }

    /** An ADC run, reported as failed when the library has no NativeAdc natives. */
    private static void withAdc(String what, Runnable body) {
        try {
            body.run();
        } catch (UnsatisfiedLinkError e) {
            report(what, now(), now(), false, false, "(NativeAdc is not bound in this library)");
        }
    }

    private static void adcTimerRuns(int runs) {
        final int samples = 16;
        ByteBuffer a = ByteBuffer.allocateDirect(4 * samples).order(ByteOrder.LITTLE_ENDIAN);
        ByteBuffer b = ByteBuffer.allocateDirect(4 * samples).order(ByteOrder.LITTLE_ENDIAN);
        if (NativeAdc.setup() != 1 || NativeAdc.configureChannel(0, 1, 0, 1, 0, a, samples) != 1
                || NativeAdc.configureChannel(1, 1, 0, 1, 0, b, samples) != 1) {
            report(runs + " ADC timer runs", now(), now(), false, false, "(the ADC did not set up)");
            return;
        }
        NativeAdc.configureModule(2, 1);
        long[] before = now();
        String result = "";
        for (int i = 0; i < runs && result.isEmpty(); ++i) {
            a.putInt(4 * (samples - 1), -1);
            b.putInt(4 * (samples - 1), -1);
            NativeAdc.fetchSamples(samples);
            // A 12-bit sample replaces the marker in each buffer's last word.
            if ((a.getInt(4 * (samples - 1)) & ~0xFFF) != 0 || (b.getInt(4 * (samples - 1)) & ~0xFFF) != 0) {
                result = "(run " + i + " did not fill both buffers)";
            }
        }
        report(runs + " ADC timer runs (process deaths: 0)", before, now(), true, true, result);
    }

    private static void waitCycles(int cycles) {
        long[] empty = now();
        int epfd = NativeEpoll.epollCreate();
        String result = epfd < 0 ? "(no epoll set)" : "";
        long[] before = null;
        for (int i = 0; i <= cycles && result.isEmpty(); ++i) {
            if (i == 1) {
                // From the first wait on, one spare pipe stays registered.
                before = now();
            }
            if (NativeEpoll.stopWait(epfd) != 1) {
                result = "(stopWait " + i + " failed)";
                break;
            }
            NativePollResult[] r = NativeEpoll.waitForInterrupt(epfd);
            if (r == null || r.length != 1 || r[0].getData().length != 1 || r[0].getData()[0] != 't') {
                result = "(wait " + i + " did not return the wake-up)";
            }
        }
        long[] after = now();
        NativeEpoll.shutdown(epfd);
        report(cycles + " stopWait/waitForInterrupt cycles", before == null ? empty : before, after, true, false,
                result);
        report("  ... after shutdown, against before the set", empty, now(), true, false, "");
    }

    private static void serialRoundTrips(int trips) {
        try (SimBoard.Pty pty = SimBoard.openPty()) {
            long[] before = now();
            int fd = NativeSerial.serialOpen(pty.path, 115200, 0, true, 0, 8, 1);
            String result = fd < 0 ? "(the tty did not open)" : "";
            long lost = 0, reordered = 0;
            ByteBuffer buffer = ByteBuffer.allocateDirect(2);
            for (int i = 0; i < trips && fd >= 0; ++i) {
                byte out = (byte) (i * 31 + 7);
                if (out == 0) {
                    out = 1;
                }
                buffer.put(0, out).put(1, (byte) 0);
                // Out through the native, back from the other end, in again.
                NativeSerial.serialWriteBuffer(fd, buffer);
                byte[] there = pty.read(1, 10_000);
                if (there.length != 1) {
                    lost++;
                    continue;
                }
                if (there[0] != out) {
                    reordered++;
                }
                pty.write(there[0]);
                byte back = NativeSerial.serialRead(fd);
                // Raw input: every byte value, carriage returns included,
                // comes back as it went out.
                if (back != out) {
                    if (back == 0) {
                        lost++;
                    } else {
                        reordered++;
                    }
                }
            }
            NativeSerial.serialClose(fd);
            if (lost + reordered != 0) {
                result = "(" + lost + " lost, " + reordered + " reordered)";
            }
            report(trips + " serial round trips (lost " + lost + ", reordered " + reordered + ")",
                    before, now(), true, false, result);
        }
    }

    private static void pwmCycles(int cycles) {
        NativePwm.teardown();
        long[] before = now();
        String result = "";
        for (int i = 0; i < cycles && result.isEmpty(); ++i) {
            if (NativePwm.setup() != 1) {
                result = "(setup " + i + " refused)";
            }
            NativePwm.teardown();
        }
        report(cycles + " NativePwm setup/teardown cycles", before, now(), true, true, result);
    }

    private static void adcSetups(int setups) {
        long[] before = now();
        String result = "";
        for (int i = 0; i < setups && result.isEmpty(); ++i) {
            if (NativeAdc.setup() != 1) {
                result = "(setup " + i + " refused)";
            }
        }
        report(setups + " NativeAdc setups (one window kept)", before, now(), true, true, result);
    }

    public static void main(String[] args) {
        if (!SimBoard.answering()) {
            System.err.println("Soak: runs on the simulated board only (larkspur-sim)");
            System.exit(2);
        }
        int[] n = new int[5];
        for (int i = 0; i < n.length; ++i) {
            n[i] = Integer.parseInt(args[i]);
        }
        if (!NativeGpio.setup()) {
            System.err.println("Soak: NativeGpio.setup() failed");
            System.exit(1);
        }
        // The kernel's PWM driver keeps the time bases on while channels are enabled.
        SimBoard.bootConfig("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
        // The first setups map their windows once; the runs start after.
        NativePwm.setup();
        try {
            NativeAdc.setup();
        } catch (UnsatisfiedLinkError e) {
            // reported by the ADC runs
        }
        for (Runnable r : List.<Runnable>of(() -> withAdc(n[0] + " ADC timer runs", () -> adcTimerRuns(n[0])),
                () -> waitCycles(n[1]), () -> serialRoundTrips(n[2]), () -> pwmCycles(n[3]),
                () -> withAdc(n[4] + " NativeAdc setups", () -> adcSetups(n[4])))) {
            r.run();
        }
        System.exit(failed ? 1 : 0);
    }
}
