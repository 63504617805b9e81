package io.brackenfold.larkspur.bench;

import io.brackenfold.larkspur.linux.jni.NativeSerial;
import io.brackenfold.larkspur.sim.SimBoard;
import java.nio.ByteBuffer;
import java.util.Arrays;

/**
 * Throughput of {@code NativeSerial.serialWriteBuffer} and
 * {@code serialReadBuffer} through a pseudo-terminal pair, beside a plain
 * write or read of the same chunk from a native of the same shape
 * ({@link BareSerial}), in one JVM.
 *
 * <pre>SerialBench [CHUNKS_PER_ROUND [ROUNDS [CHUNK_BYTES]]]</pre>
 *
 * Each chunk goes once through the library's native and once through the
 * plain call, in turns, each way; the controlling side takes or gives it
 * whole, outside the timed call (a read is timed once the whole chunk waits).
 * Figures are medians over the rounds after warm-up; the ratio and the added
 * nanoseconds are medians of the per-round values.
 */
public final class SerialBench {
    private static final int WARMUP_ROUNDS = 3;

    private SerialBench() {
    }

    private static int fd;
    private static int master;
    private static int chunk;
    private static ByteBuffer tx;
    private static ByteBuffer rx;

    /** Nanoseconds of one serialWriteBuffer (library) or plain write of the chunk; the far end then takes it. */
    private static long timedWrite(boolean library) {
        final long start = System.nanoTime();
        final int n = library ? NativeSerial.serialWriteBuffer(fd, tx) : BareSerial.write(fd, tx, chunk);
        final long elapsed = System.nanoTime() - start;
        if (n != chunk || !BareSerial.drain(master, chunk)) {
            refuse("a write moved " + n + " of " + chunk + " bytes");
        }
        return elapsed;
    }

    /**
     * Nanoseconds of one serialReadBuffer (library) or plain read of the chunk,
     * once the whole chunk waits in the tty's input queue.
     */
    private static long timedRead(boolean library) {
        if (!BareSerial.fill(master, tx, chunk)) {
            refuse("the far end took no bytes");
        }
        if (!BareSerial.awaitInput(fd, chunk)) {
            refuse("the chunk never arrived");
        }
        final long start = System.nanoTime();
        final int n = library ? NativeSerial.serialReadBuffer(fd, rx, chunk) : BareSerial.read(fd, rx, chunk);
        final long elapsed = System.nanoTime() - start;
        if (n != chunk) {
            refuse("a read moved " + n + " of " + chunk + " bytes");
        }
        return elapsed;
    }

    private static double median(double[] values) {
        final double[] sorted = values.clone();
        Arrays.sort(sorted);
        final int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    private static void refuse(String why) {
        System.err.println("SerialBench: " + why);
        System.exit(2);
    }

    public static void main(String[] args) {
        final int chunks = args.length > 0 ? Integer.parseInt(args[0]) : 2000;
        final int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 15;
        chunk = args.length > 2 ? Integer.parseInt(args[2]) : 1024;

        final SimBoard.Pty pty = SimBoard.openPty();
        master = pty.master;
        // Raw, blocking reads (VMIN 1), no time-out: every read returns at least one byte.
        fd = NativeSerial.serialOpen(pty.path, 230400, 0, true, 0, 8, 1);
        if (fd < 0) {
            refuse("cannot open " + pty.path);
        }
        // The chunk without a zero byte, then the zero that ends serialWriteBuffer's string.
        tx = ByteBuffer.allocateDirect(chunk + 1);
        for (int i = 0; i < chunk; i++) {
            tx.put(i, (byte) ('A' + i % 26));
        }
        rx = ByteBuffer.allocateDirect(chunk);

        // Chunk by chunk the library's call and the plain one take turns, and
        // which goes first alternates, so a change of load hits both alike.
        // Only the call itself is timed: one system call each.
        final String[] names = {"serialWriteBuffer", "serialReadBuffer"};
        final String[] plain = {"write", "read"};
        final double[][] lib = new double[2][rounds];
        final double[][] bare = new double[2][rounds];
        for (int round = -WARMUP_ROUNDS; round < rounds; round++) {
            final long[] libNs = new long[2];
            final long[] bareNs = new long[2];
            for (int i = 0; i < chunks; i++) {
                final boolean libraryFirst = (i & 1) == 0;
                for (int g = 0; g < 2; g++) {
                    for (int turn = 0; turn < 2; turn++) {
                        final boolean library = (turn == 0) == libraryFirst;
                        final long ns = g == 0 ? timedWrite(library) : timedRead(library);
                        if (library) {
                            libNs[g] += ns;
                        } else {
                            bareNs[g] += ns;
                        }
                    }
                }
            }
            if (round >= 0) {
                for (int g = 0; g < 2; g++) {
                    lib[g][round] = (double) libNs[g] / chunks;
                    bare[g][round] = (double) bareNs[g] / chunks;
                }
            }
        }
        for (int g = 0; g < 2; g++) {
            final double[] ratio = new double[rounds];
            final double[] added = new double[rounds];
            for (int round = 0; round < rounds; round++) {
                ratio[round] = lib[g][round] / bare[g][round];
                added[round] = lib[g][round] - bare[g][round];
            }
            final double l = median(lib[g]);
            final double b = median(bare[g]);
            System.out.printf("%-17s %7.1f MB/s %8.0f ns/call  (plain %-5s %7.1f MB/s %8.0f ns/call)  "
                    + "%.3fx the plain call, %+.0f ns%n",
                names[g], chunk * 1e3 / l, l, plain[g], chunk * 1e3 / b, b, median(ratio), median(added));
        }
        System.out.printf("(%d rounds of %d chunks of %d bytes each way through a pty after %d warm-up rounds;"
            + " medians over the rounds)%n",
            rounds, chunks, chunk, WARMUP_ROUNDS);
        NativeSerial.serialClose(fd);
        pty.close();
    }
}
