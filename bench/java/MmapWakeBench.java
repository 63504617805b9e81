package io.brackenfold.larkspur.bench;

import io.brackenfold.larkspur.linux.jni.NativeEpoll;
import io.brackenfold.larkspur.linux.jni.NativeMmap;
import io.brackenfold.larkspur.linux.jni.NativePollResult;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * In one JVM:
 * <ul>
 * <li>{@code NativeMmap.getIntValueAt} and {@code setIntValueAt} on a mapped
 * file page against static natives of the same signatures that do nothing
 * ({@link EmptyNative}) or only the access, unchecked ({@link BareNative});
 * <li>the wake-up latency of {@code NativeEpoll.stopWait}: from just before
 * the call on one thread to the return of {@code waitForInterrupt} on the
 * other, against the plain C wake-up through a pipe and epoll
 * ({@link PipeWake}), timed the same way;
 * <li>a ping-pong between two threads, each {@code stopWait}ing the other's
 * set and then waiting on its own, against the same ping-pong in C over two
 * persistent pipes in two epoll sets ({@link PipeWake#pingPong}): time per
 * round trip.
 * </ul>
 *
 * <pre>MmapWakeBench [CALLS_PER_ROUND [ROUNDS [WAKE_UPS_PER_ROUND [ROUND_TRIPS_PER_ROUND]]]]</pre>
 *
 * Times are medians over the rounds; each ratio is the median of the
 * per-round ratios (a measurement and its baseline run back to back).
 */
public final class MmapWakeBench {
    private static final int WARMUP_ROUNDS = 3;
    private static final int GAP_MICROS = 200;   // between wake-ups, the waiter back in its wait
    private static final int O_RDWR = 2;
    private static final int PROT_READ_WRITE = 3;
    private static final int MAP_SHARED = 1;

    private static volatile int sink;

    private MmapWakeBench() {
    }

    private interface Loop {
        long run(long address, int calls);
    }

    private static long getInt(long address, int calls) {
        int sum = 0;
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            sum += NativeMmap.getIntValueAt(address);
        }
        final long elapsed = System.nanoTime() - start;
        sink = sum;
        return elapsed;
    }

    private static long emptyGetInt(long address, int calls) {
        int sum = 0;
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            sum += EmptyNative.getInt(address);
        }
        final long elapsed = System.nanoTime() - start;
        sink = sum;
        return elapsed;
    }

    private static long bareGetInt(long address, int calls) {
        int sum = 0;
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            sum += BareNative.load(address);
        }
        final long elapsed = System.nanoTime() - start;
        sink = sum;
        return elapsed;
    }

    private static long setInt(long address, int calls) {
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            NativeMmap.setIntValueAt(address, i);
        }
        return System.nanoTime() - start;
    }

    private static long emptySetInt(long address, int calls) {
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            EmptyNative.setInt(address, i);
        }
        return System.nanoTime() - start;
    }

    private static long bareSetInt(long address, int calls) {
        final long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            BareNative.store(address, i);
        }
        return System.nanoTime() - start;
    }

    private static void refuse(String why) {
        System.err.println("MmapWakeBench: " + why);
        System.exit(2);
    }

    /** The waiting side of the NativeEpoll wake-up: returns of waitForInterrupt, timed. */
    private static final class Waiter extends Thread {
        private final int ep;
        private final long[] woken;
        volatile int done;

        Waiter(int ep, int rounds) {
            super("wake-up waiter");
            this.ep = ep;
            this.woken = new long[rounds];
            setDaemon(true);
        }

        @Override
        public void run() {
            for (int i = 0; i < woken.length; i++) {
                final NativePollResult[] r = NativeEpoll.waitForInterrupt(ep);
                woken[i] = System.nanoTime();
                if (r == null || r.length != 1 || r[0].getData().length != 1) {
                    return;
                }
                done = i + 1;
            }
        }
    }

    /** Nanoseconds from stopWait to the waiter's return, per wake-up. */
    private static long[] nativeEpollWakeUps(int rounds) throws InterruptedException {
        final int ep = NativeEpoll.epollCreate();
        final Waiter waiter = new Waiter(ep, rounds);
        final long[] sent = new long[rounds];
        waiter.start();
        for (int i = 0; i < rounds; i++) {
            while (waiter.done < i) {
                Thread.onSpinWait();
            }
            pauseMicros(GAP_MICROS);
            sent[i] = System.nanoTime();
            if (NativeEpoll.stopWait(ep) != 1) {
                refuse("stopWait failed");
            }
        }
        waiter.join();
        NativeEpoll.shutdown(ep);
        if (waiter.done != rounds) {
            refuse("the waiter missed a wake-up");
        }
        final long[] latency = new long[rounds];
        for (int i = 0; i < rounds; i++) {
            latency[i] = waiter.woken[i] - sent[i];
        }
        return latency;
    }

    /** The answering side of the ping-pong: each wake-up on its own set is answered on the other. */
    private static final class Answerer extends Thread {
        private final int own;
        private final int other;
        private final int rounds;
        volatile boolean failed;

        Answerer(int own, int other, int rounds) {
            super("ping-pong answerer");
            this.own = own;
            this.other = other;
            this.rounds = rounds;
            setDaemon(true);
        }

        @Override
        public void run() {
            for (int i = 0; i < rounds; i++) {
                if (!isWakeUp(NativeEpoll.waitForInterrupt(own)) || NativeEpoll.stopWait(other) != 1) {
                    failed = true;
                    return;
                }
            }
        }
    }

    private static boolean isWakeUp(NativePollResult[] r) {
        return r != null && r.length == 1 && r[0].getData().length == 1 && r[0].getData()[0] == 't';
    }

    /** Nanoseconds per round trip of the NativeEpoll ping-pong. */
    private static double nativeEpollPingPong(int rounds) throws InterruptedException {
        final int mine = NativeEpoll.epollCreate();
        final int theirs = NativeEpoll.epollCreate();
        final Answerer answerer = new Answerer(theirs, mine, rounds);
        answerer.start();
        final long start = System.nanoTime();
        for (int i = 0; i < rounds; i++) {
            if (NativeEpoll.stopWait(theirs) != 1 || !isWakeUp(NativeEpoll.waitForInterrupt(mine))) {
                refuse("the ping-pong lost a wake-up");
            }
        }
        final long elapsed = System.nanoTime() - start;
        answerer.join();
        NativeEpoll.shutdown(mine);
        NativeEpoll.shutdown(theirs);
        if (answerer.failed) {
            refuse("the ping-pong's answerer lost a wake-up");
        }
        return (double) elapsed / rounds;
    }

    private static void pauseMicros(int micros) {
        final long until = System.nanoTime() + micros * 1000L;
        while (System.nanoTime() < until) {
            Thread.onSpinWait();
        }
    }

    public static void main(String[] args) throws IOException, InterruptedException {
        final int calls = args.length > 0 ? Integer.parseInt(args[0]) : 2_000_000;
        final int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 15;
        final int wakeUps = args.length > 2 ? Integer.parseInt(args[2]) : 500;
        final int roundTrips = args.length > 3 ? Integer.parseInt(args[3]) : 20_000;

        final Path file = Files.createTempFile("larkspur-bench", ".page");
        Files.write(file, new byte[4096]);
        final int fd = NativeTools.open(file.toString(), O_RDWR);
        final long page = NativeMmap.createMap(0, 4096, PROT_READ_WRITE, MAP_SHARED, fd, 0);
        if (fd < 0 || page == -1) {
            refuse("cannot map a page of " + file);
        }
        final long address = page + 64;

        final String[] names = {"getIntValueAt", "setIntValueAt"};
        final Loop[] loops = {MmapWakeBench::getInt, MmapWakeBench::emptyGetInt, MmapWakeBench::bareGetInt,
            MmapWakeBench::setInt, MmapWakeBench::emptySetInt, MmapWakeBench::bareSetInt};
        final double[][] nsPerCall = new double[loops.length][rounds];
        for (int round = -WARMUP_ROUNDS; round < rounds; round++) {
            for (int k = 0; k < loops.length; k++) {
                final long elapsed = loops[k].run(address, calls);
                if (round >= 0) {
                    nsPerCall[k][round] = (double) elapsed / calls;
                }
            }
        }
        for (int g = 0; g < names.length; g++) {
            final int k = 3 * g;
            final double[] toEmpty = new double[rounds];
            final double[] check = new double[rounds];
            for (int round = 0; round < rounds; round++) {
                toEmpty[round] = nsPerCall[k][round] / nsPerCall[k + 1][round];
                check[round] = nsPerCall[k][round] - nsPerCall[k + 2][round];
            }
            System.out.printf("%-14s %6.2f ns  (empty native %.2f ns, unchecked access %.2f ns)  "
                    + "%.2fx empty native (target <= 1.25)  address check %+.2f ns%n",
                names[g], Medians.of(nsPerCall[k]), Medians.of(nsPerCall[k + 1]), Medians.of(nsPerCall[k + 2]),
                Medians.of(toEmpty), Medians.of(check));
        }
        System.out.printf("(%d rounds of %d calls after %d warm-up rounds; medians)%n", rounds, calls, WARMUP_ROUNDS);

        final double[] javaWake = new double[rounds];
        final double[] plainWake = new double[rounds];
        final double[] ratio = new double[rounds];
        for (int round = -1; round < rounds; round++) {
            final double j = Medians.of(nativeEpollWakeUps(wakeUps));
            final long[] c = PipeWake.wakeUps(wakeUps, GAP_MICROS);
            if (c == null) {
                refuse("the plain pipe-and-epoll wake-up failed");
            }
            if (round >= 0) {
                javaWake[round] = j;
                plainWake[round] = Medians.of(c);
                ratio[round] = j / plainWake[round];
            }
        }
        System.out.printf("stopWait -> waitForInterrupt %.1f us  (plain C pipe + epoll wake-up %.1f us)  "
                + "%.2fx plain (target <= 2)%n", Medians.of(javaWake) / 1000, Medians.of(plainWake) / 1000, Medians.of(ratio));
        System.out.printf("(%d rounds of %d wake-ups, %d us apart, after a warm-up round; medians)%n", rounds,
            wakeUps, GAP_MICROS);

        final double[] javaTrip = new double[rounds];
        final double[] plainTrip = new double[rounds];
        final double[] tripRatio = new double[rounds];
        for (int round = -1; round < rounds; round++) {
            final double j = nativeEpollPingPong(roundTrips);
            final long c = PipeWake.pingPong(roundTrips);
            if (c < 0) {
                refuse("the plain pipe-and-epoll ping-pong failed");
            }
            if (round >= 0) {
                javaTrip[round] = j;
                plainTrip[round] = (double) c / roundTrips;
                tripRatio[round] = j / plainTrip[round];
            }
        }
        System.out.printf("ping-pong stopWait/waitForInterrupt %.1f us per round trip  (plain C over two pipes "
                + "and two epoll sets %.1f us)  %.2fx plain (target <= 1.5)%n", Medians.of(javaTrip) / 1000,
            Medians.of(plainTrip) / 1000, Medians.of(tripRatio));
        System.out.printf("(%d rounds of %d round trips after a warm-up round; medians)%n", rounds, roundTrips);

        NativeMmap.deleteMap(page, 4096);
        NativeTools.close(fd);
        Files.delete(file);
    }
}
