package io.brackenfold.larkspur.testing;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.sim.SimBoard;

/** Fixtures for tests that run on the simulated board. */
public final class Board {
    private static boolean mapped;

    private Board() {
    }

    /** The interlock: refuses to go on unless the simulator answers "/dev/mem". */
    public static void requireSimulator() {
        assertTrue(SimBoard.answering(), "the simulated board does not answer /dev/mem in this JVM; refusing to map it");
    }

    /**
     * Maps the simulated board for this JVM. The board maps once per process,
     * so the first caller's setup must succeed and later callers share it.
     */
    public static synchronized void map() {
        requireSimulator();
        if (!mapped) {
            assertTrue(NativeGpio.setup(), "NativeGpio.setup() on the simulated board");
            mapped = true;
        }
    }

    /**
     * The level stores a piece of code made to the GPIO banks' set and clear
     * registers, as "GPIO1_SETDATAOUT 0x00001000" lines. In device mode read
     * from the trace (which must hold nothing else); in memory mode from the
     * registers themselves, cleared beforehand.
     */
    public static String levelStores(Runnable body) {
        String[] registers = new String[8];
        for (int bank = 0; bank < 4; ++bank) {
            registers[2 * bank] = "GPIO" + bank + "_SETDATAOUT";
            registers[2 * bank + 1] = "GPIO" + bank + "_CLEARDATAOUT";
        }
        if (SimBoard.deviceMode()) {
            SimBoard.clearTrace();
            body.run();
            return SimBoard.trace().replace("W32 ", "");
        }
        for (String r : registers) {
            SimBoard.poke(r, 0);
        }
        body.run();
        StringBuilder out = new StringBuilder();
        for (String r : registers) {
            int v = SimBoard.peek(r);
            if (v != 0) {
                out.append(String.format("%s 0x%08x\n", r, v));
            }
        }
        return out.toString();
    }

    /** Asserts that body reached no register: no access traced, no register changed. */
    public static void assertUntouched(Runnable body) {
        SimBoard.clearTrace();
        SimBoard.snapshot();
        body.run();
        assertEquals("", SimBoard.changes(), "registers changed");
        assertEquals("", SimBoard.trace(), "register accesses");
    }

    /** A register's bits under mask. */
    public static int bits(String register, int mask) {
        return SimBoard.peek(register) & mask;
    }
}
