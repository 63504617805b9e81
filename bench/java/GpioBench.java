package io.brackenfold.larkspur.bench;

import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.sim.SimBoard;

/**
 * {@code NativeGpio.digitalWrite} and {@code digitalRead} against static
 * natives of the same signatures that do nothing ({@link EmptyNative}) or
 * only the register access ({@link BareNative}), in one JVM on the simulated
 * board in memory mode (registers are plain memory there, so what is measured
 * is the call and the library's work).
 *
 * <pre>GpioBench [CALLS_PER_ROUND [ROUNDS]]</pre>
 *
 * After warm-up rounds, the loops run in turn for ROUNDS timed rounds; each
 * time is the median over the rounds of the time per call, each ratio the
 * median of the per-round ratios (a loop and its baselines run back to back,
 * so a clock or load change between rounds cancels).
 */
public final class GpioBench {
    private static final int PORT = 8;
    private static final int PIN = 12;   // P8_12: GPIO1_12
    private static final int WARMUP_ROUNDS = 3;

    private static volatile int sink;

    private GpioBench() {
    }

    private interface Loop {
        /** Nanoseconds taken by {@code calls} calls. */
        long run(int calls);
    }

    private static long digitalWrite(int calls) {
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            NativeGpio.digitalWrite(PORT, PIN, i & 1);
        }
        return System.nanoTime() - start;
    }

    private static long emptyWrite(int calls) {
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            EmptyNative.write(PORT, PIN, i & 1);
        }
        return System.nanoTime() - start;
    }

    private static long bareWrite(int calls) {
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            BareNative.write(PORT, PIN, i & 1);
        }
        return System.nanoTime() - start;
    }

    private static long digitalRead(int calls) {
        int high = 0;
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            if (NativeGpio.digitalRead(PORT, PIN)) {
                high++;
            }
        }
        final long elapsed = System.nanoTime() - start;
        sink = high;
        return elapsed;
    }

    private static long emptyRead(int calls) {
        int high = 0;
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            if (EmptyNative.read(PORT, PIN)) {
                high++;
            }
        }
        final long elapsed = System.nanoTime() - start;
        sink = high;
        return elapsed;
    }

    private static long bareRead(int calls) {
        int high = 0;
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            if (BareNative.read(PORT, PIN)) {
                high++;
            }
        }
        final long elapsed = System.nanoTime() - start;
        sink = high;
        return elapsed;
    }

    private static void refuse(String why) {
        System.err.println("GpioBench: " + why);
        System.exit(2);
    }

    public static void main(String[] args) {
        final int calls = args.length > 0 ? Integer.parseInt(args[0]) : 2_000_000;
        final int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 15;

        // The interlock comes before anything maps the board.
        if (!SimBoard.answering()) {
            refuse("the simulator is not answering /dev/mem; not mapping the board");
        }
        if (SimBoard.deviceMode()) {
            refuse("the simulated board is in device mode; run with LARKSPUR_SIM_MODE=memory");
        }
        if (!NativeGpio.setup() || NativeGpio.pinMode(PORT, PIN, 1) != 0) {
            refuse("the simulated board did not map");
        }
        NativeGpio.digitalWrite(PORT, PIN, 1);
        if (SimBoard.peek("GPIO1_SETDATAOUT") != 1 << PIN) {
            refuse("digitalWrite(8, 12, 1) did not reach GPIO1_SETDATAOUT");
        }
        if (!BareNative.bindGpio1(PIN)) {
            refuse("libbenchjni does not see the board that liblarkspur mapped");
        }

        // In groups: the NativeGpio call, its empty twin, its bare twin.
        final String[] names = {"digitalWrite", "digitalRead"};
        final String[] bare = {"store", "load"};
        final Loop[] loops = {GpioBench::digitalWrite, GpioBench::emptyWrite, GpioBench::bareWrite,
            GpioBench::digitalRead, GpioBench::emptyRead, GpioBench::bareRead};
        final double[][] nsPerCall = new double[loops.length][rounds];
        for (int round = -WARMUP_ROUNDS; round < rounds; round++) {
            for (int k = 0; k < loops.length; k++) {
                final long elapsed = loops[k].run(calls);
                if (round >= 0) {
                    nsPerCall[k][round] = (double) elapsed / calls;
                }
            }
        }
        for (int g = 0; g < names.length; g++) {
            final int k = 3 * g;
            final double[] toEmpty = new double[rounds];
            final double[] toBare = new double[rounds];
            for (int round = 0; round < rounds; round++) {
                toEmpty[round] = nsPerCall[k][round] / nsPerCall[k + 1][round];
                toBare[round] = nsPerCall[k][round] / nsPerCall[k + 2][round];
            }
            System.out.printf("%-13s %6.2f ns  (empty native %.2f ns, bare %s native %.2f ns)  "
                    + "%.2fx empty native  %.2fx bare %s%n",
                names[g], Medians.of(nsPerCall[k]), Medians.of(nsPerCall[k + 1]), bare[g], Medians.of(nsPerCall[k + 2]),
                Medians.of(toEmpty), Medians.of(toBare), bare[g]);
        }
        System.out.printf("(%d rounds of %d calls after %d warm-up rounds; medians)%n", rounds, calls, WARMUP_ROUNDS);
        NativeGpio.teardown();
    }
}
