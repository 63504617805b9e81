package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import java.nio.ByteBuffer;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/** NativeAdc in a process that never maps the board: nothing may reach a register. */
@Tag("process:unmapped")
class AdcUnmappedTest {
    @BeforeAll
    static void onTheSimulator() {
        Board.requireSimulator();
    }

    @Test
    void setupIsRefused() {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(NativeAdc::setup);
            assertEquals(0, out.result);
            assertEquals("TARNA_ADCTSC_Init : memory not mapped?\n", out.stderr);
            assertEquals("", out.stdout);
        });
    }

    @Test
    void everyOtherCallReachesNoRegister() {
        ByteBuffer buffer = ByteBuffer.allocateDirect(40);
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> {
                NativeAdc.configureModule(2, 4);
                NativeAdc.enableChannel(0);
                NativeAdc.disableChannel(0);
                NativeAdc.teardown();
                assertEquals(0, NativeAdc.fetchSamples(10));
                return NativeAdc.configureChannel(0, 1, 0, 1, 0, buffer, 10);
            });
            assertEquals(0, out.result);
            assertEquals("TARNA_ADCTSC_channel_ctrl : argument error\n", out.stderr);
        });
    }
}
