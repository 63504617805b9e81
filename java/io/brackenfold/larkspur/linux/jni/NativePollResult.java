package io.brackenfold.larkspur.linux.jni;

/**
 * One event of {@link NativeEpoll#waitForInterrupt}: the file, the kernel's
 * event mask, the bytes read after it. The wake-up of
 * {@link NativeEpoll#stopWait} arrives as the pipe's read end, EPOLLIN (1) and
 * the one byte 't'.
 */
public final class NativePollResult {
    private final int fd;
    private final int events;
    private final byte[] data;

    public NativePollResult(int fd, int events, byte[] data) {
        this.fd = fd;
        this.events = events;
        this.data = data;
    }

    public int getFd() {
        return fd;
    }

    /** EPOLLIN, EPOLLPRI, EPOLLERR, ... as the kernel reported them. */
    public int getEvents() {
        return events;
    }

    /** What was read from the file's start after the event; empty when the read failed. */
    public byte[] getData() {
        return data;
    }
}
