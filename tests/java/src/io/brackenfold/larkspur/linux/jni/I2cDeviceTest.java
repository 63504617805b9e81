package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** NativeI2c on a simulated i2c-dev bus with a 256-byte EEPROM at 0x50. */
class I2cDeviceTest {
    private static final String BUS = "/dev/i2c-larkspur-test";
    private static final int EEPROM = 0x50;

    private int fd = -1;

    @BeforeEach
    void openBus() {
        SimBoard.addI2cBus(BUS);
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeI2c.i2cOpen(BUS));
        assertEquals("", out.stderr);
        fd = out.result;
        assertTrue(fd >= 0);
    }

    @AfterEach
    void closeBus() {
        NativeI2c.i2cClose(fd);
        SimBoard.removeNode(BUS);
    }

    @Test
    void javaReadsTheEepromAfterWritingTheWordAddress() {
        byte[] preset = "larkspur".getBytes(StandardCharsets.US_ASCII);
        SimBoard.i2cSetEeprom(BUS, 0x10, preset);
        SimBoard.Output<Integer> select = SimBoard.capture(() -> NativeI2c.i2cSelectSlave(fd, EEPROM));
        assertEquals(fd, select.result, "the descriptor itself, not 0");
        assertEquals("", select.stderr);
        assertEquals(1, NativeI2c.i2cWrite(fd, (byte) 0x10));
        byte[] read = new byte[preset.length];
        for (int i = 0; i < read.length; ++i) {
            read[i] = NativeI2c.i2cRead(fd);
        }
        assertArrayEquals(preset, read);
        assertEquals(0x18, SimBoard.i2cEepromPointer(BUS));
        assertTrue(SimBoard.nodeCalls(BUS).startsWith("I2C_SLAVE 0x50\nwrite 0x50: 10 -> 1\nread 0x50: 6c -> 1\n"),
                SimBoard.nodeCalls(BUS));
    }

    @Test
    void i2cWriteSendsTheLowEightBitsAndReadsComeBackSigned() {
        assertEquals(fd, NativeI2c.i2cSelectSlave(fd, EEPROM));
        assertEquals(1, NativeI2c.i2cWrite(fd, (byte) -91));
        assertEquals(0xA5, SimBoard.i2cEepromPointer(BUS));
        SimBoard.i2cSetEeprom(BUS, 0xA5, new byte[] {0x41, (byte) 0x80});
        assertEquals(65, NativeI2c.i2cRead(fd));
        assertEquals(-128, NativeI2c.i2cRead(fd));
        assertEquals(-1, NativeI2c.i2cRead(fd), "an erased byte, 0xFF");
        assertEquals("I2C_SLAVE 0x50\nwrite 0x50: a5 -> 1\nread 0x50: 41 -> 1\nread 0x50: 80 -> 1\nread 0x50: ff -> 1\n",
                SimBoard.nodeCalls(BUS));
    }

    @Test
    void addressesBeyondSevenBitsOrHeldByADriverAreRefusedQuietly() {
        SimBoard.i2cClaim(BUS, 0x68);
        for (int address : new int[] {0x80, 0x68, -1}) {
            SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeI2c.i2cSelectSlave(fd, address));
            assertEquals(-1, out.result, "address " + address);
            assertEquals("", out.stderr);
        }
    }

    @Test
    void aSlaveThatDoesNotAnswer() {
        assertEquals(fd, NativeI2c.i2cSelectSlave(fd, 0x23));
        SimBoard.Output<Integer> write = SimBoard.capture(() -> NativeI2c.i2cWrite(fd, (byte) 1));
        assertEquals(-1, write.result);
        assertEquals("error 121 writing byte via i2c: Remote I/O error", write.stderr);
        SimBoard.Output<Byte> read = SimBoard.capture(() -> NativeI2c.i2cRead(fd));
        assertEquals("read failed: Remote I/O error", read.stderr);
        assertEquals((byte) 0, (byte) read.result, "the helper's value when no byte was read");
    }
}
