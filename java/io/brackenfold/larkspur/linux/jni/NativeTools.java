package io.brackenfold.larkspur.linux.jni;

import java.io.FileDescriptor;

/** Plain descriptors for Java: open, close, and a FileDescriptor around a number. */
public final class NativeTools {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeTools() {
    }

    /**
     * A FileDescriptor holding the same number (not a duplicate: closing either
     * closes the file), or null.
     */
    public static native FileDescriptor getJavaDescriptor(int fd);

    /** open(2) with the platform's numeric O_* flags. The descriptor, or -1. */
    public static native int open(String path, int flags);

    public static native int close(int fd);
}
