package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** NativeGpio in a process that never maps the board: nothing may reach a register. */
@Tag("process:unmapped")
class GpioUnmappedTest {
    @BeforeAll
    static void onTheSimulator() {
        Board.requireSimulator();
    }

    @Test
    void teardownSucceedsWithoutSetup() {
        SimBoard.Output<Boolean> out = SimBoard.capture(NativeGpio::teardown);
        assertTrue(out.result);
        assertEquals("", out.stdout);
    }

    @Test
    void enableGpioRefusesEveryBank() {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(NativeGpio::enableGpio);
            assertEquals(0, out.result);
            assertEquals("TARNA_sys_Enable_GPIO: parameter error!\n".repeat(4), out.stdout);
            assertEquals("", out.stderr);
        });
    }

    @ParameterizedTest(name = "{0}({1}, {2}, {3})")
    @CsvSource({
        "pinMode,     8, 12,  1, 'iolib_setdir: parameter error!\n'",
        "pinMode,     9, 15,  0, 'iolib_setdir: parameter error!\n'",
        "debouncePin, 9, 15, 10, 'TARNA_sys_Enable_Debouncing : parameter error!\n'",
        "debouncePin, 9, 15, -1, 'TARNA_sys_Disable_Debouncing : parameter error!\n'",
    })
    void configurationIsRefused(String call, int port, int pin, int arg, String message) {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> call.equals("pinMode")
                    ? NativeGpio.pinMode(port, pin, arg) : NativeGpio.debouncePin(port, pin, arg));
            assertEquals(-1, out.result);
            assertEquals(message, out.stdout);
        });
    }

    @Test
    void levelCallsReachNoRegister() {
        Board.assertUntouched(() -> {
            SimBoard.Output<Boolean> out = SimBoard.capture(() -> {
                NativeGpio.digitalWrite(8, 12, 1);
                NativeGpio.digitalWrite(9, 15, 0);
                return NativeGpio.digitalRead(8, 12);
            });
            assertFalse(out.result);
            assertEquals("", out.stdout);
        });
    }
}
