package com.example.dimmer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.sim.SimBoardExtension;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The dimmer on the simulated board: each test starts from a fresh board
 * (SimBoardExtension) and asserts on what the outputs carry, as values.
 *
 * <p>Calls into the library run inside {@link SimBoard#capture}: its
 * messages go to the process's standard output, which Surefire 2.22 also
 * carries its own reports to Maven on; captured, they are asserted here
 * instead of mixing with those.
 */
@ExtendWith(SimBoardExtension.class)
class DimmerTest {
    private Dimmer dimmer;

    /** What the board's device tree sets up for the lamp: its pad, the kernel's PWM time bases. */
    @BeforeAll
    static void bootConfiguration() {
        SimBoard.bootConfig("pad P9_14 mode 6 pull-down\n"
                + "timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
    }

    @BeforeEach
    void started() {
        SimBoard.Output<Dimmer> out = SimBoard.capture(Dimmer::start);
        dimmer = out.result;
        assertNotNull(dimmer, "Dimmer.start() on the simulated board: " + out.stdout);
        assertTrue(out.stdout.startsWith("iolib_setdir: PortSet_ptr P8.12\n"), out.stdout);
    }

    private boolean set(float percent) {
        return SimBoard.capture(() -> dimmer.set(percent)).result;
    }

    @Test
    void startsDark() {
        assertEquals(6, SimBoard.pad("P9_14").mode, "P9_14 carries EHRPWM1A");
        assertFalse(SimBoard.pinHigh("P8_12"));
        assertTrue(SimBoard.pinDriven("P8_12"));
        assertEquals(SimBoard.PwmState.RUNNING, SimBoard.pwm("EHRPWM1A").state);
        assertEquals(0.0, SimBoard.pwm("EHRPWM1A").duty, 0.01);
    }

    @ParameterizedTest(name = "{0} %")
    @ValueSource(floats = {10, 50, 99})
    void brightnessIsTheDuty(float percent) {
        assertTrue(set(percent));
        SimBoard.Pwm lamp = SimBoard.pwm("EHRPWM1A");
        assertTrue(lamp.running(), lamp.toString());
        assertEquals(1000.0, lamp.hz, 0.05);
        assertEquals(percent, lamp.duty, 0.01);
        assertTrue(SimBoard.pinHigh("P8_12"), "the indicator is lit");
    }

    @Test
    void refusesMoreThanFull() {
        assertTrue(set(50));
        assertFalse(set(101));
        assertEquals(50.0, SimBoard.pwm("EHRPWM1A").duty, 0.01, "the last setting stays");
    }
}
