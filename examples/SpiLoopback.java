import io.brackenfold.larkspur.linux.jni.NativeSpi;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;

/**
 * An SPI loopback check: bytes sent on MOSI come back on MISO.
 *
 * <pre>
 * java SpiLoopback [/dev/spidev1.0]
 *     on a BeagleBone Black with SPI1 enabled and P9_29 (D0) wired to P9_30 (D1)
 * larkspur-sim --spidev /dev/spidev1.0 java SpiLoopback
 *     on the simulated board, whose spidev node loops back
 * </pre>
 */
public final class SpiLoopback {
    private static final int MODE = 0;          // CPOL 0, CPHA 0
    private static final int SPEED = 1000000;   // 1 MHz
    private static final int BITS = 8;

    private SpiLoopback() {
    }

    public static void main(String[] args) {
        String path = args.length > 0 ? args[0] : "/dev/spidev1.0";
        int fd = NativeSpi.spiOpen(path, MODE, SPEED, BITS, false);
        if (fd < 0) {
            System.err.println("SpiLoopback: cannot open " + path);
            System.exit(1);
        }
        byte[] message = "larkspur loopback".getBytes(StandardCharsets.US_ASCII);
        ByteBuffer tx = ByteBuffer.allocateDirect(message.length);
        ByteBuffer rx = ByteBuffer.allocateDirect(message.length);
        tx.put(0, message);

        // Full duplex: one transfer sends tx and fills rx. Timing words 0, 0:
        // the clock set above, no delay after the transfer.
        int n = NativeSpi.spiTransfer(fd, tx, rx, message.length, 0, 0, BITS);
        byte[] back = new byte[message.length];
        rx.get(0, back);
        System.out.println("SpiLoopback: sent \"" + new String(message, StandardCharsets.US_ASCII) + "\", "
                + n + " bytes moved, received \"" + new String(back, StandardCharsets.US_ASCII) + "\"");

        // The same buffer both ways: what comes back overwrites what went out.
        int again = NativeSpi.spiTransfer(fd, rx, rx, message.length, 0, 0, BITS);
        rx.get(0, back);
        boolean same = n == message.length && again == message.length
                && new String(back, StandardCharsets.US_ASCII).equals("larkspur loopback");
        NativeSpi.spiClose(fd);
        if (!same) {
            System.err.println("SpiLoopback: the loop is open (is MOSI wired to MISO?)");
            System.exit(1);
        }
        System.out.println("SpiLoopback: loop closed");
    }
}
