package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** NativeSerial on pseudo-terminals: the test holds the controlling side, the natives the tty. */
class SerialTest {
    static final int VMIN = 4;
    static final int VTIME = 5;
    static final int CBAUD = 0x100f;
    static final int B9600 = 0xd;
    static final int B115200 = 0x1002;

    private SimBoard.Pty pty;
    private int fd = -1;

    @BeforeEach
    void openPair() {
        pty = SimBoard.openPty();
    }

    @AfterEach
    void closePair() {
        if (fd >= 0) {
            NativeSerial.serialClose(fd);
        }
        pty.close();
    }

    /** Opens the tty with the two-argument form; nothing printed. */
    private int open(int speed) {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSerial.serialOpen(pty.path, speed));
        assertEquals("", out.stderr);
        assertTrue(out.result >= 0, "serialOpen(" + pty.path + ", " + speed + ")");
        fd = out.result;
        return fd;
    }

    /** Waits until count bytes are waiting on the tty, at most two seconds. */
    private void awaitAvailable(int count) throws InterruptedException {
        for (int i = 0; i < 200 && NativeSerial.serialDataAvailable(fd) < count; ++i) {
            Thread.sleep(10);
        }
        assertEquals(count, NativeSerial.serialDataAvailable(fd));
    }

    private static ByteBuffer direct(int... bytes) {
        ByteBuffer b = ByteBuffer.allocateDirect(bytes.length);
        for (int v : bytes) {
            b.put((byte) v);
        }
        return b;
    }

    private void assertNothingSent() {
        assertEquals(0, pty.read(1, 100).length, "bytes reached the line");
    }

    @Test
    void bothOpenFormsSetTheSameRawLine() {
        int simple = open(9600);
        int[] viaSimple = SimBoard.termios(simple);
        assertNotNull(viaSimple);
        assertEquals(0, NativeSerial.serialClose(simple));

        SimBoard.Output<Integer> out =
                SimBoard.capture(() -> NativeSerial.serialOpen(pty.path, 9600, 0, false, 5, 8, 1));
        assertEquals("", out.stderr);
        fd = out.result;
        assertArrayEquals(viaSimple, SimBoard.termios(fd));
        assertEquals(B9600, viaSimple[2] & CBAUD);
        assertEquals(0, viaSimple[VMIN]);
        assertEquals(5, viaSimple[VTIME]);
        assertEquals(0, viaSimple[1], "no output processing");
        assertEquals(0, viaSimple[3], "non-canonical, no echo");
    }

    @ParameterizedTest(name = "blocking {0} gives VMIN {1}")
    @CsvSource({"true, 1", "false, 0"})
    void blockingSetsVmin(boolean blocking, int vmin) {
        fd = NativeSerial.serialOpen(pty.path, 115200, 0, blocking, 300, 8, 1);
        assertTrue(fd >= 0);
        int[] t = SimBoard.termios(fd);
        assertEquals(vmin, t[VMIN]);
        assertEquals(300 % 256, t[VTIME]);
        assertEquals(B115200, t[2] & CBAUD);
    }

    /** Every byte value, 0 to 255. */
    private static byte[] everyByte() {
        byte[] all = new byte[256];
        for (int i = 0; i < all.length; i++) {
            all[i] = (byte) i;
        }
        return all;
    }

    /** What the natives read of count bytes from the far end, within two seconds. */
    private byte[] readFromLine(int count) {
        ByteBuffer b = ByteBuffer.allocateDirect(count);
        java.io.ByteArrayOutputStream got = new java.io.ByteArrayOutputStream();
        long until = System.nanoTime() + 2_000_000_000L;
        while (got.size() < count && System.nanoTime() < until) {
            int n = NativeSerial.serialReadBuffer(fd, b, count - got.size());
            for (int i = 0; i < n; i++) {
                got.write(b.get(i));
            }
        }
        return got.toByteArray();
    }

    /**
     * Every byte value both ways, on a fresh tty and then with each open
     * changing the frame the last one left: no CR/NL translation, all eight
     * bits in 8-bit frames with and without parity, bit 7 stripped only in a
     * 7-bit frame (the pty itself keeps eight).
     */
    @Test
    void everyByteValueCrossesTheLineAsTheFrameChanges() {
        String[] frames = {"8N1", "8E1", "8O1", "7E1", "8E1", "7O1", "8O1", "8N1"};
        byte[] all = everyByte();
        for (String frame : frames) {
            int bits = frame.charAt(0) - '0';
            int parity = frame.charAt(1) == 'N' ? 0 : frame.charAt(1) == 'E' ? 0x100 : 0x300;
            SimBoard.Output<Integer> out =
                    SimBoard.capture(() -> NativeSerial.serialOpen(pty.path, 115200, parity, false, 1, bits, 1));
            assertEquals("", out.stderr, frame);
            fd = out.result;
            assertTrue(fd >= 0, frame);
            byte[] expected = all.clone();
            if (bits == 7) {
                for (int i = 0; i < expected.length; i++) {
                    expected[i] &= 0x7F;
                }
            }
            assertEquals(all.length, pty.write(all));
            assertArrayEquals(expected, readFromLine(all.length), frame + ": received");
            for (byte v : all) {
                assertEquals(1, NativeSerial.serialWrite(fd, v));
            }
            assertArrayEquals(all, pty.read(all.length, 2000), frame + ": sent");
            assertEquals(0, NativeSerial.serialClose(fd));
            fd = -1;
        }
    }

    /** A parity of 2 holds a speed bit: refused, the line keeps its frame and speed; the open goes on. */
    @Test
    void aParityWithSpeedBitsIsReportedAndTheLineKeepsItsSettings() {
        int first = open(9600);
        int[] before = SimBoard.termios(first);
        assertEquals(0, NativeSerial.serialClose(first));
        SimBoard.Output<Integer> out =
                SimBoard.capture(() -> NativeSerial.serialOpen(pty.path, 115200, 2, true, 7, 8, 1));
        fd = out.result;
        assertTrue(fd >= 0);
        assertEquals("error setting parity - speed or character size bits in parity: 0x2", out.stderr);
        int[] t = SimBoard.termios(fd);
        assertEquals(before[0], t[0], "c_iflag");
        assertEquals(before[2], t[2], "c_cflag");
        assertEquals(B9600, t[2] & CBAUD);
        assertEquals(1, t[VMIN]);
        assertEquals(7, t[VTIME]);
    }

    @Test
    void anUnknownSpeedIsReportedAndThePortStillOpens() {
        SimBoard.Output<Integer> out =
                SimBoard.capture(() -> NativeSerial.serialOpen(pty.path, 4800, 0, true, 5, 8, 1));
        fd = out.result;
        assertTrue(fd >= 0);
        assertEquals("error setting baud rate - unknown speed: 4800", out.stderr);
        assertEquals(1, SimBoard.termios(fd)[VMIN], "blocking still set");
    }

    @Test
    void aMissingPathIsReportedByTheHelper() {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSerial.serialOpen("/dev/no-such-tty", 9600));
        assertEquals(-1, out.result);
        assertEquals("error 2 opening /dev/no-such-tty: No such file or directory", out.stderr);
        out = SimBoard.capture(() -> NativeSerial.serialOpen("/dev/no-such-tty", 9600, 0, false, 5, 8, 1));
        assertEquals(-1, out.result);
        assertEquals("error 2 opening /dev/no-such-tty: No such file or directory", out.stderr);
    }

    @Test
    void pathsTheBufferCannotHoldAreRefusedQuietly() {
        String tooLong = "/dev/" + "x".repeat(251);
        for (String path : new String[] {tooLong, null}) {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSerial.serialOpen(path, 9600));
            assertEquals(-1, out.result);
            assertEquals("", out.stderr);
            out = SimBoard.capture(() -> NativeSerial.serialOpen(path, 9600, 0, false, 5, 8, 1));
            assertEquals(-1, out.result);
            assertEquals("", out.stderr);
        }
    }

    @ParameterizedTest(name = "received 0x{0} reads as {1}")
    @CsvSource({"FF, -1", "41, 65", "80, -128", "7F, 127", "00, 0"})
    void serialReadReturnsTheByteSigned(String hex, byte expected) throws InterruptedException {
        open(9600);
        pty.write((byte) Integer.parseInt(hex, 16));
        awaitAvailable(1);
        assertEquals(expected, NativeSerial.serialRead(fd));
    }

    @Test
    void serialWriteSendsTheLowEightBits() {
        open(9600);
        assertEquals(1, NativeSerial.serialWrite(fd, (byte) -91));
        assertEquals(1, NativeSerial.serialWrite(fd, (byte) 0));
        assertArrayEquals(new byte[] {(byte) 0xA5, 0}, pty.read(2, 2000));
    }

    @Test
    void serialWriteBufferStopsAtTheFirstZeroByte() {
        open(9600);
        ByteBuffer b = direct(0x41, 0x54, 0x0D, 0x00, 0x58);
        assertEquals(3, NativeSerial.serialWriteBuffer(fd, b));
        assertArrayEquals(new byte[] {0x41, 0x54, 0x0D}, pty.read(3, 2000));
        assertEquals(0, NativeSerial.serialWriteBuffer(fd, direct(0x00, 0x41)));
        assertNothingSent();
    }

    @Test
    void serialWriteBufferStartsAtTheBufferStartWhateverItsPosition() {
        open(9600);
        ByteBuffer b = direct(0x31, 0x32, 0x33, 0x00);
        b.position(2);
        assertEquals(3, NativeSerial.serialWriteBuffer(fd, b));
        assertArrayEquals(new byte[] {0x31, 0x32, 0x33}, pty.read(3, 2000));
    }

    @Test
    void serialWriteBufferRefusesBuffersItCannotEndInside() {
        open(9600);
        // The zero byte lies beyond the slice: the memory is there, but it is not the slice's.
        ByteBuffer whole = direct(0x41, 0x42, 0x43, 0x00);
        ByteBuffer slice = whole.slice(0, 3);
        ByteBuffer[] refused = {direct(0x41, 0x42, 0x43), slice, ByteBuffer.allocate(4), null,
                ByteBuffer.allocateDirect(0)};
        for (ByteBuffer b : refused) {
            assertEquals(-1, NativeSerial.serialWriteBuffer(fd, b), String.valueOf(b));
        }
        assertNothingSent();
    }

    @Test
    void serialReadBufferFillsTheBufferStart() throws InterruptedException {
        open(9600);
        pty.write("hello".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
        awaitAvailable(5);
        ByteBuffer b = ByteBuffer.allocateDirect(16);
        b.position(8);
        assertEquals(3, NativeSerial.serialReadBuffer(fd, b, 3));
        assertEquals(2, NativeSerial.serialReadBuffer(fd, b.slice(4, 4), 4));
        byte[] got = new byte[6];
        b.get(0, got);
        assertArrayEquals(new byte[] {'h', 'e', 'l', 0, 'l', 'o'}, got);
        assertEquals(0, NativeSerial.serialReadBuffer(fd, b, 0));
    }

    @ParameterizedTest(name = "serialReadBuffer with length {0} into 8 bytes")
    @ValueSource(ints = {9, 1 << 20, Integer.MAX_VALUE, -1, Integer.MIN_VALUE})
    void serialReadBufferRefusesLengthsOutsideTheBuffer(int length) throws InterruptedException {
        open(9600);
        pty.write(new byte[16]);
        awaitAvailable(16);
        assertEquals(-1, NativeSerial.serialReadBuffer(fd, ByteBuffer.allocateDirect(8), length));
        assertEquals(16, NativeSerial.serialDataAvailable(fd), "nothing was read");
    }

    @Test
    void serialReadBufferRefusesMissingBuffers() throws InterruptedException {
        open(9600);
        pty.write(new byte[4]);
        awaitAvailable(4);
        assertEquals(-1, NativeSerial.serialReadBuffer(fd, null, 4));
        assertEquals(-1, NativeSerial.serialReadBuffer(fd, ByteBuffer.allocate(8), 4));
        assertEquals(4, NativeSerial.serialDataAvailable(fd), "nothing was read");
    }

    @Test
    void closedDescriptors() {
        int closed = open(9600);
        assertEquals(0, NativeSerial.serialClose(closed));
        fd = -1;
        assertEquals(-1, NativeSerial.serialDataAvailable(closed));
        // A number that was never open, so no other file of the JVM can answer.
        int never = 1 << 29;
        assertEquals(-1, NativeSerial.serialClose(never));
        assertEquals(-1, NativeSerial.serialWrite(never, (byte) 1));
        assertEquals(-1, NativeSerial.serialWriteBuffer(never, direct(0x41, 0)));
        assertEquals(-1, NativeSerial.serialReadBuffer(never, ByteBuffer.allocateDirect(4), 4));
    }

    @Test
    void aFileDescriptorWrapsTheOpenPort() throws java.io.IOException {
        open(9600);
        java.io.FileOutputStream out = new java.io.FileOutputStream(NativeTools.getJavaDescriptor(fd));
        out.write(new byte[] {'o', 'k'});
        assertArrayEquals(new byte[] {'o', 'k'}, pty.read(2, 2000));
    }
}
