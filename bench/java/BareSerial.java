package io.brackenfold.larkspur.bench;

import java.nio.ByteBuffer;

/**
 * A serial port's bytes moved with one plain write or read per call, the
 * baseline of {@code NativeSerial.serialWriteBuffer} and
 * {@code serialReadBuffer}; and the controlling side of a pseudo-terminal pair.
 * In libbenchjni.
 */
final class BareSerial {
    static {
        System.loadLibrary("benchjni");
    }

    private BareSerial() {
    }

    static native int write(int fd, ByteBuffer buffer, int length);

    static native int read(int fd, ByteBuffer buffer, int length);

    /** Takes exactly length bytes from the controlling side. */
    static native boolean drain(int master, int length);

    /** Gives length bytes of buffer to the controlling side. */
    static native boolean fill(int master, ByteBuffer buffer, int length);
}
