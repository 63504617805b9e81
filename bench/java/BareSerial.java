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

    /** Waits (sleeping, not spinning) until count bytes wait on the tty; false after about two seconds. */
    static native boolean awaitInput(int fd, int count);

    /** Gives length bytes of buffer to the controlling side. */
    static native boolean fill(int master, ByteBuffer buffer, int length);
}
