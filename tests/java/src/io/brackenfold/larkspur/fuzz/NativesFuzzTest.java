package io.brackenfold.larkspur.fuzz;

import static org.junit.jupiter.api.Assertions.assertEquals;

import io.brackenfold.larkspur.beagleboneblack.jni.NativeAdc;
import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;
import io.brackenfold.larkspur.linux.jni.NativeEpoll;
import io.brackenfold.larkspur.linux.jni.NativeI2c;
import io.brackenfold.larkspur.linux.jni.NativeMmap;
import io.brackenfold.larkspur.linux.jni.NativeSerial;
import io.brackenfold.larkspur.linux.jni.NativeSpi;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import io.brackenfold.larkspur.testing.Posix;
import io.brackenfold.larkspur.testing.Scratch;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Every native of the nine classes called with random and extreme arguments
 * (nulls, heap, direct and read-only buffers, lengths beyond a buffer,
 * negative and huge ints, NaN and infinite floats, long and non-ASCII
 * strings), before and after the board is set up, from one thread. The JVM
 * must survive and the simulator see nothing outside the library's windows.
 *
 * <p>The harness keeps the caller's side: the descriptors that natives close,
 * map or wait on are only ones it opened, O_CREAT and O_TRUNC only under its
 * scratch directory, MAP_FIXED only over its own mappings, deleteMap only of
 * them; a read that waits for a byte gets one first, a wait a stopWait.
 *
 * <p>A fresh JVM (the board maps once per process). The seed
 * (larkspur.fuzz.seed), the number of calls (larkspur.fuzz.calls) or a time
 * (larkspur.fuzz.seconds) come from system properties; scripts/fuzz.sh sets
 * the time.
 */
@Tag("process:fuzz")
class NativesFuzzTest {
    private static final int O_CREAT = 0x40;
    private static final int O_TRUNC = 0x200;
    private static final int EPOLLIN = 1;

    private final long seed = Long.getLong("larkspur.fuzz.seed", 17L);
    private final Random random = new Random(seed);
    private final List<Integer> descriptors = new ArrayList<>();   // the harness's, open
    private final List<Integer> epollSets = new ArrayList<>();
    private final List<long[]> mappings = new ArrayList<>();       // {address, length, writable}
    private final List<ByteBuffer> adcBuffers = new ArrayList<>(); // kept reachable while configured
    private int pwmModule = -1;
    private Scratch scratch;
    private SimBoard.Pty pty;
    private int ptyLine = -1;
    private long calls;
    private long unbound;
    private boolean setUp;

    @Test
    void nativesSurviveRandomArguments() {
        Board.requireSimulator();
        int perPhase = Integer.getInteger("larkspur.fuzz.calls", 1500);
        long seconds = Long.getLong("larkspur.fuzz.seconds", 0L);
        try (Scratch s = new Scratch(); SimBoard.Pty p = SimBoard.openPty()) {
            scratch = s;
            pty = p;
            // The tty raw from the start, so no read waits for an end of line.
            ptyLine = NativeSerial.serialOpen(pty.path, 115200);
            scratch.path("file");
            NativeTools.close(NativeTools.open(scratch.path("file").toString(), Posix.O_RDWR | O_CREAT));
            run(perPhase, seconds / 2);       // before setup
            // The kernel's PWM driver keeps the time bases on while channels are enabled.
            SimBoard.bootConfig("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
            setUp = true;
            NativeGpio.setup();
            NativePwm.setup();
            callAdc(() -> NativeAdc.setup());
            run(perPhase, seconds - seconds / 2);
            cleanUp();
        }
        System.out.println("fuzz: " + calls + " calls with seed " + seed + ", " + unbound + " of natives not bound");
        assertEquals("", SimBoard.strays());
    }

    private void run(int count, long seconds) {
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        for (int i = 0; seconds > 0 ? System.nanoTime() < end : i < count; ++i) {
            step();
            calls++;
        }
    }

    // ---- arguments -----------------------------------------------------

    private int anyInt() {
        switch (random.nextInt(4)) {
            case 0: {
                int[] edges = {0, 1, -1, 2, 7, 8, 9, 12, 15, 46, 47, 255, 256, 65535, 65536,
                    Integer.MAX_VALUE, Integer.MIN_VALUE};
                return edges[random.nextInt(edges.length)];
            }
            case 1:
                return random.nextInt(52) - 2;
            default:
                return random.nextInt();
        }
    }

    private float anyFloat() {
        float[] edges = {Float.NaN, Float.POSITIVE_INFINITY, Float.NEGATIVE_INFINITY, 0f, -0f, 50f, 100f,
            100.0001f, 0.8515f, 0.85f, 1000f, 20000f, 1e8f, Float.MAX_VALUE, Float.MIN_VALUE, -1f};
        return random.nextBoolean() ? edges[random.nextInt(edges.length)]
                : Float.intBitsToFloat(random.nextInt());
    }

    private String anyString() {
        switch (random.nextInt(6)) {
            case 0:
                return null;
            case 1:
                return "é€😀/\u0000x".repeat(random.nextInt(100));
            case 2:
                return "p".repeat(random.nextInt(600));
            default: {
                StringBuilder b = new StringBuilder();
                int n = random.nextInt(40);
                for (int i = 0; i < n; ++i) {
                    b.append((char) (random.nextBoolean() ? 32 + random.nextInt(95) : random.nextInt(0x10000)));
                }
                return b.toString();
            }
        }
    }

    /** A path the natives may open: the pty, scratch files, missing or odd names (never creating). */
    private String openablePath() {
        switch (random.nextInt(5)) {
            case 0:
            case 1:
                return pty.path;
            case 2:
                return scratch.path("file").toString();
            case 3:
                return "/nonexistent-larkspur/" + anyString();
            default: {
                // Relative and odd names resolve below the scratch directory.
                String name = anyString();
                return name == null ? null : scratch.root() + "/" + name;
            }
        }
    }

    /** A path under the scratch directory, where a file may be made. */
    private String scratchPath() {
        // Non-ASCII within the BMP: its modified UTF-8 is its UTF-8, so the
        // scratch directory finds the file by the same name.
        String name = random.nextBoolean() ? "made" + random.nextInt(4) : "é€ü".repeat(1 + random.nextInt(3));
        return scratch.path(name).toString();
    }

    private ByteBuffer anyBuffer() {
        int size = random.nextInt(5) == 0 ? 0 : random.nextInt(300);
        switch (random.nextInt(5)) {
            case 0:
                return null;
            case 1:
                return ByteBuffer.allocate(size);
            case 2:
                return ByteBuffer.allocateDirect(size).asReadOnlyBuffer();
            default: {
                ByteBuffer b = ByteBuffer.allocateDirect(size);
                for (int i = 0; i < size; ++i) {
                    b.put(i, (byte) (random.nextInt(4) == 0 ? 0 : 'a' + random.nextInt(26)));
                }
                if (random.nextBoolean()) {
                    b.position(random.nextInt(size + 1));
                }
                return b;
            }
        }
    }

    /** A length for a buffer: within it, beyond its capacity, negative or huge. */
    private int lengthFor(ByteBuffer b) {
        int capacity = b == null ? 0 : b.capacity();
        switch (random.nextInt(5)) {
            case 0:
                return capacity + 1 + random.nextInt(100);
            case 1:
                return random.nextBoolean() ? -1 - random.nextInt(100) : Integer.MIN_VALUE;
            case 2:
                return Integer.MAX_VALUE;
            default:
                return random.nextInt(capacity + 1);
        }
    }

    /** One of the harness's descriptors, or a number the process does not have open. */
    private int anyDescriptor() {
        if (!descriptors.isEmpty() && random.nextInt(4) != 0) {
            return descriptors.get(random.nextInt(descriptors.size()));
        }
        int[] never = {-1, Integer.MIN_VALUE, Integer.MAX_VALUE, 1_000_000};
        return never[random.nextInt(never.length)];
    }

    private void keep(int fd) {
        if (fd >= 0 && descriptors.size() >= 48) {
            NativeTools.close(fd);
        } else if (fd >= 0) {
            descriptors.add(fd);
        }
    }

    /** Closes one of the harness's descriptors (through the native under test). */
    private void closeOne(java.util.function.IntUnaryOperator close) {
        if (descriptors.isEmpty()) {
            close.applyAsInt(-1);
            return;
        }
        close.applyAsInt(descriptors.remove(random.nextInt(descriptors.size())));
    }

    /** Before a read that may wait: a byte on its way from the other end of the pty. */
    private void feed() {
        pty.write((byte) 'x');
    }

    /** What the natives wrote towards the other end: taken, so the tty never fills. */
    private void drain() {
        pty.read(65536, 0);
    }

    private long anyAddress() {
        if (!mappings.isEmpty() && random.nextInt(3) != 0) {
            long[] m = mappings.get(random.nextInt(mappings.size()));
            long[] near = {0, 1, m[1] - 8, m[1] - 4, m[1] - 2, m[1] - 1, m[1], m[1] + 4, -1, -8};
            return m[0] + near[random.nextInt(near.length)];
        }
        long[] edges = {0, 1, -1, 4096, 0x1000_0000L, 0x44E0_7000L, Long.MAX_VALUE, Long.MIN_VALUE,
            0xFFFF_FFFFL, 0x8000_0000L};
        return random.nextBoolean() ? edges[random.nextInt(edges.length)] : random.nextLong();
    }

    // ---- calls -----------------------------------------------------------

    private void step() {
        switch (random.nextInt(21)) {
            case 0:
                gpio();
                break;
            case 1:
                pwm();
                break;
            case 2:
            case 3:
                adc();
                break;
            case 4:
            case 5:
                serial();
                break;
            case 6:
            case 7:
                spi();
                break;
            case 8:
                i2c();
                break;
            case 9:
            case 10:
                tools();
                break;
            case 11:
            case 12:
            case 13:
                mmap();
                break;
            case 14:
            case 15:
            case 16:
                accessors();
                break;
            default:
                epoll();
        }
    }

    private void gpio() {
        switch (random.nextInt(7)) {
            case 0:
                NativeGpio.pinMode(anyInt(), anyInt(), anyInt());
                break;
            case 1:
                NativeGpio.digitalRead(anyInt(), anyInt());
                break;
            case 2:
                NativeGpio.digitalWrite(anyInt(), anyInt(), anyInt());
                break;
            case 3:
                NativeGpio.debouncePin(anyInt(), anyInt(), anyInt());
                break;
            case 4:
                NativeGpio.enableGpio();
                break;
            case 5:
                if (setUp) {
                    NativeGpio.setup();
                }
                break;
            default:
                if (random.nextInt(50) == 0) {
                    NativeGpio.teardown();
                }
        }
    }

    private int pwmModule() {
        return random.nextBoolean() ? random.nextInt(5) - 1 : anyInt();
    }

    private void pwm() {
        switch (random.nextInt(6)) {
            case 0:
                NativePwm.setup();
                break;
            case 1:
                NativePwm.teardown();
                break;
            case 2:
            case 3:
                pwmModule = pwmModule();
                NativePwm.setPwm(pwmModule, anyFloat(), anyFloat(), anyFloat());
                break;
            case 4:
                NativePwm.enable(pwmModule());
                break;
            default:
                NativePwm.disable(pwmModule());
        }
    }

    private void callAdc(Runnable call) {
        try {
            call.run();
        } catch (UnsatisfiedLinkError e) {
            unbound++;
        }
    }

    private void adc() {
        switch (random.nextInt(6)) {
            case 0:
                callAdc(() -> NativeAdc.setup());
                break;
            case 1:
                callAdc(() -> NativeAdc.configureModule(random.nextBoolean() ? random.nextInt(4) : anyInt(), anyInt()));
                break;
            case 2: {
                int channel = random.nextBoolean() ? random.nextInt(10) - 1 : anyInt();
                int mode = random.nextBoolean() ? random.nextInt(6) - 1 : anyInt();
                int openDelay = anyInt();
                int sampleDelay = random.nextBoolean() ? random.nextInt(300) : anyInt();
                int averaging = random.nextBoolean() ? random.nextInt(6) : anyInt();
                ByteBuffer b;
                int capacity;
                if (random.nextInt(4) == 0) {
                    b = anyBuffer();
                    capacity = lengthFor(b);
                } else {
                    b = ByteBuffer.allocateDirect(4 * (1 + random.nextInt(64))).order(ByteOrder.LITTLE_ENDIAN);
                    capacity = random.nextInt(b.capacity() / 4 + 1);
                }
                adcBuffers.add(b);
                callAdc(() -> NativeAdc.configureChannel(channel, mode, openDelay, sampleDelay, averaging, b,
                        capacity));
                break;
            }
            case 3:
                callAdc(() -> NativeAdc.enableChannel(anyInt()));
                break;
            case 4:
                callAdc(() -> NativeAdc.disableChannel(anyInt()));
                break;
            default: {
                int[] limits = {0, 1, 2, 5, 64, -1, Integer.MIN_VALUE};
                int limit = limits[random.nextInt(limits.length)];
                // Every run ends: the modes a step can be given convert in software.
                callAdc(() -> NativeAdc.fetchSamples(limit));
            }
        }
        if (random.nextInt(20) == 0) {
            callAdc(() -> NativeAdc.teardown());
        }
    }

    private void serial() {
        switch (random.nextInt(10)) {
            case 0:
                keep(NativeSerial.serialOpen(openablePath(), anyInt()));
                break;
            case 1:
                keep(NativeSerial.serialOpen(openablePath(), anyInt(), anyInt(), random.nextBoolean(), anyInt(),
                        anyInt(), anyInt()));
                break;
            case 2:
                closeOne(NativeSerial::serialClose);
                break;
            case 3:
                feed();
                NativeSerial.serialRead(anyDescriptor());
                break;
            case 4:
            case 5: {
                ByteBuffer b = anyBuffer();
                feed();
                NativeSerial.serialReadBuffer(anyDescriptor(), b, lengthFor(b));
                break;
            }
            case 6:
                NativeSerial.serialDataAvailable(anyDescriptor());
                break;
            case 7:
                NativeSerial.serialWrite(anyDescriptor(), (byte) random.nextInt());
                drain();
                break;
            default:
                NativeSerial.serialWriteBuffer(anyDescriptor(), anyBuffer());
                drain();
        }
    }

    private void spi() {
        switch (random.nextInt(5)) {
            case 0:
                keep(NativeSpi.spiOpen(openablePath(), anyInt(), anyInt(), anyInt(), random.nextBoolean()));
                break;
            case 1:
                NativeSpi.spiConfig(anyDescriptor(), anyInt(), anyInt(), anyInt(), random.nextBoolean());
                break;
            case 2:
                closeOne(NativeSpi::spiClose);
                break;
            default: {
                ByteBuffer tx = anyBuffer();
                ByteBuffer rx = random.nextInt(4) == 0 ? tx : anyBuffer();
                ByteBuffer longer = tx == null || (rx != null && rx.capacity() > tx.capacity()) ? rx : tx;
                NativeSpi.spiTransfer(anyDescriptor(), tx, rx, lengthFor(longer), anyInt(), anyInt() & 0x3ff, anyInt());
                drain();
            }
        }
    }

    private void i2c() {
        switch (random.nextInt(5)) {
            case 0:
                keep(NativeI2c.i2cOpen(openablePath()));
                break;
            case 1:
                NativeI2c.i2cSelectSlave(anyDescriptor(), anyInt());
                break;
            case 2:
                feed();
                NativeI2c.i2cRead(anyDescriptor());
                break;
            case 3:
                NativeI2c.i2cWrite(anyDescriptor(), (byte) random.nextInt());
                drain();
                break;
            default:
                closeOne(NativeI2c::i2cClose);
        }
    }

    private void tools() {
        switch (random.nextInt(4)) {
            case 0: {
                int flags = random.nextInt() & ~(O_CREAT | O_TRUNC) & ~0x4000_0000;
                keep(NativeTools.open(openablePath(), random.nextBoolean() ? flags : Posix.O_RDWR));
                break;
            }
            case 1:
                keep(NativeTools.open(scratchPath(), Posix.O_RDWR | O_CREAT | (random.nextBoolean() ? O_TRUNC : 0)));
                break;
            case 2:
                NativeTools.getJavaDescriptor(random.nextBoolean() ? anyDescriptor() : anyInt());
                break;
            default:
                closeOne(NativeTools::close);
        }
    }

    private void mmap() {
        switch (random.nextInt(4)) {
            case 0:
            case 1: {
                // A memfd or scratch file of the harness's, mapped whole or in part.
                int fd = Posix.memfd(5 * 4096L);
                if (fd < 0) {
                    return;
                }
                long length = random.nextBoolean() ? 4096L * (1 + random.nextInt(4)) : 1 + random.nextInt(9000);
                int prot = random.nextInt(4);
                int flags = random.nextBoolean() ? Posix.MAP_SHARED : Posix.MAP_PRIVATE;
                long address = random.nextBoolean() ? 0 : anyAddress() & ~0xFFFL;
                if (!mappings.isEmpty() && random.nextInt(3) == 0) {
                    long[] m = mappings.get(random.nextInt(mappings.size()));
                    address = m[0];
                    length = m[1];
                    flags |= Posix.MAP_FIXED;
                    mappings.remove(m);
                }
                // Offsets inside the file (a page beyond its end is the caller's error), or unaligned.
                long offset = random.nextInt(5) == 0 ? random.nextLong() | 1 : 4096L * random.nextInt(2);
                long at = NativeMmap.createMap(address, length, prot, flags, fd, offset);
                NativeTools.close(fd);
                if (at != -1) {
                    mappings.add(new long[] {at, length, prot});
                }
                break;
            }
            case 2:
                if (!mappings.isEmpty()) {
                    long[] m = mappings.remove(random.nextInt(mappings.size()));
                    NativeMmap.deleteMap(m[0], m[1]);
                }
                break;
            default: {
                // Only mappings of the harness's may be unmapped: lengths that
                // no mapping covers are refused by the kernel or unmap nothing.
                NativeMmap.deleteMap(random.nextBoolean() ? 1 : 0, random.nextBoolean() ? 0 : -1);
            }
        }
    }

    private void accessors() {
        long a = anyAddress();
        switch (random.nextInt(8)) {
            case 0:
                NativeMmap.setByteValueAt(a, (byte) random.nextInt());
                break;
            case 1:
                NativeMmap.setShortValueAt(a, (short) random.nextInt());
                break;
            case 2:
                NativeMmap.setIntValueAt(a, random.nextInt());
                break;
            case 3:
                NativeMmap.setLongValueAt(a, random.nextLong());
                break;
            case 4:
                NativeMmap.getByteValueAt(a);
                break;
            case 5:
                NativeMmap.getShortValueAt(a);
                break;
            case 6:
                NativeMmap.getIntValueAt(a);
                break;
            default:
                NativeMmap.getLongValueAt(a);
        }
    }

    private int anyEpollSet() {
        if (!epollSets.isEmpty() && random.nextInt(5) != 0) {
            return epollSets.get(random.nextInt(epollSets.size()));
        }
        return random.nextBoolean() ? -1 : Integer.MIN_VALUE;
    }

    private void epoll() {
        switch (random.nextInt(7)) {
            case 0:
                if (epollSets.size() < 4) {
                    int epfd = NativeEpoll.epollCreate();
                    if (epfd >= 0) {
                        epollSets.add(epfd);
                    }
                }
                break;
            case 1: {
                // Paths that open at once (a missing one is retried for an hour).
                String path = random.nextBoolean() ? pty.path : scratch.path("file").toString();
                int[] ops = {1, 2, 3, 0, -1, 99};
                keep(NativeEpoll.addFile(anyEpollSet(), ops[random.nextInt(ops.length)], path,
                        random.nextBoolean() ? EPOLLIN : anyInt()));
                break;
            }
            case 2:
                NativeEpoll.removeFile(anyEpollSet(), anyDescriptor());
                break;
            case 3:
            case 4: {
                int epfd = anyEpollSet();
                NativeEpoll.stopWait(epfd);
                NativeEpoll.waitForInterrupt(epfd);
                break;
            }
            case 5:
                NativeEpoll.stopWait(anyEpollSet());
                break;
            default:
                if (!epollSets.isEmpty()) {
                    NativeEpoll.shutdown(epollSets.remove(random.nextInt(epollSets.size())));
                } else {
                    NativeEpoll.shutdown(-1);
                }
        }
    }

    private void cleanUp() {
        for (int epfd : epollSets) {
            NativeEpoll.shutdown(epfd);
        }
        for (long[] m : mappings) {
            NativeMmap.deleteMap(m[0], m[1]);
        }
        for (int fd : descriptors) {
            NativeTools.close(fd);
        }
        if (ptyLine >= 0) {
            NativeSerial.serialClose(ptyLine);
        }
    }
}
