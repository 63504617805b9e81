package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** NativeGpio on the mapped simulated board. */
class GpioTest {
    private static final int P8_12 = 1 << 12;   // GPIO1_12
    private static final int P9_15 = 1 << 16;   // GPIO1_16
    private static final int MODULEMODE = 0x3;
    private static final int MODULEMODE_ENABLE = 0x2;
    private static final int OPTFCLKEN_GDBCLK = 1 << 18;

    @BeforeAll
    static void mapBoard() {
        Board.map();
    }

    private static void output(int port, int pin) {
        assertEquals(0, SimBoard.capture(() -> NativeGpio.pinMode(port, pin, 1)).result);
    }

    private static void input(int port, int pin) {
        assertEquals(0, SimBoard.capture(() -> NativeGpio.pinMode(port, pin, 0)).result);
    }

    @ParameterizedTest(name = "digitalWrite({0}, {1}, {2})")
    @CsvSource({
        "  8,  12,   1, GPIO1_SETDATAOUT 0x00001000",
        "  8,  12,   0, GPIO1_CLEARDATAOUT 0x00001000",
        "  8,  12,   2, GPIO1_CLEARDATAOUT 0x00001000",
        "  8,  12,  -1, GPIO1_CLEARDATAOUT 0x00001000",
        "  8,  12, 257, GPIO1_CLEARDATAOUT 0x00001000",
        "264,  12,   1, GPIO1_SETDATAOUT 0x00001000",
        "  8, 268,   1, GPIO1_SETDATAOUT 0x00001000",
        "  9,  15,   1, GPIO1_SETDATAOUT 0x00010000",
        "  9,  13,   5, GPIO0_CLEARDATAOUT 0x80000000",
    })
    void digitalWriteDrivesHighOnlyForOne(int port, int pin, int value, String store) {
        output(8, 12);
        assertEquals(store + "\n", Board.levelStores(() -> NativeGpio.digitalWrite(port, pin, value)));
    }

    @ParameterizedTest(name = "digitalRead({0}, {1}) reads P8_12")
    @CsvSource({"8, 12", "264, 12", "8, 268", "-248, 12", "520, 524"})
    void digitalReadNarrowsPortAndPin(int port, int pin) {
        input(8, 12);
        for (boolean level : new boolean[] {true, false, true}) {
            SimBoard.setInput("P8_12", level);
            assertEquals(level, NativeGpio.digitalRead(port, pin), "input level " + level);
        }
    }

    @ParameterizedTest(name = "pinMode({0}, {1}, {2})")
    @CsvSource({"264, 12, 1", "8, 268, 1", "10, 1, 1", "9, 47, 0", "9, 0, 1", "7, 12, 0"})
    void pinModeRefusesWithoutNarrowing(int port, int pin, int mode) {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeGpio.pinMode(port, pin, mode));
            assertEquals(-1, out.result);
            assertEquals("iolib_setdir: parameter error!\n", out.stdout);
        });
    }

    @ParameterizedTest(name = "pinMode(8, 12, {0}) on OE {1}")
    @CsvSource({
        "1, 0xFFFFFFFF, 0xFFFFEFFF",
        "0, 0x00000000, 0x00001000",
        "2, 0x0F0F0F0F, 0x0F0F0F0F",
    })
    void pinModeSetsTheDirection(int mode, String before, String after) {
        SimBoard.poke("GPIO1_OE", Integer.parseUnsignedInt(before.substring(2), 16));
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeGpio.pinMode(8, 12, mode));
        assertEquals(0, out.result);
        assertEquals("iolib_setdir: PortSet_ptr P8.12\n", out.stdout);
        assertEquals(after, String.format("0x%08X", SimBoard.peek("GPIO1_OE")));
    }

    @Test
    void outputReadsBackWhatJavaDrove() {
        assumeTrue(SimBoard.deviceMode(), "DATAIN follows the output latch in device mode only");
        output(8, 12);
        SimBoard.setInput("P8_12", false);
        for (int value : new int[] {1, 0, 1, -1}) {
            NativeGpio.digitalWrite(8, 12, value);
            assertEquals(value == 1, NativeGpio.digitalRead(8, 12), "after digitalWrite(8, 12, " + value + ")");
            assertEquals(value == 1 ? P8_12 : 0, Board.bits("GPIO1_DATAOUT", P8_12), "output latch");
        }
        // An output ignores the level outside drives onto its line.
        NativeGpio.digitalWrite(8, 12, 0);
        SimBoard.setInput("P8_12", true);
        assertEquals(false, NativeGpio.digitalRead(8, 12));
    }

    @ParameterizedTest(name = "debouncePin(9, 15, {0})")
    @CsvSource({
        // time, DEBOUNCENABLE before, CLKCTRL before, DEBOUNCENABLE after, debounce clock after, time after
        "  -1, 0x00010010, 0x00040002, 0x00000010, 0x00000000, 0",
        "   0, 0x00000010, 0x00000002, 0x00010010, 0x00040000, 0",
        " 255, 0x00000000, 0x00000002, 0x00010000, 0x00040000, 255",
    })
    void debouncePinSwitchesOnOrOff(int time, String enableBefore, String clkBefore, String enableAfter,
            String clockAfter, int timeAfter) {
        SimBoard.poke("GPIO1_DEBOUNCENABLE", Integer.decode(enableBefore));
        SimBoard.poke("CM_PER_GPIO1_CLKCTRL", Integer.decode(clkBefore));
        SimBoard.poke("GPIO1_DEBOUNCINGTIME", 0x55);
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeGpio.debouncePin(9, 15, time));
        assertEquals(0, out.result);
        assertEquals("", out.stdout);
        assertEquals((int) Integer.decode(enableAfter), SimBoard.peek("GPIO1_DEBOUNCENABLE"));
        assertEquals(timeAfter, SimBoard.peek("GPIO1_DEBOUNCINGTIME"));
        assertEquals((int) Integer.decode(clockAfter), Board.bits("CM_PER_GPIO1_CLKCTRL", OPTFCLKEN_GDBCLK));
        assertEquals(MODULEMODE_ENABLE, Board.bits("CM_PER_GPIO1_CLKCTRL", MODULEMODE), "bank 1 stays clocked");
    }

    @ParameterizedTest(name = "debouncePin({0}, {1}, {2})")
    @CsvSource({
        "  9, 15, 256, 'TARNA_sys_Enable_Debouncing : parameter error!\n'",
        "  9, 15,  -2, 'TARNA_sys_Enable_Debouncing : parameter error!\n'",
        "265, 15,   5, 'TARNA_sys_Enable_Debouncing : parameter error!\n'",
        "  9, 47,  -1, 'TARNA_sys_Disable_Debouncing : parameter error!\n'",
        " 10, 15,  -1, 'TARNA_sys_Disable_Debouncing : parameter error!\n'",
    })
    void debouncePinRefuses(int port, int pin, int time, String message) {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeGpio.debouncePin(port, pin, time));
            assertEquals(-1, out.result);
            assertEquals(message, out.stdout);
        });
    }

    @Test
    void enableGpioClocksEveryBank() {
        String[] clocks = {"CM_WKUP_GPIO0_CLKCTRL", "CM_PER_GPIO1_CLKCTRL", "CM_PER_GPIO2_CLKCTRL",
            "CM_PER_GPIO3_CLKCTRL"};
        for (String c : clocks) {
            SimBoard.poke(c, 0x00030000);   // module disabled, IDLEST disabled
        }
        SimBoard.Output<Integer> out = SimBoard.capture(NativeGpio::enableGpio);
        assertEquals(1, out.result);
        assertEquals("", out.stdout);
        for (String c : clocks) {
            assertEquals(MODULEMODE_ENABLE, Board.bits(c, MODULEMODE), c);
        }
    }

    @Test
    void debouncedButtonReadsAsPressed() {
        input(9, 15);
        assertEquals(0, NativeGpio.debouncePin(9, 15, 10));
        assertEquals(P9_15, Board.bits("GPIO1_DEBOUNCENABLE", P9_15));
        for (boolean pressed : new boolean[] {true, false, true, true, false}) {
            SimBoard.setInput("P9_15", pressed);
            assertEquals(pressed, NativeGpio.digitalRead(9, 15), "button " + (pressed ? "pressed" : "released"));
        }
    }

    // ---- SimBoard's scripted inputs and waveform file, as a user's test drives them

    /** P8_26 (GPIO1_29) as an input with nothing scripted, in device mode. */
    private static void scriptedInput() {
        assumeTrue(SimBoard.deviceMode(), "scripted inputs and waveforms need device mode");
        SimBoard.clearStimulus();
        SimBoard.setInput("P8_26", false);
        input(8, 26);
    }

    @Test
    void badStimulusLineThrowsWithItsNumber() {
        scriptedInput();
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> SimBoard.stimulus("at 0 set P8_26 high\nat 5ms set P8_26 sideways\n"));
        assertEquals("line 2: expected \"set PIN high\" or \"set PIN low\"", e.getMessage());
        assertFalse(NativeGpio.digitalRead(8, 26), "nothing of a refused script applies");
    }

    @Test
    void scriptedChangeAfterTheSecondRead() {
        scriptedInput();
        SimBoard.stimulus("after 2 GPIO1_DATAIN set P8_26 high");
        StringBuilder seen = new StringBuilder();
        for (int i = 0; i < 4; ++i) {
            seen.append(NativeGpio.digitalRead(8, 26) ? '1' : '0');
        }
        assertEquals("0011", seen.toString());
        SimBoard.setInput("P8_26", false);
    }

    @Test
    void waveformOfAScriptedPress() throws IOException {
        scriptedInput();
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
            SimBoard.clearStimulus();
            SimBoard.setInput("P8_26", false);
            Files.delete(vcd);
        }
    }

    @Test
    void unknownPinOfTheWaveform() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> SimBoard.startVcd("/tmp/unused.vcd", "P8_26,P10_1"));
        assertEquals("\"P10_1\" is no GPIO pin of the P8 or P9 header, PWM output or analog input", e.getMessage());
    }
}
