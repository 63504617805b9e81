package io.brackenfold.larkspur.sim;

import java.io.FileDescriptor;
import java.nio.charset.StandardCharsets;
import java.util.function.Supplier;

/**
 * The simulated BeagleBone Black, seen from a JVM that runs on it
 * ({@code larkspur-sim java ...}): for users' own tests of programs that use
 * larkspur, and for larkspur's tests. Its natives live in the simulator's
 * preload library (add {@code build/host/sim} to {@code java.library.path}),
 * not in liblarkspur, so a program on a real board never loads it.
 *
 * <p>A test sets the board's inputs ({@link #setInput}, {@link #stimulus}),
 * runs the code under test, and asserts on what the board saw: values (a
 * header pin's level {@link #pinHigh}, a PWM output {@link #pwm}, an analog
 * level {@link #ainVolts}, a pad {@link #pad}), registers by name
 * ({@link #peek}), the access trace ({@link #trace}), the pin activity in
 * words ({@link #activity}), and what the code printed ({@link #capture}).
 * {@link SimBoardExtension} skips a JUnit 5 test class off the simulated
 * board, resets the board before each test and attaches a failing test's
 * trace and waveform file to its report.
 *
 * <p>Stable, for users' tests: every public method not marked internal, the
 * register names, the trace and activity line formats and the stimulus
 * format. Internal (larkspur's own tests; may change without notice): the
 * methods marked so below.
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
     * process. A test that maps the board checks this first, so that it never
     * drives a real board by mistake.
     *
     * @return whether the simulated board is the one answering
     */
    public static native boolean answering();

    /**
     * The board's mode.
     *
     * @return true in device mode (register models, access trace), false in memory mode
     */
    public static native boolean deviceMode();

    /**
     * Sets the level that the outside world drives on a header pin: what the
     * pin reads while it is an input.
     *
     * @param headerPin a GPIO pin of the headers, "P9_15"
     * @param high true for high (3.3 V), false for low
     * @throws IllegalArgumentException for a name that is no GPIO pin of P8 or P9
     */
    public static native void setInput(String headerPin, boolean high);

    /**
     * Loads scripted inputs, in the format of {@code larkspur-sim --stimulus}
     * (see the README): one change per line, such as
     * {@code "at 100ms press P9_15 for 20ms"} or
     * {@code "after 3 GPIO1_DATAIN set P9_15 high"}. Times and access counts
     * run from this call; a second call adds to the first.
     *
     * @param script the lines of a stimulus file
     * @throws IllegalArgumentException with "line N: why" for a bad line; nothing is loaded then
     */
    public static void stimulus(String script) {
        loadStimulus(script);
    }

    /**
     * Loads scripted inputs from a file, as {@link #stimulus} does; a samples
     * file that a line names is found beside it.
     *
     * @param path the stimulus file
     * @throws IllegalArgumentException with "PATH: line N: why" for a bad line or an unreadable file
     */
    public static void stimulusFile(String path) {
        loadStimulusFile(path);
    }

    /**
     * Declares the board's boot configuration, as its device tree and the kernel's
     * drivers leave it (a program cannot change these itself: the control module drops
     * writes from user space). One setting a line: {@code pad P9_22 mode 0 pull-up rx}
     * (MUXMODE 0-7; pull-up, pull-down or no-pull; rx: receiver on; slow: slow slew) or
     * {@code timebase PWMSS1 on} (the kernel keeps that subsystem's time base on, as
     * while one of its channels is enabled). Applied now and to every later board of
     * the process; the same lines are accepted in stimulus files.
     *
     * @param lines the settings, '#' starting a comment
     * @throws IllegalArgumentException with "line N: why" for a bad line; nothing is applied then
     */
    public static native void bootConfig(String lines);

    /**
     * Forgets the declared boot configuration; the board keeps it until it is made afresh.
     * The file of {@code larkspur-sim --pinmux} stays: it is the board's own, applied before
     * what is declared here.
     */
    public static native void clearBootConfig();

    /** Drops every scripted input not yet applied; levels already set stay. */
    public static native void clearStimulus();

    private static native void loadStimulus(String script);

    private static native void loadStimulusFile(String path);

    /**
     * Starts a waveform file (Value Change Dump) of the header pins' levels,
     * as {@code larkspur-sim --vcd} does, with times in nanoseconds from this
     * call; a file already being written is finished first.
     *
     * @param path the file to write
     * @param pins "P8_12,P9_15,EHRPWM1A,AIN0" for some pins, PWM outputs and
     *     analog inputs, or "" (or null) for every GPIO pin, PWM output and analog input
     * @throws IllegalArgumentException for an unknown pin or a file that cannot be written
     */
    public static native void startVcd(String path, String pins);

    /** Finishes the waveform file that {@link #startVcd} started (exit does too). */
    public static native void stopVcd();

    /**
     * A register's value, without side effect and untraced.
     *
     * @param register a register name, "GPIO1_DATAOUT"
     * @return its 32 bits
     * @throws IllegalArgumentException for an unknown name
     */
    public static native int peek(String register);

    /**
     * Presets a register, without side effect and untraced.
     *
     * @param register a register name, "GPIO1_OE"
     * @param value its new 32 bits
     * @throws IllegalArgumentException for an unknown name
     */
    public static native void poke(String register, int value);

    /**
     * A 16-bit register's value, without side effect and untraced.
     *
     * @param register a 16-bit register name, "PWMSS0_TBPRD"
     * @return its 16 bits
     * @throws IllegalArgumentException for an unknown name
     */
    public static native int peek16(String register);

    /**
     * Presets a 16-bit register, without side effect and untraced.
     *
     * @param register a 16-bit register name, "PWMSS0_TBPRD"
     * @param value its new value (the low 16 bits)
     * @throws IllegalArgumentException for an unknown name
     */
    public static native void poke16(String register, int value);

    /**
     * What the board's outputs carry now: "PWMSS0 A: 999.98 Hz, 50.0 % high, running".
     *
     * @return one line per output, each ending in a line feed
     */
    public static native String outputs();

    /**
     * What the analog input AINn carries, in device mode: a 12-bit constant.
     * Conversions advance with the sampler's FIFO accesses, not with time,
     * so a run converts the same samples on every machine.
     *
     * @param channel the input, 0 to 7
     * @param value 0 to 4095
     */
    public static native void setAin(int channel, int value);

    /**
     * A waveform on AINn: the k-th sampling of the input since this call
     * reads samples[k % samples.length].
     *
     * @param channel the input, 0 to 7
     * @param samples one or more values, each 0 to 4095
     */
    public static native void setAinWaveform(int channel, int[] samples);

    /** Empties the ADC's two FIFOs: a run that follows starts with the inputs' next samples. */
    public static native void clearAdcFifos();

    /**
     * One period of a sine, for {@link #setAinWaveform(int, int[])}.
     *
     * @param period samples per period
     * @param amplitude the peak's distance from the offset
     * @param offset the middle value
     * @return the samples, rounded, within 0 to 4095
     */
    public static native int[] sineWave(int period, double amplitude, double offset);

    // ---- Values a test asserts -------------------------------------------

    /**
     * Puts the board back as it was made, in place: every register at its
     * start value (then the declared boot configuration, {@link #bootConfig}),
     * input levels low, ADC samples and FIFOs empty, the trace
     * and scripted inputs cleared. The library's mapping stays valid (a
     * program that mapped the board keeps it, and sets up again what it
     * needs); the mode stays, and a waveform file goes on. What
     * {@link SimBoardExtension} does before each test.
     */
    public static native void reset();

    /**
     * The level of a header pin as a probe on it sees it: the output latch of
     * a GPIO output whose pad is in GPIO mode, otherwise what the outside
     * world drives ({@link #setInput}, stimuli) or, while nothing drives it,
     * the pad's pull (low with the pull off: the pin floats).
     *
     * @param headerPin a GPIO pin of the headers, "P8_12"
     * @return true for high
     * @throws IllegalArgumentException for a name that is no GPIO pin of P8 or P9
     */
    public static boolean pinHigh(String headerPin) {
        return (pinState(headerPin) & 1) != 0;
    }

    /**
     * Whether the board drives a header pin: a GPIO output whose pad is in
     * GPIO mode (7). A pin the board does not drive carries the outside
     * world's level.
     *
     * @param headerPin a GPIO pin of the headers, "P8_12"
     * @return true while the board drives it
     * @throws IllegalArgumentException for a name that is no GPIO pin of P8 or P9
     */
    public static boolean pinDriven(String headerPin) {
        return (pinState(headerPin) & 2) != 0;
    }

    private static int pinState(String headerPin) {
        int state = pinLevel(headerPin);
        if (state < 0) {
            throw new IllegalArgumentException("\"" + headerPin + "\" is no GPIO pin of the P8 or P9 header");
        }
        return state;
    }

    private static native int pinLevel(String headerPin);

    /** A pad's pull resistor. */
    public enum Pull {
        /** Pull-down enabled. */
        DOWN,
        /** Pull-up enabled. */
        UP,
        /** No pull (PULLUDEN set). */
        NONE
    }

    /** A header pin's pad in the control module, as the boot configuration left it. */
    public static final class Pad {
        /** The mux mode, 0 to 7 (7: GPIO). */
        public final int mode;
        /** The pull resistor. */
        public final Pull pull;
        /** Whether the receiver is on (RXACTIVE). */
        public final boolean rx;
        /** Whether the slew is slow (SLEWCTRL). */
        public final boolean slow;

        Pad(int mode, Pull pull, boolean rx, boolean slow) {
            this.mode = mode;
            this.pull = pull;
            this.rx = rx;
            this.slow = slow;
        }

        /** @return "mode 7, pull-down, rx" in the words of a boot configuration line */
        @Override
        public String toString() {
            return "mode " + mode + (pull == Pull.DOWN ? ", pull-down" : pull == Pull.UP ? ", pull-up" : ", no-pull")
                    + (rx ? ", rx" : "") + (slow ? ", slow" : "");
        }
    }

    /**
     * A header pin's pad.
     *
     * @param headerPin a header pin with a pad, "P9_14"
     * @return its mode, pull, receiver and slew
     * @throws IllegalArgumentException for a name that is no header pin with a pad
     */
    public static Pad pad(String headerPin) {
        int[] v = padValues(headerPin);
        if (v == null) {
            throw new IllegalArgumentException("\"" + headerPin + "\" is no header pin with a pad");
        }
        return new Pad(v[0], Pull.values()[v[1]], v[2] != 0, v[3] != 0);
    }

    private static native int[] padValues(String headerPin);

    /** What a PWM output does. */
    public enum PwmState {
        /** The module clock (CM_PER) is off. */
        CLOCK_OFF,
        /** The time-base clock (pwmss_ctrl, CLKCONFIG) is off. */
        TIME_BASE_OFF,
        /** Clocked, but set to generate nothing (no period; eCAP in capture mode). */
        OFF,
        /** Configured, its counter frozen or stopped. */
        STOPPED,
        /** Generating. */
        RUNNING
    }

    /** What a PWM output carries now. */
    public static final class Pwm {
        /** What the output does. */
        public final PwmState state;
        /** Its frequency in Hz; 0 while {@link PwmState#OFF} (and below). */
        public final double hz;
        /** Percent of each period the output is high; NaN where the count mode's duty is not modelled (up-down). */
        public final double duty;

        Pwm(PwmState state, double hz, double duty) {
            this.state = state;
            this.hz = hz;
            this.duty = duty;
        }

        /** @return true while {@link #state} is {@link PwmState#RUNNING} */
        public boolean running() {
            return state == PwmState.RUNNING;
        }

        /** @return "RUNNING 999.98 Hz 50.0 %" */
        @Override
        public String toString() {
            return String.format(java.util.Locale.ROOT, "%s %.2f Hz %.1f %%", state, hz, duty);
        }
    }

    /**
     * What a PWM output carries, by its name in the waveform file.
     *
     * @param name "EHRPWM0A" to "EHRPWM2B" (ePWM A and B of PWMSS0-2), or
     *     "ECAP0" to "ECAP2" (the APWM output of eCAP0-2)
     * @return its state, frequency and duty
     * @throws IllegalArgumentException for a name no block shows
     */
    public static Pwm pwm(String name) {
        double[] v = pwmValues(name);  // throws for a name no block shows, naming those they do
        return new Pwm(PwmState.values()[(int) v[0]], v[1], v[2]);
    }

    private static native double[] pwmValues(String name);

    /**
     * The level on an analog input, in volts: its 12-bit code (what its next
     * sampling reads) over 4095 of the 1.8 V full scale.
     *
     * @param channel the input, 0 to 7
     * @return volts, 0 to 1.8
     * @throws IllegalArgumentException for a channel outside 0 to 7
     */
    public static double ainVolts(int channel) {
        return ainValues(channel)[1];
    }

    /**
     * The 12-bit code an analog input's next sampling reads.
     *
     * @param channel the input, 0 to 7
     * @return 0 to 4095
     * @throws IllegalArgumentException for a channel outside 0 to 7
     */
    public static int ainCode(int channel) {
        return (int) ainValues(channel)[0];
    }

    private static double[] ainValues(int channel) {
        double[] v = ainLevel(channel);
        if (v == null) {
            throw new IllegalArgumentException("AIN" + channel + " is no analog input: AIN0 to AIN7");
        }
        return v;
    }

    private static native double[] ainLevel(int channel);

    /**
     * The register accesses since the board was made or the last
     * {@link #clearTrace()}, one line each in the order they happened:
     * "W32 GPIO1_SETDATAOUT 0x00001000" (W write or R read, the width in bits,
     * the register, the value stored or read; "W16 PWMSS0_TBPRD 0xc350" for a
     * halfword). Empty in memory mode.
     *
     * @return the lines, each ending in a line feed
     */
    public static native String trace();

    /**
     * The trace in words, one event per line: "P8_12 (GPIO1_12) -> output",
     * "P8_12 (GPIO1_12) -> high", "GPIO1 module clock on". Reads are not listed.
     *
     * @return the lines, separated by line feeds
     */
    public static native String activity();

    /** Empties the trace, so that {@link #trace()} and {@link #activity()} show only what follows. */
    public static native void clearTrace();

    /** Remembers every register's value, for {@link #changes()}. Internal. */
    public static native void snapshot();

    /**
     * Internal: registers changed since {@link #snapshot()}.
     *
     * @return "GPIO1_OE 0xffffffff -> 0xffffefff" lines
     */
    public static native String changes();

    /**
     * Internal: windows or stores outside the blocks the library may use.
     *
     * @return one line each; empty when clean
     */
    public static native String strays();

    /**
     * Internal: the descriptor number a {@link FileDescriptor} holds (its
     * private field "fd").
     *
     * @param descriptor a descriptor the code under test returned
     * @return its number
     */
    public static native int descriptorNumber(FileDescriptor descriptor);

    /**
     * Internal: a pseudo-terminal pair: the controlling side stays with the
     * test, the terminal side is a tty path ("/dev/pts/N") that the code under
     * test opens.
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

        /**
         * Writes bytes into the terminal side's input.
         *
         * @param bytes what the terminal side reads next
         * @return the number written, or -1
         */
        public int write(byte... bytes) {
            return ptyWrite(master, bytes);
        }

        /**
         * What the terminal side sent.
         *
         * @param count at most this many bytes
         * @param timeoutMillis how long to wait for each
         * @return the bytes that came
         */
        public byte[] read(int count, int timeoutMillis) {
            return ptyRead(master, count, timeoutMillis);
        }

        /** Closes the controlling side. */
        @Override
        public void close() {
            closeDescriptor(master);
        }
    }

    /**
     * Internal: opens and unlocks a new pseudo-terminal pair.
     *
     * @return the pair; close it when done
     */
    public static Pty openPty() {
        int master = ptyOpen();
        if (master < 0) {
            throw new IllegalStateException("cannot open a pseudo-terminal");
        }
        return new Pty(master, ptyName(master));
    }

    /**
     * Internal: a tty's line settings as tcgetattr reads them.
     *
     * @param fd a descriptor of the tty
     * @return {c_iflag, c_oflag, c_cflag, c_lflag, VMIN, VTIME, output speed
     *     constant, input speed constant}, or null when the descriptor is no tty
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
     *
     * @param path the node's path, "/dev/spidev1.0"
     */
    public static native void addSpidev(String path);

    /**
     * Makes path a simulated I2C bus with a 256-byte EEPROM at 0x50 (erased: all 0xFF).
     *
     * @param path the bus's path, "/dev/i2c-2"
     */
    public static native void addI2cBus(String path);

    /**
     * Forgets the node at path: later opens reach the kernel.
     *
     * @param path a node's path
     */
    public static native void removeNode(String path);

    /**
     * The calls that reached the node since it was made or last cleared, one
     * line each: "SPI_IOC_WR_MODE 0x03", "SPI_IOC_MESSAGE(1) len 2 speed_hz 0
     * delay_usecs 0 bits_per_word 8 tx 01 02 rx 01 02 -> 2", "I2C_SLAVE 0x50",
     * "write 0x50: 00 41 -> 2", "read 0x50: 41 -> 1". Opens and closes are left out.
     *
     * @param path a node's path
     * @return the lines, each ending in a line feed
     */
    public static native String nodeCalls(String path);

    /**
     * Forgets the calls that reached a node so far.
     *
     * @param path a node's path
     */
    public static native void clearNodeCalls(String path);

    /**
     * A spidev node's settings as the driver keeps them.
     *
     * @param path a spidev node's path
     * @return {mode, bits per word, maximum speed in Hz}
     */
    public static native int[] spidevSettings(String path);

    /**
     * The peer's next bytes on MISO, one per byte clocked; then loopback again.
     *
     * @param path a spidev node's path
     * @param bytes what the peer answers
     */
    public static native void spidevAnswer(String path, byte[] bytes);

    /**
     * Mode bits the controller supports; a mode with any other bit is refused with EINVAL.
     * A node starts with the board controller's: CPHA, CPOL and CS_HIGH (0x07).
     *
     * @param path a spidev node's path
     * @param supported the mode bits accepted
     */
    public static native void spidevModeBits(String path, int supported);

    /**
     * What the controller driver supports, for a test that needs more than the board's
     * McSPI driver (mode bits 0x07, 4 to 32 bits per word, a clock of at least 1464 Hz).
     * A mode with another bit and a word size outside the range are refused with EINVAL;
     * a clock below the lowest is taken as the device's speed and fails each transfer at it.
     *
     * @param path a spidev node's path
     * @param modeBits the mode bits accepted
     * @param minBits the smallest word size
     * @param maxBits the largest word size (at most 32)
     * @param minHz the lowest clock of a transfer
     */
    public static native void spidevLimits(String path, int modeBits, int minBits, int maxBits, int minHz);

    /**
     * The 256 bytes of the bus's EEPROM at 0x50.
     *
     * @param path an I2C bus node's path
     * @return the EEPROM's bytes
     */
    public static native byte[] i2cEeprom(String path);

    /**
     * Presets EEPROM bytes from offset, without a bus transaction.
     *
     * @param path an I2C bus node's path
     * @param offset the first byte's address in the EEPROM
     * @param bytes the bytes to store
     */
    public static native void i2cSetEeprom(String path, int offset, byte[] bytes);

    /**
     * The EEPROM's address pointer.
     *
     * @param path an I2C bus node's path
     * @return the address the next read or write starts at
     */
    public static native int i2cEepromPointer(String path);

    /**
     * A kernel driver holds address on the bus: selecting it fails with EBUSY.
     *
     * @param path an I2C bus node's path
     * @param address the 7-bit slave address
     */
    public static native void i2cClaim(String path, int address);

    private static native boolean beginCapture();

    private static native byte[][] endCapture();

    /** What a piece of code returned and printed on the process's standard output and error. */
    public static final class Output<T> {
        /** What the body returned (null for a Runnable). */
        public final T result;
        /** The bytes written on standard output meanwhile, one char per byte. */
        public final String stdout;
        /** The bytes written on standard error meanwhile, one char per byte. */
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
     *
     * @param body the code whose output to collect
     * @param <T> what body returns
     * @return the result and the output
     * @throws IllegalStateException when the descriptors cannot be redirected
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

    /**
     * {@link #capture(Supplier)} for code that returns nothing.
     *
     * @param body the code whose output to collect
     * @return the output
     */
    public static synchronized Output<Void> capture(Runnable body) {
        return capture(() -> {
            body.run();
            return null;
        });
    }
}
