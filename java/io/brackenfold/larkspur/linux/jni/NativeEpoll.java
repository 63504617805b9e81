package io.brackenfold.larkspur.linux.jni;

/**
 * Waiting for events that the kernel signals through files (GPIO value files,
 * for example). One thread waits; another can end a wait with {@link #stopWait}.
 */
public final class NativeEpoll {
    static {
        System.loadLibrary("larkspur");
    }

    private NativeEpoll() {
    }

    /** A new epoll set, or -1. */
    public static native int epollCreate();

    /**
     * Opens path read-only and registers it with the operation code and event
     * mask (EPOLL_CTL_ADD = 1, EPOLLIN = 1, EPOLLPRI = 2, ...). The descriptor
     * opened; it belongs to the caller. Retries every 100 seconds while the
     * file does not open.
     */
    public static native int addFile(int epfd, int operation, String path, int events);

    /** 0, or -1. The file stays open. */
    public static native int removeFile(int epfd, int fd);

    /** Blocks until one event arrives: one result, or none when the wait failed. */
    public static native NativePollResult[] waitForInterrupt(int epfd);

    /** Ends one wait, the current or the next one. 1 done, -1 failed. */
    public static native int stopWait(int epfd);

    /** Closes the epoll set: 0, or -1. */
    public static native int shutdown(int epfd);
}
