import io.brackenfold.larkspur.linux.jni.NativeEpoll;
import io.brackenfold.larkspur.linux.jni.NativePollResult;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Waiting for a file the kernel makes ready, and waking the wait from another
 * thread.
 *
 * <p>With no argument it makes a FIFO in a temporary directory, writes a line
 * into it from a second thread and waits for it; then a stopWait from that
 * thread ends the next wait. On a BeagleBone Black, give it a GPIO's sysfs
 * value file with an edge set, for example after
 * {@code echo 48 > /sys/class/gpio/export; echo both > /sys/class/gpio/gpio48/edge}:
 * {@code InterruptWait /sys/class/gpio/gpio48/value}, and it prints the level
 * at each edge (EPOLLPRI) until a few seconds pass without one.
 */
public final class InterruptWait {
    private static final int EPOLL_CTL_ADD = 1;
    private static final int EPOLLIN = 1;
    private static final int EPOLLPRI = 2;
    private static final int O_RDWR = 2;

    private InterruptWait() {
    }

    private static String text(NativePollResult r) {
        return new String(r.getData(), StandardCharsets.US_ASCII).trim();
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 0) {
            watchGpio(args[0]);
            return;
        }
        Path dir = Files.createTempDirectory("interrupt-wait");
        Path fifo = dir.resolve("events");
        try {
            if (new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start().waitFor() != 0) {
                throw new IOException("mkfifo failed");
            }
            // Opened for reading and writing first, so that the read-only open
            // of addFile finds a writer and does not block.
            int writer = NativeTools.open(fifo.toString(), O_RDWR);
            int epfd = NativeEpoll.epollCreate();
            int watched = NativeEpoll.addFile(epfd, EPOLL_CTL_ADD, fifo.toString(), EPOLLIN);
            if (writer < 0 || epfd < 0 || watched < 0) {
                throw new IOException("cannot watch " + fifo);
            }
            Thread other = new Thread(() -> {
                try {
                    new FileOutputStream(NativeTools.getJavaDescriptor(writer)).write("button\n".getBytes(StandardCharsets.US_ASCII));
                } catch (IOException e) {
                    throw new IllegalStateException(e);
                }
            });
            other.start();
            NativePollResult[] first = NativeEpoll.waitForInterrupt(epfd);
            other.join();
            System.out.println("event on descriptor " + first[0].getFd() + ", mask " + first[0].getEvents() + ": "
                    + text(first[0]));

            Thread waker = new Thread(() -> NativeEpoll.stopWait(epfd));
            waker.start();
            NativePollResult[] second = NativeEpoll.waitForInterrupt(epfd);
            waker.join();
            System.out.println("woken by stopWait: " + text(second[0]));

            NativeEpoll.shutdown(epfd);
            NativeTools.close(watched);
            NativeTools.close(writer);
            if (!"button".equals(text(first[0])) || first[0].getFd() != watched || !"t".equals(text(second[0]))) {
                System.err.println("InterruptWait: unexpected results");
                System.exit(1);
            }
        } finally {
            Files.deleteIfExists(fifo);
            Files.deleteIfExists(dir);
        }
    }

    /** A GPIO value file: each edge wakes the wait; a stopWait ends it after five quiet seconds. */
    private static void watchGpio(String path) throws InterruptedException {
        int epfd = NativeEpoll.epollCreate();
        int fd = NativeEpoll.addFile(epfd, EPOLL_CTL_ADD, path, EPOLLPRI);
        long[] last = {System.nanoTime()};
        Thread watchdog = new Thread(() -> {
            while (System.nanoTime() - last[0] < 5_000_000_000L) {
                try {
                    Thread.sleep(100);
                } catch (InterruptedException e) {
                    return;
                }
            }
            NativeEpoll.stopWait(epfd);
        });
        watchdog.start();
        // The first wait returns at once with the current level.
        while (true) {
            NativePollResult[] r = NativeEpoll.waitForInterrupt(epfd);
            if (r == null || r.length == 0 || r[0].getFd() != fd) {
                break;
            }
            last[0] = System.nanoTime();
            System.out.println(path + ": " + text(r[0]));
        }
        watchdog.join();
        NativeEpoll.shutdown(epfd);
        NativeTools.close(fd);
    }
}
