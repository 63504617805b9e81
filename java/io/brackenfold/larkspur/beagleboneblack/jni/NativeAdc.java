package io.brackenfold.larkspur.beagleboneblack.jni;

import java.nio.ByteBuffer;

/**
 * Analog sampling of AIN0 to AIN6 into direct buffers. Needs
 * {@link NativeGpio#setup()} first.
 *
 * <p>The native side keeps the address of each channel's buffer: the buffer
 * must stay reachable for as long as the channel is configured with it. Each
 * sample is one 32-bit little-endian word holding the 12-bit value.
 */
public final class NativeAdc {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeAdc() {
    }

    /** Maps and clocks the ADC. 1 ready, 0 failure. */
    public static native int setup();

    /** Does nothing: the ADC window stays mapped. */
    public static native void teardown();

    /** Samples until every configured channel holds up to limit samples. Always 0. */
    public static native int fetchSamples(int limit);

    /** How a run is driven (polling or the interval timer) and the converter's clock divider. */
    public static native void configureModule(int workType, int clockDivider);

    /**
     * Step configuration of one channel and its sample buffer (a direct buffer
     * of at least 4 x capacity bytes). 1 configured, 0 argument error.
     */
    public static native int configureChannel(int channel, int mode, int openDelay, int sampleDelay, int averaging,
            ByteBuffer buffer, int capacity);

    public static native void enableChannel(int channel);

    public static native void disableChannel(int channel);
}
