import io.brackenfold.larkspur.linux.jni.NativeI2c;

/**
 * Reads a 256-byte I2C EEPROM (24C02 style, one-byte word address) from Java:
 * one write of the word address sets the EEPROM's pointer, then each read
 * returns the next byte. Java has only the single-byte write, so the data is
 * written natively (examples/eeprom_write.c, with i2cWriteBuffer).
 *
 * <pre>
 * java I2cEeprom /dev/i2c-2 0x50 0x10 16      on a board: bus, slave, offset, count
 * larkspur-sim --i2c /dev/i2c-2 java I2cEeprom
 *     on the simulated board, whose bus has an EEPROM at 0x50; the simulator
 *     first leaves there what eeprom_write would
 * </pre>
 */
public final class I2cEeprom {
    private I2cEeprom() {
    }

    public static void main(String[] args) {
        if (args.length == 4) {
            System.exit(dump(args[0], Integer.decode(args[1]), Integer.decode(args[2]), Integer.decode(args[3])) != null
                    ? 0 : 1);
        }
        System.exit(SimulatedEeprom.run());
    }

    /** The count bytes from offset, printed as a hex dump; null when the bus or slave fails. */
    static byte[] dump(String bus, int slave, int offset, int count) {
        int fd = NativeI2c.i2cOpen(bus);
        if (fd < 0) {
            System.err.println("\nI2cEeprom: cannot open " + bus);
            return null;
        }
        try {
            if (NativeI2c.i2cSelectSlave(fd, slave) < 0 || NativeI2c.i2cWrite(fd, (byte) offset) != 1) {
                System.err.printf("%nI2cEeprom: no EEPROM answers at 0x%02x on %s%n", slave, bus);
                return null;
            }
            byte[] data = new byte[count];
            for (int i = 0; i < count; ++i) {
                data[i] = NativeI2c.i2cRead(fd);
            }
            StringBuilder hex = new StringBuilder();
            StringBuilder text = new StringBuilder();
            for (byte b : data) {
                hex.append(String.format(" %02x", b & 0xff));
                text.append(b >= 0x20 && b < 0x7f ? (char) b : '.');
            }
            System.out.printf("I2cEeprom: 0x%02x@0x%02x:%s  %s%n", slave, offset, hex, text);
            return data;
        } finally {
            NativeI2c.i2cClose(fd);
        }
    }

    /** On the simulated board: what eeprom_write leaves at 0x10, then the same read, checked. */
    private static final class SimulatedEeprom {
        static int run() {
            if (!io.brackenfold.larkspur.sim.SimBoard.answering()) {
                System.err.println("usage: I2cEeprom BUS SLAVE OFFSET COUNT (or run me with larkspur-sim --i2c BUS)");
                return 2;
            }
            String bus = "/dev/i2c-2";
            byte[] written = "hello".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
            io.brackenfold.larkspur.sim.SimBoard.i2cSetEeprom(bus, 0x10, written);
            byte[] read = dump(bus, 0x50, 0x10, written.length + 3);
            if (read == null) {
                return 1;
            }
            for (int i = 0; i < read.length; ++i) {
                int expected = i < written.length ? written[i] : -1;   // then erased bytes, 0xff
                if (read[i] != expected) {
                    System.err.println("I2cEeprom: byte " + i + " reads " + read[i] + ", not " + expected);
                    return 1;
                }
            }
            return 0;
        }
    }
}
