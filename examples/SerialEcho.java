import io.brackenfold.larkspur.linux.jni.NativeSerial;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A serial echo: every line that arrives on a port goes back out, until the
 * line "bye".
 *
 * <pre>
 * java SerialEcho /dev/ttyS4      on a BeagleBone Black (UART4: P9_11 RX, P9_13 TX),
 *                                 with a terminal at 115200 8N1 on the other end
 * larkspur-sim java SerialEcho    on the simulated board: a pseudo-terminal pair
 *                                 stands in for the cable and the terminal
 * </pre>
 */
public final class SerialEcho {
    private static final int SPEED = 115200;

    private SerialEcho() {
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 1) {
            System.exit(echo(args[0], () -> { }));
        }
        // No port named: the simulator's terminal drives a pseudo-terminal.
        System.exit(SimulatedTerminal.run());
    }

    /** Echoes lines on the port at path; 0 after "bye", 1 when the port fails. */
    static int echo(String path, Runnable ready) {
        // Blocking reads with a 1 s gap limit between bytes, 8 data bits, no parity, 1 stop bit.
        int fd = NativeSerial.serialOpen(path, SPEED, 0, true, 10, 8, 1);
        if (fd < 0) {
            System.err.println("SerialEcho: cannot open " + path);
            return 1;
        }
        ready.run();
        ByteBuffer in = ByteBuffer.allocateDirect(256);
        ByteBuffer out = ByteBuffer.allocateDirect(in.capacity() + 1);   // room for the terminating zero
        StringBuilder line = new StringBuilder();
        try {
            for (;;) {
                int n = NativeSerial.serialReadBuffer(fd, in, in.capacity());
                if (n < 0) {
                    System.err.println("SerialEcho: read failed on " + path);
                    return 1;
                }
                // The write stops at a zero byte, so the bytes go out with one after them.
                out.clear();
                for (int i = 0; i < n; ++i) {
                    out.put(in.get(i));
                }
                out.put((byte) 0);
                if (n > 0 && NativeSerial.serialWriteBuffer(fd, out) != n) {
                    System.err.println("SerialEcho: write failed on " + path);
                    return 1;
                }
                for (int i = 0; i < n; ++i) {
                    char c = (char) (in.get(i) & 0xff);
                    if (c == '\n') {
                        System.out.println("SerialEcho: echoed \"" + line + "\"");
                        if (line.toString().equals("bye")) {
                            return 0;
                        }
                        line.setLength(0);
                    } else {
                        line.append(c);
                    }
                }
            }
        } finally {
            NativeSerial.serialClose(fd);
        }
    }

    /** The far end on the simulated board: types lines into a pseudo-terminal and checks their echo. */
    private static final class SimulatedTerminal {
        static int run() throws Exception {
            if (!io.brackenfold.larkspur.sim.SimBoard.answering()) {
                System.err.println("usage: SerialEcho TTY (or run me with larkspur-sim)");
                return 2;
            }
            try (io.brackenfold.larkspur.sim.SimBoard.Pty pty = io.brackenfold.larkspur.sim.SimBoard.openPty()) {
                final int[] result = {1};
                CountDownLatch open = new CountDownLatch(1);
                Thread port = new Thread(() -> result[0] = echo(pty.path, open::countDown), "serial-echo");
                port.start();
                // Typing starts once the port is open and in raw mode.
                if (!open.await(10, TimeUnit.SECONDS)) {
                    System.err.println("SerialEcho: the port did not open");
                    return 1;
                }
                for (String text : new String[] {"hello larkspur", "AT", "bye"}) {
                    byte[] typed = (text + "\n").getBytes(StandardCharsets.US_ASCII);
                    pty.write(typed);
                    String back = new String(pty.read(typed.length, 2000), StandardCharsets.US_ASCII);
                    if (!back.equals(text + "\n")) {
                        System.err.println("SerialEcho: sent \"" + text + "\", the echo was \"" + back + "\"");
                        return 1;
                    }
                }
                port.join(5000);
                return port.isAlive() ? 1 : result[0];
            }
        }
    }
}
