package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import io.brackenfold.larkspur.testing.Race;
import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Directions and debouncing of different pins of one bank set from many Java
 * threads at once: each change is a read-modify-write of a register the
 * threads share, and none may be lost. Nothing relies on the threads truly
 * running in parallel; only the end state is checked.
 */
class GpioConfigThreadsTest {
    /** Device mode emulates every register access: fewer rounds there. */
    private static final int ROUNDS = SimBoard.deviceMode() ? 10 : 200;

    /** The header pins of GPIO1 and their bits. */
    private static final int[][] BANK1 = {
        {8, 25, 0}, {8, 24, 1}, {8, 5, 2}, {8, 6, 3}, {8, 23, 4}, {8, 22, 5}, {8, 3, 6}, {8, 4, 7},
        {8, 12, 12}, {8, 11, 13}, {8, 16, 14}, {8, 15, 15}, {9, 15, 16}, {9, 23, 17}, {9, 14, 18}, {9, 16, 19},
    };

    @BeforeAll
    static void mapBoard() {
        Board.map();
    }

    private static Map<String, Integer> lineCounts(String text) {
        Map<String, Integer> out = new HashMap<>();
        for (String line : text.split("(?<=\n)")) {
            if (!line.isEmpty()) {
                out.merge(line, 1, Integer::sum);
            }
        }
        return out;
    }

    @Test
    void pinModesOfOneBankLoseNothing() {
        SimBoard.poke("GPIO1_OE", 0x5A5A5A5A);
        int[] failures = new int[1];
        SimBoard.Output<Void> out = SimBoard.capture(() -> Race.run(BANK1.length, t -> {
            // Even threads end with an output, odd ones with an input.
            for (int i = 0; i <= ROUNDS; ++i) {
                int mode = ((i + t) & 1) == (ROUNDS & 1) ? 1 : 0;
                if (NativeGpio.pinMode(BANK1[t][0], BANK1[t][1], mode) != 0) {
                    synchronized (failures) {
                        ++failures[0];
                    }
                }
            }
        }));
        assertEquals(0, failures[0], "pinMode calls refused");
        int expected = 0x5A5A5A5A;
        Map<String, Integer> lines = new HashMap<>();
        for (int t = 0; t < BANK1.length; ++t) {
            int bit = 1 << BANK1[t][2];
            expected = (t & 1) == 1 ? expected | bit : expected & ~bit;
            lines.put("iolib_setdir: PortSet_ptr P" + BANK1[t][0] + "." + BANK1[t][1] + "\n", ROUNDS + 1);
        }
        assertEquals(String.format("0x%08x", expected), String.format("0x%08x", SimBoard.peek("GPIO1_OE")));
        assertEquals(lines, lineCounts(out.stdout));
    }

    @Test
    void debouncingOfOneBankLosesNothing() {
        SimBoard.poke("GPIO1_DEBOUNCENABLE", 0);
        int[] failures = new int[1];
        SimBoard.Output<Void> out = SimBoard.capture(() -> Race.run(BANK1.length + 1, t -> {
            for (int i = 0; i < ROUNDS; ++i) {
                // One thread keeps switching the bank clocks on (the same
                // clock-control registers); the others switch their pin's
                // debouncing off and on, ending on.
                boolean ok = t == BANK1.length
                        ? NativeGpio.enableGpio() == 1
                        : NativeGpio.debouncePin(BANK1[t][0], BANK1[t][1], -1) == 0
                                && NativeGpio.debouncePin(BANK1[t][0], BANK1[t][1], 10) == 0;
                if (!ok) {
                    synchronized (failures) {
                        ++failures[0];
                    }
                }
            }
        }));
        assertEquals(0, failures[0], "calls refused");
        assertEquals("", out.stdout);
        int all = 0;
        for (int[] p : BANK1) {
            all |= 1 << p[2];
        }
        assertEquals(String.format("0x%08x", all), String.format("0x%08x", SimBoard.peek("GPIO1_DEBOUNCENABLE")));
        assertEquals(0x40002, SimBoard.peek("CM_PER_GPIO1_CLKCTRL") & 0x40002, "debounce clock and module clock on");
        assertEquals(10, SimBoard.peek("GPIO1_DEBOUNCINGTIME"));
        // Leave debouncing as the other tests expect to find it.
        for (int[] p : BANK1) {
            assertEquals(0, NativeGpio.debouncePin(p[0], p[1], -1));
        }
    }
}
