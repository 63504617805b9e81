package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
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
}
