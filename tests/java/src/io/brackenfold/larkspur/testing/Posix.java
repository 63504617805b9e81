package io.brackenfold.larkspur.testing;

/**
 * What the tests need from the system that Java does not give them:
 * memory files, FIFOs, a signal sent to one thread, sleeps that the test
 * ends, and a wake-up write that the test holds. The natives live in
 * liblarkspur-testing, which the test JVMs preload behind the simulator (its
 * {@code sleep} and {@code write} are the ones the process calls).
 */
public final class Posix {
    static {
        System.loadLibrary("larkspur-testing");
    }

    public static final int O_RDONLY = 0;
    public static final int O_WRONLY = 1;
    public static final int O_RDWR = 2;
    public static final int O_NONBLOCK = 0x800;
    public static final int O_SYNC = 0x101000;

    public static final int PROT_NONE = 0;
    public static final int PROT_READ = 1;
    public static final int PROT_WRITE = 2;
    public static final int MAP_SHARED = 1;
    public static final int MAP_PRIVATE = 2;
    public static final int MAP_FIXED = 0x10;
    public static final int MAP_ANONYMOUS = 0x20;
    public static final int MAP_NORESERVE = 0x4000;

    /** Not used by HotSpot on Linux (it takes SIGUSR2 and SIGQUIT for itself). */
    public static final int SIGUSR1 = 10;

    private Posix() {
    }

    /**
     * From now on (on), each sleep(3) of the process is recorded and waits
     * until {@link #releaseSleep} lets it go; off lets every sleep go and
     * restores real ones. Either clears the record.
     */
    public static native void holdSleeps(boolean on);

    /** Waits until {@code count} sleeps have started since {@link #holdSleeps}; false on time-out. */
    public static native boolean awaitSleeps(int count, int timeoutMillis);

    /** Lets the oldest held sleep return. */
    public static native void releaseSleep();

    /** The seconds asked of each sleep(3) since {@link #holdSleeps}. */
    public static native int[] sleeps();

    /**
     * On: the next write(2) of the one byte 't' into a pipe, from any thread
     * (a wake-up of NativeEpoll.stopWait), waits inside the call, before the
     * byte is written to the descriptor number it was given, until the hold
     * is turned off. Off lets a held write go on.
     */
    public static native void holdWakeUpWrite(boolean on);

    /** Waits until a write is held: its descriptor, or -1 on time-out. */
    public static native int awaitHeldWrite(int timeoutMillis);

    public static native int mkfifo(String path);

    /** A memory file of {@code size} bytes (sparse), or -1. */
    public static native int memfd(long size);

    /** Up to {@code length} bytes at {@code offset}, or null on failure. */
    public static native byte[] pread(int fd, long offset, int length);

    public static native int pwrite(int fd, long offset, byte[] bytes);

    /** The calling thread's pthread_t, for {@link #signalThread}. */
    public static native long currentThread();

    /** A handler that does nothing, without SA_RESTART. 0, or -1. */
    public static native int catchSignal(int signal);

    /** pthread_kill(3): 0, or the error number. */
    public static native int signalThread(long thread, int signal);

    /**
     * Sets the soft limit on descriptor numbers (RLIMIT_NOFILE): no new
     * descriptor gets a number at or above it. The previous limit, or -1.
     */
    public static native long limitDescriptors(long limit);

    /** The lowest descriptor number that is not open. */
    public static int lowestFreeDescriptor() {
        int fd = 0;
        while (isOpen(fd)) {
            fd++;
        }
        return fd;
    }

    /** Open descriptors of this process (including the JVM's and the emulator's own). */
    public static long openDescriptors() {
        try (java.util.stream.Stream<java.nio.file.Path> fds = java.nio.file.Files.list(java.nio.file.Path.of("/proc/self/fd"))) {
            return fds.count();
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    /** Whether descriptor {@code fd} is open. */
    public static boolean isOpen(int fd) {
        return java.nio.file.Files.exists(java.nio.file.Path.of("/proc/self/fd/" + fd), java.nio.file.LinkOption.NOFOLLOW_LINKS);
    }
}
