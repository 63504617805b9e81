package io.brackenfold.larkspur.beagleboneblack.jni;

/**
 * PWM output of the three PWM subsystems (modules 0 to 2), outputs A and B of
 * each. Needs {@link NativeGpio#setup()} first.
 */
public final class NativePwm {
    static {
        System.loadLibrary("larkspur");
    }

    private NativePwm() {
    }

    /** Maps and clocks the three PWM subsystems. 1 done, 0 otherwise. */
    public static native int setup();

    /** Releases the PWM subsystems' windows. */
    public static native void teardown();

    /** Frequency in hertz and the duty of outputs A and B in percent. 1 programmed, 0 refused. */
    public static native int setPwm(int module, float frequency, float dutyA, float dutyB);

    /** Starts the module's outputs. */
    public static native void enable(int module);

    /** Stops the module's outputs. */
    public static native void disable(int module);
}
