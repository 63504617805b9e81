package io.brackenfold.larkspur.linux.jni;

import java.nio.ByteBuffer;

/** Serial ports through their tty device nodes. Failures are reported on standard error. */
public final class NativeSerial {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeSerial() {
    }

    /** Opens a tty at speed (baud) with the default settings. The descriptor, or -1. */
    public static native int serialOpen(String path, int speed);

    /** Opens a tty with every line setting. The descriptor, or -1. */
    public static native int serialOpen(String path, int speed, int parity, boolean blocking, int timeout,
            int dataBits, int stopBits);

    public static native int serialClose(int fd);

    /** One byte read from the port. */
    public static native byte serialRead(int fd);

    /** Reads at most length bytes into the start of a direct buffer. The count read, 0 or -1. */
    public static native int serialReadBuffer(int fd, ByteBuffer buffer, int length);

    /** Bytes waiting to be read. */
    public static native int serialDataAvailable(int fd);

    public static native int serialWrite(int fd, byte value);

    /** Writes a direct buffer's bytes up to, not including, its first zero byte. The count written or -1. */
    public static native int serialWriteBuffer(int fd, ByteBuffer buffer);
}
