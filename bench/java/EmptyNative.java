package io.brackenfold.larkspur.bench;

/**
 * Static natives that do nothing, with the signatures of
 * {@code NativeGpio.digitalWrite} and {@code digitalRead} and of the
 * {@code NativeMmap} int accessors: what a JNI call
 * costs before the board library does anything. They live in libbenchjni.
 */
final class EmptyNative {
    static {
        System.loadLibrary("benchjni");
    }

    private EmptyNative() {
    }

    static native void write(int port, int pin, int value);

    static native boolean read(int port, int pin);

    /** The signature of {@code NativeMmap.getIntValueAt}. */
    static native int getInt(long address);

    /** The signature of {@code NativeMmap.setIntValueAt}. */
    static native void setInt(long address, int value);
}
