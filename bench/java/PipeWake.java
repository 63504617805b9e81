package io.brackenfold.larkspur.bench;

/**
 * The plain C wake-up that {@code NativeEpoll.stopWait} is measured against:
 * one thread blocked in epoll_wait on a pipe, another writing a byte into
 * it. Lives in libbenchjni.
 */
final class PipeWake {
    static {
        System.loadLibrary("benchjni");
    }

    private PipeWake() {
    }

    /**
     * {@code rounds} wake-ups, {@code gapMicros} apart, each sent once the
     * waiter is back in its wait: nanoseconds from the write to the waiter's
     * return with the byte, or null on failure.
     */
    static native long[] wakeUps(int rounds, int gapMicros);

    /**
     * {@code rounds} round trips between two threads over two persistent
     * pipes, each in an epoll set of its own (each thread writes a byte into
     * the other's pipe, then waits on its own set and reads the byte): the
     * total nanoseconds, or -1 on failure.
     */
    static native long pingPong(int rounds);
}
