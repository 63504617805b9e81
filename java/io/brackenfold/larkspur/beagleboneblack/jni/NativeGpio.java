package io.brackenfold.larkspur.beagleboneblack.jni;

/**
 * Header GPIO of the BeagleBone Black: P8 and P9, pins 1 to 46.
 *
 * <p>Call {@link #setup()} once per process before anything else (also before
 * {@link NativePwm} and {@link NativeAdc}); the board is mapped at most once,
 * so every later {@code setup} returns false, even after {@link #teardown()}.
 * Refusals are reported by the native library as text on standard output.
 */
public final class NativeGpio {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeGpio() {
    }

    /** Maps the board's register windows; true the first time in a process. */
    public static native boolean setup();

    /** Closes the physical-memory descriptor; the windows stay usable. Always true. */
    public static native boolean teardown();

    /** Direction of a header pin: mode 1 = output, 0 = input. 0 done, -1 refused. */
    public static native int pinMode(int port, int pin, int mode);

    /** Level of a header pin. Port and pin are taken modulo 256. */
    public static native boolean digitalRead(int port, int pin);

    /** Drives a header pin high when value is 1, low for any other value. Port and pin are taken modulo 256. */
    public static native void digitalWrite(int port, int pin, int value);

    /**
     * Input debouncing of a header pin: time 0 to 255 switches it on with a
     * bank-wide debounce time of (time + 1) x 31 us; time -1 switches it off.
     * 0 done, -1 refused.
     */
    public static native int debouncePin(int port, int pin, int time);

    /** Switches the module clocks of GPIO banks 0 to 3 on. 1 done, 0 refused. */
    public static native int enableGpio();
}
