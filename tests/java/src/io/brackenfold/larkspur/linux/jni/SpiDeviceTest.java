package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
import java.nio.MappedByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** NativeSpi on a simulated spidev node: what the driver saw, and what came back. */
class SpiDeviceTest {
    private static final String NODE = "/dev/spidev-larkspur-test.0";
    private static final String SET_UP_MODE_0_1MHZ_8 = String.join("\n",
            "SPI_IOC_WR_MODE 0x00", "SPI_IOC_RD_MODE -> 0x00",
            "SPI_IOC_WR_BITS_PER_WORD 0x08", "SPI_IOC_RD_BITS_PER_WORD -> 0x08",
            "SPI_IOC_WR_MAX_SPEED_HZ 1000000", "SPI_IOC_RD_MAX_SPEED_HZ -> 1000000",
            "SPI_IOC_WR_LSB_FIRST 0x00", "SPI_IOC_RD_LSB_FIRST -> 0x00", "");

    private int fd = -1;

    @BeforeEach
    void openNode() {
        SimBoard.addSpidev(NODE);
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSpi.spiOpen(NODE, 0, 1000000, 8, false));
        assertEquals("", out.stderr);
        fd = out.result;
        assertTrue(fd >= 0);
        assertEquals(SET_UP_MODE_0_1MHZ_8, SimBoard.nodeCalls(NODE));
        SimBoard.clearNodeCalls(NODE);
    }

    @AfterEach
    void closeNode() {
        NativeSpi.spiClose(fd);
        SimBoard.removeNode(NODE);
    }

    private static ByteBuffer direct(int... bytes) {
        ByteBuffer b = ByteBuffer.allocateDirect(bytes.length);
        for (int i = 0; i < bytes.length; ++i) {
            b.put(i, (byte) bytes[i]);
        }
        return b;
    }

    private static byte[] contents(ByteBuffer b) {
        byte[] out = new byte[b.capacity()];
        b.get(0, out);
        return out;
    }

    private static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; ++i) {
            out[i] = (byte) values[i];
        }
        return out;
    }

    @ParameterizedTest(name = "spiConfig(mode {0}, lsbFirst {1})")
    @CsvSource({
        // mode, lsbFirst, byte of the bit-order step, mode the device ends in
        "0x03,  true, 0x08, 0x0b",
        "0x03, false, 0x00, 0x03",
        "0x08, false, 0x00, 0x00",
        "0x103, false, 0x00, 0x03",
    })
    void spiConfigSetsTheDevice(String mode, boolean lsbFirst, String orderByte, String endMode) {
        SimBoard.spidevLimits(NODE, 0xFF, 1, 32, 1);  // LSB first: not on the board's McSPI
        SimBoard.Output<Integer> out =
                SimBoard.capture(() -> NativeSpi.spiConfig(fd, Integer.decode(mode), 500000, 0x110, lsbFirst));
        assertEquals(0, out.result);
        assertEquals("", out.stderr);
        assertTrue(SimBoard.nodeCalls(NODE).contains("SPI_IOC_WR_LSB_FIRST " + orderByte + "\n"),
                SimBoard.nodeCalls(NODE));
        assertArrayEquals(new int[] {Integer.decode(endMode), 0x10, 500000}, SimBoard.spidevSettings(NODE));
    }

    @Test
    void spiOpenWithLsbFirstWritesTheBitOrderByte8() {
        SimBoard.spidevLimits(NODE, 0xFF, 1, 32, 1);
        int other = NativeSpi.spiOpen(NODE, 1, 2000000, 8, true);
        assertTrue(other >= 0);
        assertTrue(SimBoard.nodeCalls(NODE).contains("SPI_IOC_WR_LSB_FIRST 0x08\n"));
        assertEquals(0x09, SimBoard.spidevSettings(NODE)[0]);
        assertEquals(0, NativeSpi.spiClose(other));
    }

    @Test
    void distinctBuffersLeaveTheTransmitBufferAlone() {
        ByteBuffer tx = direct(0x01, 0x02, 0x03);
        ByteBuffer rx = direct(0, 0, 0);
        SimBoard.spidevAnswer(NODE, bytes(0xA1, 0xB2, 0xC3));
        assertEquals(3, NativeSpi.spiTransfer(fd, tx, rx, 3, 0, 0, 8));
        assertArrayEquals(bytes(0x01, 0x02, 0x03), contents(tx));
        assertArrayEquals(bytes(0xA1, 0xB2, 0xC3), contents(rx));
        assertEquals("SPI_IOC_MESSAGE(1) len 3 speed_hz 0 delay_usecs 0 bits_per_word 8 tx 01 02 03 rx a1 b2 c3 -> 3\n",
                SimBoard.nodeCalls(NODE));
    }

    @Test
    void aSharedBufferIsOverwrittenByWhatComesBack() {
        ByteBuffer both = direct(0x10, 0x20);
        SimBoard.spidevAnswer(NODE, bytes(0x5A, 0xA5));
        assertEquals(2, NativeSpi.spiTransfer(fd, both, both, 2, 0, 0, 8));
        assertArrayEquals(bytes(0x5A, 0xA5), contents(both));
        assertTrue(SimBoard.nodeCalls(NODE).contains(" tx 10 20 rx 5a a5 -> 2\n"), SimBoard.nodeCalls(NODE));
    }

    @Test
    void aMissingReceiveBufferDropsWhatComesBack() {
        assertEquals(2, NativeSpi.spiTransfer(fd, direct(0x33, 0x44), null, 2, 0, 0, 8));
        assertTrue(SimBoard.nodeCalls(NODE).endsWith(" tx 33 44 rx (null) -> 2\n"), SimBoard.nodeCalls(NODE));
    }

    @Test
    void aMissingOrHeapTransmitBufferSendsZeros() {
        for (ByteBuffer tx : new ByteBuffer[] {null, ByteBuffer.wrap(bytes(0x77, 0x77))}) {
            SimBoard.clearNodeCalls(NODE);
            ByteBuffer rx = direct(0xEE, 0xEE);
            SimBoard.spidevAnswer(NODE, bytes(0x12, 0x34));
            assertEquals(2, NativeSpi.spiTransfer(fd, tx, rx, 2, 0, 0, 8));
            assertArrayEquals(bytes(0x12, 0x34), contents(rx));
            assertTrue(SimBoard.nodeCalls(NODE).endsWith(" tx (null) rx 12 34 -> 2\n"), SimBoard.nodeCalls(NODE));
        }
    }

    @Test
    void timingWordsAndWordSizeReachTheTransfer() {
        // Timing value A is the transfer's clock, B the delay after it.
        assertEquals(2, NativeSpi.spiTransfer(fd, direct(1, 2), null, 2, 250000, 10, 16));
        assertTrue(SimBoard.nodeCalls(NODE).startsWith(
                "SPI_IOC_MESSAGE(1) len 2 speed_hz 250000 delay_usecs 10 bits_per_word 16 "), SimBoard.nodeCalls(NODE));
    }

    @Test
    void lengthsBeyondABufferNeverReachTheDevice() {
        ByteBuffer four = direct(1, 2, 3, 4);
        for (int length : new int[] {5, -1, Integer.MIN_VALUE}) {
            assertEquals(-1, NativeSpi.spiTransfer(fd, four, four, length, 0, 0, 8));
            assertEquals(-1, NativeSpi.spiTransfer(fd, null, four, length, 0, 0, 8));
            assertEquals(-1, NativeSpi.spiTransfer(fd, four, null, length, 0, 0, 8));
        }
        assertEquals("", SimBoard.nodeCalls(NODE));
        assertArrayEquals(bytes(1, 2, 3, 4), contents(four));
    }

    @Test
    void aModeTheControllerRefusesStopsTheConfiguration() {
        SimBoard.spidevModeBits(NODE, 0x03);
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeSpi.spiConfig(fd, 0x04, 1000000, 8, false));
        assertEquals(-1, out.result);
        assertEquals("cannot set spi mode: Invalid argument", out.stderr);
        assertEquals("SPI_IOC_WR_MODE 0x04 -> -1 EINVAL\n", SimBoard.nodeCalls(NODE));
    }

    @ParameterizedTest(name = "spiOpen(mode {0}, {1} Hz, {2} bits, lsbFirst {3})")
    @CsvSource({
        // what the board's McSPI driver refuses, and the first step that fails
        "0x00, 1000000, 8, true, cannot set lsb first",
        "0x08, 1000000, 8, false, cannot set spi mode",
        "0x40, 1000000, 8, false, cannot set spi mode",
        "0x00, 1000000, 1, false, cannot set spi bits per word",
        "0x00, 1000000, 3, false, cannot set spi bits per word",
    })
    void whatTheBoardsControllerRefuses(String mode, int hz, int bits, boolean lsbFirst, String step) {
        SimBoard.Output<Integer> out =
                SimBoard.capture(() -> NativeSpi.spiOpen(NODE, Integer.decode(mode), hz, bits, lsbFirst));
        assertEquals(-1, out.result);
        assertEquals(step + ": Invalid argument" + "open failed: Invalid argument", out.stderr);
    }

    @Test
    void aClockBelowTheControllersLowestFailsTheTransfer() {
        int slow = NativeSpi.spiOpen(NODE, 0, 1000, 8, false);
        assertTrue(slow >= 0);
        SimBoard.Output<Integer> out =
                SimBoard.capture(() -> NativeSpi.spiTransfer(slow, direct(1, 2), direct(0, 0), 2, 0, 0, 8));
        assertEquals(-1, out.result);
        assertEquals("spi message transfer failed: Invalid argument", out.stderr);
        assertEquals(2, NativeSpi.spiTransfer(slow, direct(1, 2), direct(0, 0), 2, 1464, 0, 8));
        assertEquals(0, NativeSpi.spiClose(slow));
    }

    @Test
    void aReadOnlyMappedReceiveBufferIsAnsweredWithBadAddress() throws Exception {
        Path file = Files.createTempFile("larkspur-spi-rx", ".bin");
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.READ, StandardOpenOption.WRITE)) {
            channel.write(ByteBuffer.wrap(bytes(9, 9, 9, 9)));
            MappedByteBuffer readOnly = channel.map(FileChannel.MapMode.READ_ONLY, 0, 4);
            SimBoard.Output<Integer> out =
                    SimBoard.capture(() -> NativeSpi.spiTransfer(fd, direct(1, 2, 3, 4), readOnly, 4, 0, 0, 8));
            assertEquals(-1, out.result);
            assertEquals("spi message transfer failed: Bad address", out.stderr);
            assertArrayEquals(bytes(9, 9, 9, 9), contents(readOnly));
            assertTrue(SimBoard.nodeCalls(NODE).endsWith(" tx 01 02 03 04 rx 01 02 03 04 -> -1 EFAULT\n"),
                    SimBoard.nodeCalls(NODE));
            // The same buffer as the transmit side is read, not written: it goes out.
            assertEquals(4, NativeSpi.spiTransfer(fd, readOnly, direct(0, 0, 0, 0), 4, 0, 0, 8));
        } finally {
            Files.delete(file);
        }
    }
}
