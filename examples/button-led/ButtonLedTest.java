import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * A user's own test of ButtonLed, run on the simulated board:
 * {@code larkspur-sim java ... org.junit.platform.console.ConsoleLauncher --select-class ButtonLedTest}.
 * SimBoard stands in for the button; the test asserts on what the LED pin did.
 */
class ButtonLedTest {
    private static ButtonLed app;

    @BeforeAll
    static void mapTheSimulatedBoard() {
        // Never drive a real board from a test.
        assertTrue(SimBoard.answering(), "run this test with larkspur-sim");
        app = ButtonLed.start();
        assertNotNull(app, "ButtonLed.start() on the simulated board");
    }

    /** Button released and LED off before each test, and an empty trace. */
    @BeforeEach
    void releasedAndDark() {
        SimBoard.clearStimulus();
        SimBoard.setInput("P9_15", false);
        if (app.poll()) {
            press();
        }
        SimBoard.clearTrace();
    }

    private static boolean press() {
        SimBoard.setInput("P9_15", true);
        boolean led = app.poll();
        SimBoard.setInput("P9_15", false);
        app.poll();
        return led;
    }

    private static boolean ledPinHigh() {
        return (SimBoard.peek("GPIO1_DATAOUT") & (1 << 12)) != 0;
    }

    @Test
    void eachPressTogglesTheLed() {
        assertTrue(press());
        assertTrue(ledPinHigh());
        assertFalse(press());
        assertFalse(ledPinHigh());
        assertEquals("P8_12 (GPIO1_12) -> high\nP8_12 (GPIO1_12) -> low", SimBoard.activity());
    }

    @Test
    void holdingTheButtonTogglesOnce() {
        SimBoard.setInput("P9_15", true);
        for (int i = 0; i < 5; ++i) {
            assertTrue(app.poll());
        }
        // One store to the set register, and nothing but button reads besides.
        assertEquals("W32 GPIO1_SETDATAOUT 0x00001000\n",
                SimBoard.trace().replaceAll("R32 GPIO1_DATAIN 0x[0-9a-f]+\n", ""));
    }

    @Test
    void scriptedPressesCountedInButtonReads() {
        // Each poll reads GPIO1_DATAIN once: presses during polls 3-4 and 7.
        SimBoard.stimulus("after 2 GPIO1_DATAIN set P9_15 high\n"
                + "after 4 GPIO1_DATAIN set P9_15 low\n"
                + "after 6 GPIO1_DATAIN press P9_15 for 1000s\n");
        StringBuilder led = new StringBuilder();
        for (int i = 0; i < 8; ++i) {
            led.append(app.poll() ? '1' : '0');
        }
        assertEquals("00111100", led.toString());
    }

    @Test
    void timedPressAndRelease() throws InterruptedException {
        SimBoard.stimulus("at 0 press P9_15 for 20ms");
        assertTrue(app.poll(), "the press is due at the first poll");
        Thread.sleep(50);
        assertTrue(app.poll(), "released, LED stays on");
        SimBoard.setInput("P9_15", true);
        assertFalse(app.poll(), "the next press switches it off");
    }
}
