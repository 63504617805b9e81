package io.brackenfold.larkspur.linux.jni;

import java.nio.ByteBuffer;

/** SPI through spidev device nodes. Failures are reported on standard error. */
public final class NativeSpi {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeSpi() {
    }

    /** Opens and configures a spidev node. The descriptor, or -1. */
    public static native int spiOpen(String path, int mode, int speed, int bitsPerWord, boolean lsbFirst);

    /** 0 configured, -1 failed. */
    public static native int spiConfig(int fd, int mode, int speed, int bitsPerWord, boolean lsbFirst);

    public static native int spiClose(int fd);

    /**
     * One full-duplex transfer of length bytes between direct buffers; a null
     * txBuffer sends zeros, a null rxBuffer drops what is received, and both
     * may be the same buffer. timingA and timingB are the transfer's clock and
     * delay words, passed on unchanged in these positions. The number of bytes
     * transferred, or -1.
     */
    public static native int spiTransfer(int fd, ByteBuffer txBuffer, ByteBuffer rxBuffer, int length, int timingA,
            int timingB, int bitsPerWord);
}
