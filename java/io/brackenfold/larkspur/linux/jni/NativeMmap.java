package io.brackenfold.larkspur.linux.jni;

/**
 * Memory mappings made from Java, and single loads and stores in them.
 * Addresses, lengths and offsets travel in longs; the native side uses their
 * low 32 bits. The "Long" accessors move 32 bits, not 64.
 */
public final class NativeMmap {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeMmap() {
    }

    /** mmap(2) with the platform's PROT_* and MAP_* bits. The mapping's address, or -1. */
    public static native long createMap(long address, long length, int prot, int flags, int fd, long offset);

    /**
     * munmap(2) of a range that mappings made by createMap cover (a whole mapping, adjacent ones, or whole
     * pages of them): 0, or -1. Any other range is refused with -1 and nothing is unmapped.
     */
    public static native int deleteMap(long address, long length);

    public static native void setByteValueAt(long address, byte value);

    public static native void setShortValueAt(long address, short value);

    public static native void setIntValueAt(long address, int value);

    /** Stores the value's low 32 bits. */
    public static native void setLongValueAt(long address, long value);

    public static native byte getByteValueAt(long address);

    public static native short getShortValueAt(long address);

    public static native int getIntValueAt(long address);

    /** Loads 32 bits, sign-extended. */
    public static native long getLongValueAt(long address);
}
