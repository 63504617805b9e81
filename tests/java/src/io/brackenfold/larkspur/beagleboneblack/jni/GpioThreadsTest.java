package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Pins driven from several Java threads while the JVM takes faults of its own
 * (implicit null checks, safepoint polls): every register access faults into
 * the simulator, which must serve ours and hand HotSpot's back to HotSpot.
 * Also run with the JDK's libjsig.so preloaded in front of the simulator.
 */
@Tag("jsig")
class GpioThreadsTest {
    private static final int ROUNDS = Integer.getInteger("larkspur.test.rounds", 400);

    /** Header pins on all four banks, two per worker thread. */
    private static final int[][] PINS = {
        {8, 12}, {8, 11}, {8, 14}, {8, 7}, {9, 27}, {9, 12}, {8, 16}, {9, 23},
    };

    private static volatile Object nothing;

    @BeforeAll
    static void mapBoard() {
        Board.map();
    }

    /** Throws and catches NullPointerException through HotSpot's implicit null check. */
    private static int nullChecks(int n) {
        int caught = 0;
        for (int i = 0; i < n; ++i) {
            try {
                caught += nothing.hashCode();
            } catch (NullPointerException e) {
                ++caught;
            }
        }
        return caught;
    }

    @Test
    void threadsDrivePinsWhileTheJvmFaults() throws InterruptedException {
        assumeTrue(SimBoard.deviceMode(), "needs the register models: every access a fault");
        for (int[] p : PINS) {
            assertEquals(0, SimBoard.capture(() -> NativeGpio.pinMode(p[0], p[1], 1)).result);
            NativeGpio.digitalWrite(p[0], p[1], 0);
        }
        SimBoard.clearTrace();

        AtomicLong mismatches = new AtomicLong();
        AtomicLong caught = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < PINS.length / 2; ++t) {
            final int[][] mine = {PINS[2 * t], PINS[2 * t + 1]};
            threads.add(new Thread(() -> {
                for (int i = 0; i < ROUNDS; ++i) {
                    for (int[] p : mine) {
                        int value = (i + p[1]) & 1;
                        NativeGpio.digitalWrite(p[0], p[1], value);
                        if (NativeGpio.digitalRead(p[0], p[1]) != (value == 1)) {
                            mismatches.incrementAndGet();
                        }
                    }
                    caught.addAndGet(nullChecks(5));
                }
            }, "pins-" + t));
        }
        // A thread that only faults and allocates (safepoints for the collector).
        threads.add(new Thread(() -> {
            long garbage = 0;
            for (int i = 0; i < ROUNDS * 10; ++i) {
                caught.addAndGet(nullChecks(10));
                garbage += new byte[4096].length;
            }
            caught.addAndGet(garbage > 0 ? 0 : 1);
        }, "null-checks"));
        threads.forEach(Thread::start);
        for (Thread t : threads) {
            t.join();
        }

        assertEquals(0, mismatches.get(), "reads that did not return the level just driven");
        assertEquals((long) PINS.length / 2 * ROUNDS * 5 + ROUNDS * 10 * 10, caught.get(), "NullPointerExceptions caught");
        // Every write and read served exactly once: none lost, none doubled.
        String[] trace = SimBoard.trace().split("\n");
        long stores = java.util.Arrays.stream(trace).filter(l -> l.matches("W32 GPIO\\d_(SET|CLEAR)DATAOUT .*")).count();
        long reads = java.util.Arrays.stream(trace).filter(l -> l.startsWith("R32 GPIO") && l.contains("_DATAIN ")).count();
        assertEquals((long) PINS.length * ROUNDS, stores, "level stores traced");
        assertEquals((long) PINS.length * ROUNDS, reads, "level reads traced");
        for (int[] p : PINS) {
            boolean last = (((ROUNDS - 1) + p[1]) & 1) == 1;
            assertEquals(last, NativeGpio.digitalRead(p[0], p[1]), "final level of P" + p[0] + "_" + p[1]);
        }
    }
}
