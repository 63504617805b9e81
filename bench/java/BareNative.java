package io.brackenfold.larkspur.bench;

/**
 * Static natives with the signatures of {@code NativeGpio.digitalWrite} and
 * {@code digitalRead} that make only the register access, to a GPIO1 bit
 * bound beforehand: the least a level native can cost. They live in
 * libbenchjni, next to {@link EmptyNative}.
 */
final class BareNative {
    static {
        System.loadLibrary("benchjni");
    }

    private BareNative() {
    }

    /**
     * Binds the natives to bit {@code bit} of GPIO bank 1, as NativeGpio's
     * library mapped it; false when that library has not mapped the board.
     */
    static native boolean bindGpio1(int bit);

    static native void write(int port, int pin, int value);

    static native boolean read(int port, int pin);

    /** One 32-bit load at the address, unchecked: a NativeMmap getter without its address check. */
    static native int load(long address);

    /** One 32-bit store, unchecked. */
    static native void store(long address, int value);
}
