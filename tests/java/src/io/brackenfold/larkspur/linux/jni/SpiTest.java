package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Scratch;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * NativeSpi on a descriptor that is no spidev node: every argument the
 * binding accepts reaches the driver call (which the file refuses, with the
 * helper's message); every buffer the binding refuses never does.
 */
class SpiTest {
    // The kernel refuses a spidev ioctl on a file with ENOTTY; qemu-arm, which
    // does not know it, with ENOSYS before the kernel sees it.
    private static final String NOT_SPI = "(Inappropriate ioctl for device|Function not implemented)";
    private static final String TRANSFER_FAILED = "spi message transfer failed: " + NOT_SPI;

    private static void assertMessage(String pattern, String printed, String what) {
        assertTrue(printed.matches(pattern), what + ": printed \"" + printed + "\"");
    }

    private Scratch scratch;
    private Path file;
    private int fd = -1;

    @BeforeEach
    void openFile() throws IOException {
        scratch = new Scratch();
        file = Files.write(scratch.path("not-spidev"), new byte[0]);
        fd = NativeTools.open(file.toString(), ToolsTest.O_RDWR);
        assertTrue(fd >= 0);
    }

    @AfterEach
    void cleanUp() {
        NativeTools.close(fd);
        scratch.close();
    }

    private static SimBoard.Output<Integer> transfer(int fd, ByteBuffer tx, ByteBuffer rx, int length) {
        return SimBoard.capture(() -> NativeSpi.spiTransfer(fd, tx, rx, length, 0, 0, 8));
    }

    @Test
    void acceptedBuffersReachTheDriverCall() {
        ByteBuffer a = ByteBuffer.allocateDirect(8);
        ByteBuffer b = ByteBuffer.allocateDirect(8);
        ByteBuffer[][] pairs = {{a, b}, {a, a}, {a, null}, {null, b}, {null, null},
                {ByteBuffer.allocate(8), b}, {a, ByteBuffer.allocate(8)}};
        for (ByteBuffer[] p : pairs) {
            SimBoard.Output<Integer> out = transfer(fd, p[0], p[1], 8);
            assertEquals(-1, out.result);
            assertMessage(TRANSFER_FAILED, out.stderr, "tx " + p[0] + ", rx " + p[1]);
        }
        // A missing buffer sets no bound: the driver sends zeros or drops what it receives.
        assertMessage(TRANSFER_FAILED, transfer(fd, null, null, 4096).stderr, "no buffers");
        assertMessage(TRANSFER_FAILED, transfer(fd, ByteBuffer.allocate(1), null, 64).stderr, "a heap buffer");
        assertMessage(TRANSFER_FAILED, transfer(fd, a, null, 0).stderr, "an empty transfer is the driver's to judge");
    }

    @Test
    void lengthsBeyondABufferNeverReachTheDriver() {
        ByteBuffer eight = ByteBuffer.allocateDirect(8);
        ByteBuffer four = ByteBuffer.allocateDirect(16).slice(0, 4);
        Object[][] cases = {
            {eight, eight, 9}, {eight, null, 9}, {null, eight, 9}, {eight, four, 8}, {four, eight, 5},
            {eight, eight, -1}, {null, null, -1}, {eight, eight, Integer.MAX_VALUE}, {null, null, Integer.MIN_VALUE},
        };
        for (Object[] c : cases) {
            SimBoard.Output<Integer> out = transfer(fd, (ByteBuffer) c[0], (ByteBuffer) c[1], (Integer) c[2]);
            assertEquals(-1, out.result);
            assertEquals("", out.stderr, "length " + c[2] + " was refused before the driver call");
        }
    }

    @Test
    void configurationOnSomethingElseThanSpidevFailsAtTheFirstStep() {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSpi.spiConfig(fd, 0, 1000000, 8, true));
        assertEquals(-1, out.result);
        assertMessage("cannot set spi mode: " + NOT_SPI, out.stderr, "spiConfig");

        out = SimBoard.capture(() -> NativeSpi.spiOpen(file.toString(), 0, 1000000, 8, false));
        assertEquals(-1, out.result);
        assertMessage("cannot set spi mode: " + NOT_SPI + "open failed: " + NOT_SPI, out.stderr, "spiOpen");
    }

    @Test
    void openFailuresAreTheHelpersOrTheBindingsRefusal() {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSpi.spiOpen("/dev/no-such-spidev", 0, 1000000, 8, false));
        assertEquals(-1, out.result);
        assertEquals("open failed: No such file or directory", out.stderr);
        for (String path : new String[] {null, "/dev/" + "x".repeat(300)}) {
            out = SimBoard.capture(() -> NativeSpi.spiOpen(path, 0, 1000000, 8, false));
            assertEquals(-1, out.result);
            assertEquals("", out.stderr, "refused before any call");
        }
    }

    @Test
    void spiCloseEndsTheDescriptor() {
        int other = NativeTools.open(file.toString(), ToolsTest.O_RDWR);
        assertTrue(other >= 0);
        assertEquals(0, NativeSpi.spiClose(other));
        assertEquals(-1, NativeSpi.spiClose(1 << 29));
    }
}
