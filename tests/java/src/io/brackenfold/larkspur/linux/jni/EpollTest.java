package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Posix;
import io.brackenfold.larkspur.testing.Scratch;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** NativeEpoll with files that really become ready: FIFOs, a sysfs file, a tty. */
class EpollTest {
    private static final int EPOLL_CTL_ADD = 1;
    private static final int EPOLLIN = 0x1;
    private static final int EPOLLPRI = 0x2;
    private static final int EPOLLERR = 0x8;
    private static final int EPOLLHUP = 0x10;
    private static final byte[] WAKE = {0x74};
    private static final int SECONDS = 30;   // for a thread that has already been told to finish

    private int ep;
    private Scratch scratch;
    private final List<Integer> opened = new ArrayList<>();
    private final List<RandomAccessFile> writers = new ArrayList<>();

    @BeforeEach
    void createSet() {
        ep = NativeEpoll.epollCreate();
        assertTrue(ep >= 0, "epollCreate");
        scratch = new Scratch();
    }

    @AfterEach
    void closeAll() throws IOException {
        Posix.holdSleeps(false);
        Posix.holdWakeUpWrite(false);
        if (ep >= 0) {
            NativeEpoll.shutdown(ep);
        }
        for (int fd : opened) {
            NativeTools.close(fd);
        }
        for (RandomAccessFile w : writers) {
            w.close();
        }
        scratch.close();
    }

    /** A FIFO with a writer already open on it, so that opening it to read does not block. */
    private RandomAccessFile fifo(Path path) {
        assertEquals(0, Posix.mkfifo(path.toString()), "mkfifo " + path);
        try {
            RandomAccessFile w = new RandomAccessFile(path.toFile(), "rw");
            writers.add(w);
            return w;
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    private static void write(RandomAccessFile w, byte[] bytes) {
        try {
            w.write(bytes);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** addFile, asserting that it printed nothing. */
    private int add(Path path, int events) {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.addFile(ep, EPOLL_CTL_ADD, path.toString(),
            events));
        assertEquals("", out.stdout, "addFile " + path);
        assertTrue(out.result > 0, "addFile " + path + " returned " + out.result);
        opened.add(out.result);
        return out.result;
    }

    /** One wait that must deliver one event. */
    private NativePollResult waitOne() {
        NativePollResult[] results = NativeEpoll.waitForInterrupt(ep);
        assertEquals(1, results.length, "events of one wait");
        return results[0];
    }

    private static void assertWakeUp(NativePollResult r) {
        assertEquals(EPOLLIN, r.getEvents(), "a wake-up's mask");
        assertArrayEquals(WAKE, r.getData(), "a wake-up's byte");
    }

    private static <T> CompletableFuture<T> onAnotherThread(Supplier<T> body) {
        return CompletableFuture.supplyAsync(body, r -> {
            Thread t = new Thread(r, "epoll-test");
            t.setDaemon(true);
            t.start();
        });
    }

    @Test
    void fifoWithAWriterEndsTheWaitWithWhatWasWritten() {
        Path path = scratch.path("events");
        RandomAccessFile w = fifo(path);
        int fd = add(path, EPOLLIN);
        write(w, "rising\n".getBytes(StandardCharsets.US_ASCII));
        NativePollResult r = waitOne();
        assertEquals(fd, r.getFd());
        assertEquals(EPOLLIN, r.getEvents());
        assertEquals("rising\n", new String(r.getData(), StandardCharsets.US_ASCII));
    }

    @Test
    void onlyTheFirst4096BytesReachJavaPerEvent() {
        Path path = scratch.path("big");
        RandomAccessFile w = fifo(path);
        int fd = add(path, EPOLLIN);
        byte[] written = new byte[5000];
        for (int i = 0; i < written.length; i++) {
            written[i] = (byte) (i * 7);
        }
        write(w, written);
        NativePollResult first = waitOne();
        assertEquals(fd, first.getFd());
        assertArrayEquals(Arrays.copyOf(written, 4096), first.getData());
        assertArrayEquals(Arrays.copyOfRange(written, 4096, 5000), waitOne().getData(), "the rest, on the next wait");
    }

    @Test
    void aFileThatCanSeekIsReadFromItsStartAtEveryEvent() throws IOException {
        // sysfs attributes (a GPIO's value file among them) are pollable; this
        // one is readable at once, and stays so.
        Path path = Path.of("/sys/devices/system/cpu/online");
        assumeTrue(Files.isReadable(path), "sysfs is mounted");
        byte[] content = Files.readAllBytes(path);
        int fd = add(path, EPOLLIN | EPOLLPRI);
        for (int i = 0; i < 3; i++) {
            NativePollResult r = waitOne();
            assertEquals(fd, r.getFd());
            assertTrue((r.getEvents() & EPOLLIN) != 0, "mask " + r.getEvents());
            assertArrayEquals(content, r.getData(), "wait " + i);
        }
    }

    @Test
    void aReadThatFailsStillDeliversTheEventWithNoBytes() {
        int fd;
        try (SimBoard.Pty pty = SimBoard.openPty()) {
            fd = add(Path.of(pty.path), EPOLLIN);
        }
        // The controlling side is gone: the terminal hangs up and its read fails.
        NativePollResult r = waitOne();
        assertEquals(fd, r.getFd());
        assertNotEquals(0, r.getEvents() & (EPOLLHUP | EPOLLERR), "mask " + r.getEvents());
        assertEquals(0, r.getData().length);
    }

    @ParameterizedTest(name = "{0} with operation {1}")
    @CsvSource({
        "regular file, 1, 'epoll_ctl failed: Operation not permitted'",
        "FIFO,         3, 'epoll_ctl failed: No such file or directory'",
        "FIFO,         2, 'epoll_ctl failed: No such file or directory'",
    })
    void failedRegistrationPrintsAndStillReturnsTheDescriptor(String kind, int operation, String message)
            throws IOException {
        Path path = scratch.path("file");
        RandomAccessFile w;
        if (kind.equals("FIFO")) {
            w = fifo(path);
        } else {
            Files.write(path, new byte[] {1, 2, 3});
            w = null;
        }
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.addFile(ep, operation, path.toString(),
            EPOLLIN));
        int fd = out.result;
        opened.add(fd);
        assertEquals(message, out.stdout);
        assertTrue(fd > 0 && Posix.isOpen(fd), "the descriptor is returned open: " + fd);
        // Not in the set: it cannot be removed, and a ready FIFO does not end a wait.
        assertEquals(-1, NativeEpoll.removeFile(ep, fd));
        assertOutOfTheSet(w);
    }

    /** Makes the FIFO of writer w (if any) ready and shows that the set ignores it. */
    private void assertOutOfTheSet(RandomAccessFile w) {
        if (w != null) {
            write(w, new byte[] {9});
        }
        assertEquals(1, NativeEpoll.stopWait(ep));
        assertWakeUp(waitOne());
    }

    @Test
    void removeFileTakesAFileOutOfTheSetAndLeavesItOpen() {
        Path path = scratch.path("removed");
        RandomAccessFile w = fifo(path);
        int fd = add(path, EPOLLIN);
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.removeFile(ep, fd));
        assertEquals(0, out.result);
        assertEquals("", out.stdout);
        assertTrue(Posix.isOpen(fd));
        assertOutOfTheSet(w);
    }

    @Test
    void removeFileOfADescriptorNotInTheSetFailsQuietly() {
        int fd = Posix.memfd(16);
        opened.add(fd);
        for (int notInSet : new int[] {fd, 99999, -1}) {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.removeFile(ep, notInSet));
            assertEquals(-1, out.result, "removeFile(" + notInSet + ")");
            assertEquals("", out.stdout);
        }
    }

    @Test
    void stopWaitBeforeAWaitEndsTheNextWait() {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.stopWait(ep));
        assertEquals(1, out.result);
        assertEquals("", out.stdout);
        assertWakeUp(waitOne());
    }

    @Test
    void twoStopWaitsEndTwoWaitsAndNoMore() {
        Path path = scratch.path("after");
        RandomAccessFile w = fifo(path);
        int fd = add(path, EPOLLIN);
        assertEquals(1, NativeEpoll.stopWait(ep));
        assertEquals(1, NativeEpoll.stopWait(ep));
        NativePollResult first = waitOne();
        NativePollResult second = waitOne();
        assertWakeUp(first);
        assertWakeUp(second);
        write(w, new byte[] {'x'});
        assertEquals(fd, waitOne().getFd(), "the third wait gets the FIFO");
    }

    @Test
    void aBlockedWaitIsEndedFromAnotherThread() throws Exception {
        CompletableFuture<NativePollResult[]> waiting = onAnotherThread(() -> NativeEpoll.waitForInterrupt(ep));
        Thread.sleep(100);   // in the wait by now, or soon: it ends either way
        assertEquals(1, NativeEpoll.stopWait(ep));
        NativePollResult[] results = waiting.get(SECONDS, TimeUnit.SECONDS);
        assertEquals(1, results.length);
        assertWakeUp(results[0]);
    }

    @Test
    void aSignalEndsTheWaitWithAnEmptyArray() throws Exception {
        assertEquals(0, Posix.catchSignal(Posix.SIGUSR1));
        long[] thread = {0};
        CompletableFuture<SimBoard.Output<NativePollResult[]>> waiting = onAnotherThread(() -> {
            synchronized (thread) {
                thread[0] = Posix.currentThread();
                thread.notifyAll();
            }
            return SimBoard.capture(() -> NativeEpoll.waitForInterrupt(ep));
        });
        synchronized (thread) {
            while (thread[0] == 0) {
                thread.wait();
            }
        }
        // A signal that comes before the thread blocks is lost on the no-op
        // handler: send until the wait ends.
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS);
        while (!waiting.isDone() && System.nanoTime() < deadline) {
            assertEquals(0, Posix.signalThread(thread[0], Posix.SIGUSR1));
            Thread.sleep(20);
        }
        if (!waiting.isDone()) {
            NativeEpoll.stopWait(ep);
        }
        SimBoard.Output<NativePollResult[]> out = waiting.get(SECONDS, TimeUnit.SECONDS);
        assertEquals("epoll failed! Interrupted system call\n", out.stdout);
        assertEquals(0, out.result.length);
    }

    @Test
    void addFileWaitsForAFileToAppearAndOpensItAtTheNextAttempt() throws Exception {
        Path path = scratch.path("later");
        Posix.holdSleeps(true);
        CompletableFuture<SimBoard.Output<Integer>> adding = onAnotherThread(() -> SimBoard.capture(() ->
            NativeEpoll.addFile(ep, EPOLL_CTL_ADD, path.toString(), EPOLLIN)));
        assertTrue(Posix.awaitSleeps(1, SECONDS * 1000), "first pause");
        Posix.releaseSleep();
        assertTrue(Posix.awaitSleeps(2, SECONDS * 1000), "second pause");
        RandomAccessFile w = fifo(path);
        Posix.releaseSleep();
        SimBoard.Output<Integer> out = adding.get(SECONDS, TimeUnit.SECONDS);
        opened.add(out.result);
        assertEquals("", out.stdout);
        assertArrayEquals(new int[] {100, 100}, Posix.sleeps(), "two pauses of 100 s");
        assertTrue(out.result > 0);
        write(w, new byte[] {'1'});
        assertEquals(out.result, waitOne().getFd());
    }

    @Test
    void addFileGivesUpAfterAnHourOfPauses() throws Exception {
        Path path = scratch.path("never");
        Posix.holdSleeps(true);
        CompletableFuture<SimBoard.Output<Integer>> adding = onAnotherThread(() -> SimBoard.capture(() ->
            NativeEpoll.addFile(ep, EPOLL_CTL_ADD, path.toString(), EPOLLIN)));
        for (int pause = 1; pause <= 36; pause++) {
            assertTrue(Posix.awaitSleeps(pause, SECONDS * 1000), "pause " + pause);
            Posix.releaseSleep();
        }
        SimBoard.Output<Integer> out = adding.get(SECONDS, TimeUnit.SECONDS);
        assertEquals(-1, out.result);
        assertEquals("addFile: " + path + " did not open in 37 attempts, 100 s apart: No such file or directory\n",
            out.stdout);
        int[] hundreds = new int[36];
        Arrays.fill(hundreds, 100);
        assertArrayEquals(hundreds, Posix.sleeps());
    }

    @Test
    void descriptorsStayFlatOverTenThousandWakeUps() {
        for (int i = 0; i < 100; i++) {
            assertEquals(1, NativeEpoll.stopWait(ep));
            waitOne();
        }
        long before = Posix.openDescriptors();
        for (int i = 0; i < 10_000; i++) {
            assertEquals(1, NativeEpoll.stopWait(ep));
            assertWakeUp(waitOne());
        }
        assertEquals(before, Posix.openDescriptors());
    }

    @Test
    void shutdownReleasesTheWakeUpsNeverDelivered() {
        long before = Posix.openDescriptors();
        for (int i = 0; i < 100; i++) {
            assertEquals(1, NativeEpoll.stopWait(ep));
        }
        assertEquals(before + 200, Posix.openDescriptors());
        assertEquals(0, NativeEpoll.shutdown(ep));
        ep = -1;
        assertEquals(before - 1, Posix.openDescriptors(), "the set and every pipe closed");
    }

    @Test
    void stopWaitOnADescriptorThatIsNoSetFailsAndKeepsNothing() {
        Path path = scratch.path("plain");
        fifo(path);
        int fd = add(path, EPOLLIN);
        long before = Posix.openDescriptors();
        for (int notASet : new int[] {-1, fd, 99999}) {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.stopWait(notASet));
            assertEquals(-1, out.result, "stopWait(" + notASet + ")");
            assertEquals("", out.stdout);
        }
        assertEquals(before, Posix.openDescriptors());
    }

    @Test
    void stopWaitWithoutAPipeFailsAndLeavesTheSetAlone() {
        Path path = scratch.path("still");
        RandomAccessFile w = fifo(path);
        int fd = add(path, EPOLLIN);
        long before = Posix.openDescriptors();
        long limit = Posix.limitDescriptors(Posix.lowestFreeDescriptor());
        int result;
        try {
            result = NativeEpoll.stopWait(ep);   // no descriptor number left for a pipe
        } finally {
            assertTrue(Posix.limitDescriptors(limit) >= 0, "limit restored");
        }
        assertEquals(-1, result);
        assertEquals(before, Posix.openDescriptors());
        // The set holds what it held: the FIFO's event is the next one.
        write(w, new byte[] {'f'});
        assertEquals(fd, waitOne().getFd());
    }

    @Test
    void aNewSetUnderTheNumberOfOneClosedWithoutShutdownIsWokenToo() throws Exception {
        assertEquals(1, NativeEpoll.stopWait(ep));
        assertWakeUp(waitOne());   // the wait left a spare pipe for the set
        int old = ep;
        assertEquals(0, NativeTools.close(old));
        ep = NativeEpoll.epollCreate();
        assumeTrue(ep == old, "the new set got the closed one's number");
        assertEquals(1, NativeEpoll.stopWait(ep));
        CompletableFuture<NativePollResult[]> waiting = onAnotherThread(() -> NativeEpoll.waitForInterrupt(ep));
        NativePollResult[] results;
        try {
            results = waiting.get(SECONDS, TimeUnit.SECONDS);
        } finally {
            if (!waiting.isDone()) {
                NativeEpoll.stopWait(ep);
            }
        }
        assertEquals(1, results.length);
        assertWakeUp(results[0]);
    }

    /**
     * A wait on another thread that must deliver one event within SECONDS; a
     * wait that does not is ended with stopWait, and the test fails.
     */
    private NativePollResult waitOneElsewhere(String what) throws Exception {
        CompletableFuture<NativePollResult[]> waiting = onAnotherThread(() -> NativeEpoll.waitForInterrupt(ep));
        NativePollResult[] results;
        try {
            results = waiting.get(SECONDS, TimeUnit.SECONDS);
        } catch (java.util.concurrent.TimeoutException e) {
            NativeEpoll.stopWait(ep);
            throw new AssertionError(what + ": no event", e);
        }
        assertEquals(1, results.length, what);
        return results[0];
    }

    @Test
    void stopWaitRacingShutdownWritesIntoNoFileOpenedMeanwhile() throws Exception {
        assertEquals(1, NativeEpoll.stopWait(ep));
        assertWakeUp(waitOne());   // the set has a spare pipe now
        Path path = scratch.path("opened-meanwhile");
        Files.write(path, new byte[0]);
        long before = Posix.openDescriptors();

        // stopWait is held inside its write of 't', the descriptor number in hand.
        Posix.holdWakeUpWrite(true);
        CompletableFuture<Integer> stopping = onAnotherThread(() -> NativeEpoll.stopWait(ep));
        int held = Posix.awaitHeldWrite(SECONDS * 1000);
        assertTrue(held >= 0, "stopWait reached its write");
        // Meanwhile the set is shut down and the program opens files: the
        // lowest free numbers go to them.
        CompletableFuture<Integer> shutting = onAnotherThread(() -> NativeEpoll.shutdown(ep));
        assertEquals(0, shutting.get(SECONDS, TimeUnit.SECONDS), "shutdown");
        ep = -1;
        List<Integer> files = new ArrayList<>();
        for (int i = 0; i < 8; i++) {
            int fd = NativeTools.open(path.toString(), Posix.O_RDWR);
            assertTrue(fd >= 0, "open " + path);
            files.add(fd);
            opened.add(fd);
        }
        Posix.holdWakeUpWrite(false);
        int result = stopping.get(SECONDS, TimeUnit.SECONDS);

        assertEquals(0, Files.size(path), "bytes written into a file opened under a released number");
        assertEquals(-1, result, "stopWait on a set that shutdown closed");
        for (int fd : files) {
            NativeTools.close(fd);
        }
        opened.removeAll(files);
        assertEquals(before - 3, Posix.openDescriptors(), "the set and its spare pipe closed, nothing else");
    }

    /**
     * Wake-ups delivered before the program closes the last one's descriptor
     * and opens a file under its number: 1, the pipe kept as the set's spare;
     * 2, a pipe the set no longer needs (released at the next wait).
     */
    @ParameterizedTest(name = "after {0} wake-ups")
    @CsvSource({"1", "2"})
    void aWakeUpDescriptorTheProgramClosedAndReusedStaysTheProgramsFile(int wakeUps) throws Exception {
        for (int i = 0; i < wakeUps; i++) {
            assertEquals(1, NativeEpoll.stopWait(ep));
        }
        NativePollResult last = null;
        for (int i = 0; i < wakeUps; i++) {
            last = waitOne();
            assertWakeUp(last);
        }
        Path path = scratch.path("reused");
        RandomAccessFile w = fifo(path);
        int number = last.getFd();
        // Lower free numbers filled, so that the next file opened gets this one.
        while (Posix.lowestFreeDescriptor() < number) {
            opened.add(NativeTools.open("/dev/null", Posix.O_RDONLY));
        }
        assertEquals(0, NativeTools.close(number));
        int fd = NativeEpoll.addFile(ep, EPOLL_CTL_ADD, path.toString(), EPOLLIN);   // uncaptured: nothing opened first
        opened.add(fd);
        assumeTrue(fd == number, "the file got the closed descriptor's number");

        assertEquals(1, NativeEpoll.stopWait(ep));
        assertWakeUp(waitOne());   // this wait releases what the set no longer needs
        assertEquals(path.toRealPath(), Files.readSymbolicLink(Path.of("/proc/self/fd/" + fd)),
            "descriptor " + fd + " is still the program's file");
        write(w, "mine".getBytes(StandardCharsets.US_ASCII));
        NativePollResult r = waitOneElsewhere("the program's file after the wait");
        assertEquals(fd, r.getFd(), "the program's file is still in the set");
        assertEquals("mine", new String(r.getData(), StandardCharsets.US_ASCII));
    }

    @Test
    void stopWaitOnASetClosedWithCloseWhoseNumberIsNowAFileFails() throws IOException {
        assertEquals(1, NativeEpoll.stopWait(ep));
        assertWakeUp(waitOne());   // the set has a spare pipe now
        int old = ep;
        assertEquals(0, NativeTools.close(old));
        ep = -1;
        Path path = scratch.path("plain");
        Files.write(path, new byte[0]);
        int fd = NativeTools.open(path.toString(), Posix.O_RDWR);
        opened.add(fd);
        assumeTrue(fd == old, "the file got the closed set's number");
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeEpoll.stopWait(old));
        assertEquals(-1, out.result, "stopWait on a plain file");
        assertEquals("", out.stdout);
        assertEquals(0, Files.size(path));
    }

    @Test
    void shutdownClosesTheSet() {
        assertEquals(0, NativeEpoll.shutdown(ep));
        assertEquals(-1, NativeEpoll.shutdown(ep), "closed already");
        ep = -1;
    }
}
