package io.brackenfold.larkspur.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.testing.Board;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** SimBoard's scripted inputs and waveform file, as a user's test drives them. */
class SimBoardScriptTest {
    @BeforeAll
    static void mapBoard() {
        Board.map();
        assumeTrue(SimBoard.deviceMode(), "scripted inputs and waveforms need device mode");
        assertEquals(0, SimBoard.capture(() -> NativeGpio.pinMode(8, 26, 0)).result);  // GPIO1_29, an input
    }

    @AfterEach
    void dropScript() {
        SimBoard.clearStimulus();
        SimBoard.setInput("P8_26", false);
    }

    @Test
    void badLineThrowsWithItsNumber() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> SimBoard.stimulus("at 0 set P8_26 high\nat 5ms set P8_26 sideways\n"));
        assertEquals("line 2: expected \"set PIN high\" or \"set PIN low\"", e.getMessage());
        assertEquals(false, NativeGpio.digitalRead(8, 26), "nothing of a refused script applies");
    }

    @Test
    void changeAfterTheSecondRead() {
        SimBoard.stimulus("after 2 GPIO1_DATAIN set P8_26 high");
        StringBuilder seen = new StringBuilder();
        for (int i = 0; i < 4; ++i) {
            seen.append(NativeGpio.digitalRead(8, 26) ? '1' : '0');
        }
        assertEquals("0011", seen.toString());
    }

    @Test
    void waveformOfAScriptedPress() throws IOException {
        Path vcd = Files.createTempFile("larkspur-", ".vcd");
        try {
            SimBoard.startVcd(vcd.toString(), "P8_26");
            SimBoard.stimulus("after 1 GPIO1_DATAIN press P8_26 for 1000s");
            NativeGpio.digitalRead(8, 26);
            assertTrue(NativeGpio.digitalRead(8, 26));
            SimBoard.stopVcd();
            String text = Files.readString(vcd);
            assertTrue(text.contains("$var wire 1 ! P8_26 $end\n"), text);
            assertTrue(text.matches("(?s).*\\$dumpvars\n0!\n\\$end\n(#\\d+\n)?1!\n#\\d+\n"), text);
        } finally {
            Files.delete(vcd);
        }
    }

    @Test
    void unknownPinOfTheWaveform() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> SimBoard.startVcd("/tmp/unused.vcd", "P8_26,P10_1"));
        assertEquals("\"P10_1\" is no GPIO pin of the P8 or P9 header", e.getMessage());
    }
}
