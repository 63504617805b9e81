package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.linux.jni.NativeMmap;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import java.util.Arrays;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** NativePwm on the simulated board, in the shared JVM: each test initialises the PWM afresh. */
class PwmTest {
    private static final String PARAMETER_ERROR = "TARNA_PWMSS_Setting: parameter error!\n";

    /** The kernel's PWM driver keeps a subsystem's time base on while one of its channels is enabled. */
    static final String TIME_BASES_ON = "timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on\n";

    @BeforeAll
    static void timeBasesOn() {
        SimBoard.bootConfig(TIME_BASES_ON);
    }

    @BeforeEach
    void initialised() {
        Board.map();
        SimBoard.Output<Integer> out = SimBoard.capture(NativePwm::setup);
        assertEquals(1, out.result, "NativePwm.setup() on the simulated board");
        assertEquals("", out.stdout);
    }

    @AfterAll
    static void released() {
        NativePwm.teardown();
    }

    private static SimBoard.Output<Integer> setPwm(int module, float hz, float a, float b) {
        return SimBoard.capture(() -> NativePwm.setPwm(module, hz, a, b));
    }

    private static int reg(int module, String name) {
        return SimBoard.peek16("PWMSS" + module + "_" + name);
    }

    @ParameterizedTest(name = "module {0}: {1} Hz, {2} % and {3} %")
    @CsvSource({
        "0, 1000,   50, 25,  1.000000, 2.000000,  50000, 25000, 12500, 0x0080",
        "0, 50,     50, 25,  4.000000, 8.000000,  62500, 31250, 15625, 0x0A00",
        "1, 200,    50, 25,  1.000000, 8.000000,  62500, 31250, 15625, 0x0200",
        "2, 20000,  50, 50,  1.000000, 1.000000,  5000,  2500,  2500,  0x0000",
        "0, 1,      10, 90,  128.000000, 12.000000, 65104, 6510, 58593, 0x1F00",
        "1, 1525.9, 0, 100,  1.000000, 2.000000,  32767, 0,     32767, 0x0080",
        "2, 1526,   100, 0,  1.000000, 1.000000,  65530, 65530, 0,     0x0000",
        "0, 1e8,    50, 100, 1.000000, 1.000000,  1,     0,     1,     0x0000",
    })
    void setPwmProgramsTheSolversChoice(int module, float hz, float a, float b, String clkdiv, String hspclkdiv,
                                        int tbprd, int cmpa, int cmpb, String tbctl) {
        SimBoard.Output<Integer> out = setPwm(module, hz, a, b);
        assertEquals(1, out.result);
        assertEquals("nearest CLKDIV " + clkdiv + " , HSPCLKDIV " + hspclkdiv + "\nnearest TBPRD " + tbprd + "\n ",
                     out.stdout);
        assertEquals(tbprd, reg(module, "TBPRD"));
        assertEquals(cmpa, reg(module, "CMPA"));
        assertEquals(cmpb, reg(module, "CMPB"));
        assertEquals(0x0012, reg(module, "AQCTLA"));
        assertEquals(0x0102, reg(module, "AQCTLB"));
        assertEquals((int) Integer.decode(tbctl), reg(module, "TBCTL"));
    }

    @Test
    void theTimeBasesComeFromTheBootConfigurationNotFromTheProgram() {
        assertEquals(0x7, SimBoard.peek("CONTROL_pwmss_ctrl"));
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> SimBoard.bootConfig("timebase PWMSS1 of"));
        assertEquals("line 1: expected \"timebase PWMSSn on\" or \"timebase PWMSSn off\" (n 0-2)", e.getMessage());
        assertEquals(0x7, SimBoard.peek("CONTROL_pwmss_ctrl"));
        if (SimBoard.deviceMode()) {
            // The control module drops the program's own write.
            int mem = NativeTools.open("/dev/mem", 2);  // O_RDWR
            long control = NativeMmap.createMap(0, 0x1000, 3, 1, mem, 0x44E10000L);  // read/write, shared
            NativeMmap.setIntValueAt(control + 0x664, 0);
            assertEquals(0x7, SimBoard.peek("CONTROL_pwmss_ctrl"));
            NativeMmap.deleteMap(control, 0x1000);
            NativeTools.close(mem);
            assertTrue(SimBoard.activity().contains(
                    "write to pwmss_ctrl ignored: the control module accepts writes from privileged mode only"),
                    SimBoard.activity());
        }
    }

    @Test
    void oneKilohertzCarriesWhatTheCounterMakesOfIt() {
        SimBoard.clearTrace();
        assertEquals(1, setPwm(0, 1000, 50, 25).result);
        if (SimBoard.deviceMode()) {
            assertEquals("W16 PWMSS0_CMPB 0x30d4\n"
                         + "W16 PWMSS0_CMPA 0x61a8\n"
                         + "W16 PWMSS0_TBPRD 0xc350\n"
                         + "W16 PWMSS0_AQCTLA 0x0012\n"
                         + "W16 PWMSS0_AQCTLB 0x0102\n"
                         + "W16 PWMSS0_TBCTL 0x0080\n", SimBoard.trace());
        }
        String[] lines = SimBoard.outputs().split("\n");
        assertEquals("PWMSS0 A: 999.98 Hz, 50.0 % high, running", lines[0]);
        assertEquals("PWMSS0 B: 999.98 Hz, 25.0 % high, running", lines[1]);
    }

    @ParameterizedTest(name = "module {0}: {1} Hz, {2} % and {3} %")
    @CsvSource({
        "-1, 1000, 50, 25",
        "3,  1000, 50, 25",
        "0,  1000, 100.5, 25",
        "0,  1000, -0.5, 25",
        "1,  1000, 50, 100.5",
        "2,  1000, 50, -0.5",
        "0,  -1,   50, 25",
        "0,  NaN,  50, 25",
    })
    void setPwmRefusesBadArgumentsAndTouchesNothing(int module, float hz, float a, float b) {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = setPwm(module, hz, a, b);
            assertEquals(0, out.result);
            assertEquals(PARAMETER_ERROR, out.stdout);
        });
    }

    /** Below about 0.8515 Hz the period does not fit; above 100 MHz it is shorter than one tick (TBPRD 0). */
    @ParameterizedTest(name = "{0} Hz")
    @CsvSource({
        "0,            0.000000",
        "0.5,          0.500000",
        "0.85,         0.850000",
        "2e8,          200000000.000000",
        "100000008,    100000008.000000",
        "Infinity,     inf",
        "3.4028235E38, 340282346638528859811704183484516925440.000000",
    })
    void setPwmRefusesFrequenciesTheTimeBaseCannotMake(float hz, String printed) {
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = setPwm(0, hz, 50, 25);
            assertEquals(0, out.result);
            assertEquals("TARNA_PWMSS_Setting : Can't generate " + printed + " HZ \n", out.stdout);
        });
    }

    @Test
    void disableFreezesAndEnableRunsAgain() {
        assertEquals(1, setPwm(1, 50, 50, 25).result);
        NativePwm.disable(1);
        assertEquals(0x0A03, reg(1, "TBCTL"));
        assertEquals("PWMSS1 A: 50.00 Hz, 50.0 % high, frozen", SimBoard.outputs().split("\n")[2]);
        NativePwm.enable(1);
        assertEquals(0x0A00, reg(1, "TBCTL"));
        assertEquals("PWMSS1 B: 50.00 Hz, 25.0 % high, running", SimBoard.outputs().split("\n")[3]);
        Board.assertUntouched(() -> {
            for (int m : new int[] {-1, 3}) {
                NativePwm.enable(m);
                NativePwm.disable(m);
            }
        });
    }

    @Test
    void setupFailsWithATimeBaseSwitchedOff() {
        int enables = SimBoard.peek("CONTROL_pwmss_ctrl");
        try {
            SimBoard.poke("CONTROL_pwmss_ctrl", 0x5);
            SimBoard.Output<Integer> out = SimBoard.capture(NativePwm::setup);
            assertEquals(0, out.result);
            assertEquals("PWMSS_module_ctrl : PWMSS-1 timebase clock disable in Control Module\n", out.stdout);
            assertEquals(0x30000, SimBoard.peek("CM_PER_EPWMSS1_CLKCTRL"));
            assertEquals("PWMSS1 A: module clock off", SimBoard.outputs().split("\n")[2]);
            // No window is left: the settings refuse and reach no register.
            Board.assertUntouched(() -> {
                SimBoard.Output<Integer> set = setPwm(0, 1000, 50, 25);
                assertEquals(0, set.result);
                assertEquals(PARAMETER_ERROR, set.stdout);
                NativePwm.enable(0);
                NativePwm.disable(0);
            });
        } finally {
            SimBoard.poke("CONTROL_pwmss_ctrl", enables);
        }
    }

    @Test
    void anEcapApwmOutputShowsThroughSimBoard() {
        SimBoard.poke("ECAP0_CAP1", 99999);
        SimBoard.poke("ECAP0_CAP2", 25000);
        SimBoard.poke16("ECAP0_ECCTL2", 0x0210);
        try {
            assertEquals(99999, SimBoard.peek("ECAP0_CAP1"));
            String[] lines = SimBoard.outputs().split("\n");
            assertTrue(Arrays.asList(lines).contains("ECAP0 APWM: 1000.00 Hz, 25.0 % high, running"),
                       String.join("\n", lines));
        } finally {
            SimBoard.poke16("ECAP0_ECCTL2", 0x0006);
        }
    }
}
