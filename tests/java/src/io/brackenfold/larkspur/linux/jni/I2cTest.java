package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Scratch;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * NativeI2c on plain files: the arguments as they reach the helpers' system
 * calls, and what comes back. A file refuses the slave-address ioctl, but
 * reads and writes a byte like a bus does.
 */
class I2cTest {
    private Scratch scratch;
    private int fd = -1;

    @BeforeEach
    void makeDirectory() {
        scratch = new Scratch();
    }

    @AfterEach
    void cleanUp() {
        if (fd >= 0) {
            NativeI2c.i2cClose(fd);
        }
        scratch.close();
    }

    private int openFile(Path file) {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeI2c.i2cOpen(file.toString()));
        assertEquals("", out.stderr);
        assertTrue(out.result >= 0);
        fd = out.result;
        return fd;
    }

    @Test
    void i2cWriteSendsTheLowEightBits() throws IOException {
        Path file = Files.write(scratch.path("bus"), new byte[0]);
        openFile(file);
        assertEquals(1, NativeI2c.i2cWrite(fd, (byte) -91));
        assertEquals(1, NativeI2c.i2cWrite(fd, (byte) 0));
        assertArrayEquals(new byte[] {(byte) 0xA5, 0}, Files.readAllBytes(file));
    }

    @ParameterizedTest(name = "a received 0x{0} reads as {1}")
    @CsvSource({"FF, -1", "A5, -91", "41, 65", "00, 0"})
    void i2cReadReturnsTheByteSigned(String hex, byte expected) throws IOException {
        openFile(Files.write(scratch.path("bus"), new byte[] {(byte) Integer.parseInt(hex, 16)}));
        assertEquals(expected, NativeI2c.i2cRead(fd));
    }

    @Test
    void selectingASlaveOnSomethingElseThanABusFailsQuietly() throws IOException {
        openFile(Files.write(scratch.path("bus"), new byte[0]));
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeI2c.i2cSelectSlave(fd, 0x50));
        assertEquals(-1, out.result);
        assertEquals("", out.stderr);
    }

    @Test
    void openFailuresAreTheHelpersOrTheBindingsRefusal() {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeI2c.i2cOpen("/dev/no-such-i2c"));
        assertEquals(-1, out.result);
        assertEquals("open failed: No such file or directory", out.stderr);
        for (String path : new String[] {null, "/dev/" + "x".repeat(300)}) {
            out = SimBoard.capture(() -> NativeI2c.i2cOpen(path));
            assertEquals(-1, out.result);
            assertEquals("", out.stderr, "refused before any call");
        }
    }

    @Test
    void i2cCloseEndsTheDescriptor() throws IOException {
        int closed = openFile(Files.write(scratch.path("bus"), new byte[0]));
        assertEquals(0, NativeI2c.i2cClose(closed));
        fd = -1;
        // A number that was never open, so no other file of the JVM can answer.
        assertEquals(-1, NativeI2c.i2cClose(1 << 29));
    }
}
