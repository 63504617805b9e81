package io.brackenfold.larkspur.linux.jni;

/** I2C through i2c-dev device nodes. Failures are reported on standard error. */
public final class NativeI2c {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeI2c() {
    }

    /** The descriptor, or -1. */
    public static native int i2cOpen(String path);

    /** Addresses the slave that the following reads and writes go to. */
    public static native int i2cSelectSlave(int fd, int address);

    public static native byte i2cRead(int fd);

    public static native int i2cWrite(int fd, byte value);

    public static native int i2cClose(int fd);
}
