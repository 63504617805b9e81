package com.example.dimmer;

import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;

/**
 * A dimmed lamp: its brightness a 1 kHz PWM on PWMSS1's output A (P9_14,
 * with the pad in mode 6 as the board's device tree sets it), and an
 * indicator LED on P8_12 that is lit while the lamp is on.
 */
public final class Dimmer {
    static final int PWM_MODULE = 1;
    static final float HZ = 1000;
    private static final int LED_PORT = 8;
    private static final int LED_PIN = 12;

    private static boolean mapped;

    private Dimmer() {
    }

    /**
     * Maps the board (once per process: the library keeps its mapping) and
     * sets the lamp and the LED up, both off.
     *
     * @return the dimmer, or null when the board cannot be mapped
     */
    public static synchronized Dimmer start() {
        if (!mapped && !NativeGpio.setup()) {
            return null;
        }
        mapped = true;
        if (NativePwm.setup() != 1) {
            return null;
        }
        NativeGpio.pinMode(LED_PORT, LED_PIN, 1);
        Dimmer d = new Dimmer();
        d.set(0);
        return d;
    }

    /**
     * Sets the brightness.
     *
     * @param percent 0 (off) to 100
     * @return whether the PWM took it
     */
    public boolean set(float percent) {
        if (percent < 0 || percent > 100) {
            return false;
        }
        boolean ok = NativePwm.setPwm(PWM_MODULE, HZ, percent, 0) == 1;
        NativeGpio.digitalWrite(LED_PORT, LED_PIN, ok && percent > 0 ? 1 : 0);
        return ok;
    }
}
