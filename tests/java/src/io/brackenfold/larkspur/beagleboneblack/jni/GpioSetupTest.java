package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import io.brackenfold.larkspur.testing.Race;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/** The board maps once per process: this class has a JVM of its own. */
@Tag("process:setup")
class GpioSetupTest {
    private static final String ALREADY_MAPPED = "iolib_init: memory already mapped?\n";

    /** Calls setup from n threads released together; the number of true results. */
    private static int racingSetups(int n) {
        AtomicInteger mapped = new AtomicInteger();
        Race.run(n, t -> {
            if (NativeGpio.setup()) {
                mapped.incrementAndGet();
            }
        });
        return mapped.get();
    }

    @Test
    void setupSucceedsOnceThenRefusesAlsoAfterTeardown() {
        Board.requireSimulator();

        // The first setup comes from many threads at once: exactly one maps,
        // the others are refused as after a setup.
        SimBoard.Output<Integer> first = SimBoard.capture(() -> racingSetups(16));
        assertEquals(1, first.result, "setups that returned true");
        assertEquals(ALREADY_MAPPED.repeat(15), first.stdout);
        assertEquals("", first.stderr);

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
