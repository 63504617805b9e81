package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/** The board maps once per process: this class has a JVM of its own. */
@Tag("process:setup")
class GpioSetupTest {
    private static final String ALREADY_MAPPED = "iolib_init: memory already mapped?\n";

    @Test
    void setupSucceedsOnceThenRefusesAlsoAfterTeardown() {
        Board.requireSimulator();

        SimBoard.Output<Boolean> first = SimBoard.capture(NativeGpio::setup);
        assertTrue(first.result);
        assertEquals("", first.stdout);

        SimBoard.Output<Boolean> again = SimBoard.capture(NativeGpio::setup);
        assertFalse(again.result);
        assertEquals(ALREADY_MAPPED, again.stdout);

        SimBoard.Output<Boolean> teardown = SimBoard.capture(NativeGpio::teardown);
        assertTrue(teardown.result);
        assertEquals("", teardown.stdout);

        SimBoard.Output<Boolean> afterTeardown = SimBoard.capture(NativeGpio::setup);
        assertFalse(afterTeardown.result);
        assertEquals(ALREADY_MAPPED, afterTeardown.stdout);

        // The windows outlive teardown: a level call still reaches the pin.
        assertEquals("GPIO1_SETDATAOUT 0x00001000\n", Board.levelStores(() -> NativeGpio.digitalWrite(8, 12, 1)));
        assertEquals("", SimBoard.strays());
    }
}
