package io.brackenfold.larkspur.sim;

import java.io.FileDescriptor;
import java.nio.charset.StandardCharsets;
import java.util.function.Supplier;

/**
 * The simulated BeagleBone Black, seen from a JVM that runs on it
 * ({@code larkspur-sim java ...}). Its natives live in the simulator's preload
 * library, not in liblarkspur: this class is test and demo tooling.
 *
 * <p>Registers are named as the simulator names them: "GPIO1_OE",
 * "GPIO1_DATAOUT", "CM_PER_GPIO1_CLKCTRL", "CM_WKUP_GPIO0_CLKCTRL", or
 * "GPIO1+0x134"; the 16-bit ePWM registers as "PWMSS0_TBPRD", read and
 * preset with {@link #peek16} and {@link #poke16}. An unknown name, or a
 * register of the other width, throws IllegalArgumentException.
 */
public final class SimBoard {
    static {
        // The preload library is in the process already; loading it through
        // the class loader only binds these natives to it.
        String library = System.getProperty("larkspur.sim.library");
        if (library != null) {
            System.load(library);
        } else {
            System.loadLibrary("larkspur-sim");
        }
    }

    private SimBoard() {
    }

    /**
     * The interlock: true only when the simulator answers "/dev/mem" in this
     * process. Anything that maps the board checks this first.
     */
    public static native boolean answering();

    /** True in device mode (register models, access trace), false in memory mode. */
    public static native boolean deviceMode();

    /** Input level that the outside world drives on a header pin ("P9_15"). */
    public static native void setInput(String headerPin, boolean high);

    /** A register's value, without side effect and untraced. */
    public static native int peek(String register);

    /** Presets a register, without side effect and untraced. */
    public static native void poke(String register, int value);

    /** A 16-bit register's value ("PWMSS0_TBPRD"), without side effect and untraced. */
    public static native int peek16(String register);

    /** Presets a 16-bit register (the low 16 bits of value), without side effect and untraced. */
    public static native void poke16(String register, int value);

    /**
     * What the board's outputs carry now, one line each, each ending in a line
     * end: "PWMSS0 A: 999.98 Hz, 50.0 % high, running".
     */
    public static native String outputs();

    /**
     * The accesses since the last {@link #clearTrace()}: "W32 GPIO1_SETDATAOUT 0x00001000" lines,
     * "W16 PWMSS0_TBPRD 0xc350" for a halfword.
     */
    public static native String trace();

    /** The trace in words, one line per event: "P8_12 (GPIO1_12) -> high". */
    public static native String activity();

    public static native void clearTrace();

    /** Remembers every register's value, for {@link #changes()}. */
    public static native void snapshot();

    /** Registers changed since {@link #snapshot()}: "GPIO1_OE 0xffffffff -> 0xffffefff" lines. */
    public static native String changes();

    /** Windows or stores outside the blocks the library may use, one line each; empty when clean. */
    public static native String strays();

    /** The descriptor number a {@link FileDescriptor} holds (its private field "fd"). */
    public static native int descriptorNumber(FileDescriptor descriptor);

    /**
     * A pseudo-terminal pair: the controlling side stays with the test, the
     * terminal side is a tty path ("/dev/pts/N") that the code under test opens.
     */
    public static final class Pty implements AutoCloseable {
        /** Descriptor of the controlling side. */
        public final int master;
        /** Path of the terminal side. */
        public final String path;

        private Pty(int master, String path) {
            this.master = master;
            this.path = path;
        }

        /** Writes bytes into the terminal side's input; the number written, or -1. */
        public int write(byte... bytes) {
            return ptyWrite(master, bytes);
        }

        /**
         * What the terminal side sent: up to count bytes, waiting at most
         * timeoutMillis for each.
         */
        public byte[] read(int count, int timeoutMillis) {
            return ptyRead(master, count, timeoutMillis);
        }

        @Override
        public void close() {
            closeDescriptor(master);
        }
    }

    /** Opens and unlocks a new pseudo-terminal pair. */
    public static Pty openPty() {
        int master = ptyOpen();
        if (master < 0) {
            throw new IllegalStateException("cannot open a pseudo-terminal");
        }
        return new Pty(master, ptyName(master));
    }

    /**
     * A tty's line settings as tcgetattr reads them: {c_iflag, c_oflag,
     * c_cflag, c_lflag, VMIN, VTIME, output speed constant, input speed
     * constant}, or null when the descriptor is no tty.
     */
    public static native int[] termios(int fd);

    private static native int ptyOpen();

    private static native String ptyName(int master);

    private static native int ptyWrite(int master, byte[] bytes);

    private static native byte[] ptyRead(int master, int count, int timeoutMillis);

    private static native void closeDescriptor(int fd);

    // ---- Simulated device nodes ------------------------------------------

    /**
     * Makes path a simulated spidev node: a loopback (MISO answers what MOSI
     * sends) unless {@link #spidevAnswer} scripts the peer. Registering a path
     * again gives a fresh node.
     */
    public static native void addSpidev(String path);

    /** Makes path a simulated I2C bus with a 256-byte EEPROM at 0x50 (erased: all 0xFF). */
    public static native void addI2cBus(String path);

    /** Forgets the node at path: later opens reach the kernel. */
    public static native void removeNode(String path);

    /**
     * The calls that reached the node since it was made or last cleared, one
     * line each: "SPI_IOC_WR_MODE 0x03", "SPI_IOC_MESSAGE(1) len 2 speed_hz 0
     * delay_usecs 0 bits_per_word 8 tx 01 02 rx 01 02 -> 2", "I2C_SLAVE 0x50",
     * "write 0x50: 00 41 -> 2", "read 0x50: 41 -> 1". Opens and closes are left out.
     */
    public static native String nodeCalls(String path);

    public static native void clearNodeCalls(String path);

    /** A spidev node's settings as the driver keeps them: {mode, bits per word, maximum speed in Hz}. */
    public static native int[] spidevSettings(String path);

    /** The peer's next bytes on MISO, one per byte clocked; then loopback again. */
    public static native void spidevAnswer(String path, byte[] bytes);

    /** Mode bits the controller supports; a mode with any other bit is refused with EINVAL. */
    public static native void spidevModeBits(String path, int supported);

    /** The 256 bytes of the bus's EEPROM at 0x50. */
    public static native byte[] i2cEeprom(String path);

    /** Presets EEPROM bytes from offset, without a bus transaction. */
    public static native void i2cSetEeprom(String path, int offset, byte[] bytes);

    /** The EEPROM's address pointer. */
    public static native int i2cEepromPointer(String path);

    /** A kernel driver holds address on the bus: selecting it fails with EBUSY. */
    public static native void i2cClaim(String path, int address);

    private static native boolean beginCapture();

    private static native byte[][] endCapture();

    /** What a piece of code returned and printed on the process's standard output and error. */
    public static final class Output<T> {
        public final T result;
        public final String stdout;
        public final String stderr;

        Output(T result, byte[] stdout, byte[] stderr) {
            this.result = result;
            this.stdout = new String(stdout, StandardCharsets.ISO_8859_1);
            this.stderr = new String(stderr, StandardCharsets.ISO_8859_1);
        }
    }

    /**
     * Runs body with descriptors 1 and 2 redirected, and returns its result
     * with the exact bytes written to them meanwhile (by the natives, and by
     * anything else in the process). Not for use by two threads at once.
     */
    public static synchronized <T> Output<T> capture(Supplier<T> body) {
        System.out.flush();
        System.err.flush();
        if (!beginCapture()) {
            throw new IllegalStateException("cannot redirect standard output and error");
        }
        T result;
        byte[][] printed;
        try {
            result = body.get();
        } finally {
            System.out.flush();
            System.err.flush();
            printed = endCapture();
        }
        return new Output<>(result, printed[0], printed[1]);
    }

    public static synchronized Output<Void> capture(Runnable body) {
        return capture(() -> {
            body.run();
            return null;
        });
    }
}
