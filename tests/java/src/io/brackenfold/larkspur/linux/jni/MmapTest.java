package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import io.brackenfold.larkspur.testing.Posix;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** NativeMmap on memory files, and on a GPIO bank of the simulated /dev/mem. */
class MmapTest {
    private static final int PAGE = 4096;
    private static final int RW = Posix.PROT_READ | Posix.PROT_WRITE;
    private static final byte FILL = 0x11;
    private static final boolean ARM32 = System.getProperty("os.arch").equals("arm");

    private int fd;
    private long base;

    @BeforeEach
    void mapPage() {
        fd = Posix.memfd(PAGE);
        assertTrue(fd >= 0, "memfd");
        byte[] fill = new byte[PAGE];
        Arrays.fill(fill, FILL);
        assertEquals(PAGE, Posix.pwrite(fd, 0, fill));
        base = NativeMmap.createMap(0, PAGE, RW, Posix.MAP_SHARED, fd, 0);
        assertNotEquals(-1L, base, "createMap of a memory file");
    }

    @AfterEach
    void unmapPage() {
        NativeMmap.deleteMap(base, PAGE);
        NativeTools.close(fd);
    }

    /** The first 32 bytes of the file, as the kernel holds them. */
    private byte[] head() {
        return Posix.pread(fd, 0, 32);
    }

    private static byte[] hex(String bytes) {
        byte[] out = new byte[bytes.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(bytes.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    @ParameterizedTest(name = "{0} at +{1}: {2}")
    @CsvSource({
        // accessor, offset, value, bytes stored there (little-endian), value read back by the same width
        "byte,   5, 0xFF,                ff,       -1",
        "byte,   5, 0x7F,                7f,       127",
        "short,  6, 0xFFFF,              ffff,     -1",
        "short,  6, 0x8001,              0180,     -32767",
        "int,    8, 0x80000000,          00000080, -2147483648",
        "int,    8, 0x12345678,          78563412, 305419896",
        "long,  16, 0x123456789ABCDEF0,  f0debc9a, -1698898192",
        "long,  16, 0xFFFFFFFF80000000,  00000080, -2147483648",
        "long,  16, 0x000000007FFFFFFF,  ffffff7f, 2147483647",
        "long,  16, 0x00000001FFFFFFFF,  ffffffff, -1",
    })
    void storeChangesOnlyItsWidthAndLoadSignExtends(String width, int offset, String value, String stored,
            long readBack) {
        final long v = Long.parseUnsignedLong(value.substring(2), 16);
        final long at = base + offset;
        final long got;
        switch (width) {
            case "byte":
                NativeMmap.setByteValueAt(at, (byte) v);
                got = NativeMmap.getByteValueAt(at);
                break;
            case "short":
                NativeMmap.setShortValueAt(at, (short) v);
                got = NativeMmap.getShortValueAt(at);
                break;
            case "int":
                NativeMmap.setIntValueAt(at, (int) v);
                got = NativeMmap.getIntValueAt(at);
                break;
            default:
                NativeMmap.setLongValueAt(at, v);
                got = NativeMmap.getLongValueAt(at);
                break;
        }
        byte[] expected = new byte[32];
        Arrays.fill(expected, FILL);
        byte[] patch = hex(stored);
        System.arraycopy(patch, 0, expected, offset, patch.length);
        assertArrayEquals(expected, head(), "the file's bytes after the store");
        assertEquals(readBack, got, "read back");
    }

    @Test
    void mappingsOfOneFileShareTheirBytes() {
        long second = NativeMmap.createMap(0, PAGE, Posix.PROT_READ, Posix.MAP_SHARED, fd, 0);
        assertNotEquals(-1L, second);
        NativeMmap.setIntValueAt(base + 64, 0xCAFEF00D);
        assertEquals(0xCAFEF00D, NativeMmap.getIntValueAt(second + 64));
        assertEquals(0, NativeMmap.deleteMap(second, PAGE));
    }

    @ParameterizedTest(name = "createMap({0}, {1}, prot {2}, flags {3}, fd {4}, {5}) fails")
    @CsvSource({
        "0,          4096, 3, 1, -1,  0",      // no descriptor
        "0,             0, 3, 1, 99999, 0",    // zero length
        "0,          4096, 3, 1, memfd, 100",  // offset not a multiple of the page size
        "0,          4096, 3, 0, memfd, 0",    // neither shared nor private
        "4097,       4096, 3, 17, memfd, 0",   // fixed at an unaligned address
    })
    void failingCreateMapReturnsMinusOne(long address, long length, int prot, int flags, String descriptor,
            long offset) {
        int d = descriptor.equals("memfd") ? fd : Integer.parseInt(descriptor);
        SimBoard.Output<Long> out = SimBoard.capture(() -> NativeMmap.createMap(address, length, prot, flags, d,
            offset));
        assertEquals(-1L, out.result);
        assertEquals("", out.stdout + out.stderr);
    }

    @Test
    void deletedMappingIsRefusedWithoutCrashing() {
        NativeMmap.setIntValueAt(base, 42);
        assertEquals(0, NativeMmap.deleteMap(base, PAGE));
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeMmap.getIntValueAt(base));
        assertEquals(0, out.result);
        assertEquals(String.format("getIntValueAt: no readable mapping made by createMap holds 4 bytes at 0x%x\n",
            base & addressMask()), out.stdout);
        out = SimBoard.capture(() -> {
            NativeMmap.setIntValueAt(base, 7);
            return 0;
        });
        assertEquals(String.format("setIntValueAt: no writable mapping made by createMap holds 4 bytes at 0x%x\n",
            base & addressMask()), out.stdout);
        assertEquals(42, java.nio.ByteBuffer.wrap(Posix.pread(fd, 0, 4)).order(java.nio.ByteOrder.LITTLE_ENDIAN)
            .getInt(), "the file keeps what the mapping held");
        base = NativeMmap.createMap(0, PAGE, RW, Posix.MAP_SHARED, fd, 0);
    }

    @ParameterizedTest(name = "deleteMap({0}, {1}) = -1")
    @CsvSource({"1, 4096", "0, 0"})
    void failingDeleteMapReturnsMinusOne(long offset, long length) {
        assertEquals(-1, NativeMmap.deleteMap(base + offset, length));
        NativeMmap.setIntValueAt(base, 5);
        assertEquals(5, NativeMmap.getIntValueAt(base), "the mapping stays");
    }

    /**
     * deleteMap unmaps only what createMap's mappings cover. The layout: 256 MiB of anonymous memory from
     * createMap with pages 0, 3 and 5 to the end deleted again, so pages 1-2 and 4 are live; each refused
     * range also holds pages no mapping of createMap covers (here holes, so the old unchecked munmap
     * could not hit the JVM's memory).
     */
    @ParameterizedTest(name = "deleteMap(+{0} pages, {1} pages) is refused")
    @CsvSource({
        "0, 2",      // from the page before the mapping
        "1, 3",      // one page past its end
        "3, 1",      // a page no longer mapped
        "1, 4",      // over the hole, into the next mapping
        "4, 2",      // past the end of the last
        "1, 65536",  // 256 MiB from the first live page
    })
    void deleteMapRefusesRangesOutsideTheMappingsAndUnmapsNothing(long first, long pages) {
        final long size = (1L << 28) + 6 * PAGE;
        long m = NativeMmap.createMap(0, size, RW, Posix.MAP_PRIVATE | Posix.MAP_ANONYMOUS | Posix.MAP_NORESERVE,
            -1, 0);
        assertNotEquals(-1L, m, "256 MiB of address space");
        assertEquals(0, NativeMmap.deleteMap(m, PAGE));
        assertEquals(0, NativeMmap.deleteMap(m + 3 * PAGE, PAGE));
        assertEquals(0, NativeMmap.deleteMap(m + 5 * PAGE, size - 5 * PAGE));
        for (int page : new int[] {1, 2, 4}) {
            NativeMmap.setIntValueAt(m + page * PAGE, 0x1000 + page);
        }
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeMmap.deleteMap(m + first * PAGE, pages * PAGE));
        assertEquals(-1, out.result);
        SimBoard.Output<Integer> kept = SimBoard.capture(() -> {
            int wrong = 0;
            for (int page : new int[] {1, 2, 4}) {
                wrong += NativeMmap.getIntValueAt(m + page * PAGE) == 0x1000 + page ? 0 : 1;
            }
            return wrong;
        });
        assertEquals("", out.stdout + out.stderr + kept.stdout, "the live pages are still mapped");
        assertEquals(0, kept.result);
        assertEquals(0, NativeMmap.deleteMap(m + PAGE, 2 * PAGE));
        assertEquals(0, NativeMmap.deleteMap(m + 4 * PAGE, PAGE));
    }

    @Test
    void aPartlyDeletedMappingKeepsItsOtherPages() {
        int big = Posix.memfd(3 * PAGE);
        long m = NativeMmap.createMap(0, 3 * PAGE, RW, Posix.MAP_SHARED, big, 0);
        assertNotEquals(-1L, m);
        NativeMmap.setIntValueAt(m + PAGE, 11);
        NativeMmap.setIntValueAt(m + 2 * PAGE, 22);
        assertEquals(0, NativeMmap.deleteMap(m, 100), "a length below a page: the whole first page");
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeMmap.getIntValueAt(m));
        assertEquals(String.format("getIntValueAt: no readable mapping made by createMap holds 4 bytes at 0x%x\n",
            m & addressMask()), out.stdout);
        assertEquals(-1, NativeMmap.deleteMap(m, 3 * PAGE), "the first page is gone");
        assertEquals(11, NativeMmap.getIntValueAt(m + PAGE));
        assertEquals(22, NativeMmap.getIntValueAt(m + 2 * PAGE));
        assertEquals(0, NativeMmap.deleteMap(m + PAGE, 2 * PAGE));
        NativeTools.close(big);
    }

    private static long addressMask() {
        return ARM32 ? 0xFFFFFFFFL : -1L;
    }

    @ParameterizedTest(name = "{0} bytes at +{1}: {2}")
    @CsvSource({
        "1, 4095, accepted",
        "4, 4092, accepted",
        "2, 4095, refused",
        "4, 4094, refused",
        "1, 4096, refused",
        "4, -4,   refused",
    })
    void accessesMustFitInTheMapping(int width, long offset, String verdict) {
        final long at = base + offset;
        SimBoard.Output<Long> out = SimBoard.capture(() -> {
            switch (width) {
                case 1:
                    return (long) NativeMmap.getByteValueAt(at);
                case 2:
                    return (long) NativeMmap.getShortValueAt(at);
                default:
                    return NativeMmap.getLongValueAt(at);
            }
        });
        if (verdict.equals("accepted")) {
            assertEquals("", out.stdout);
            assertEquals(width == 1 ? FILL : 0x11111111L, (long) out.result);
        } else {
            String name = width == 1 ? "getByteValueAt" : width == 2 ? "getShortValueAt" : "getLongValueAt";
            assertEquals(String.format("%s: no readable mapping made by createMap holds %d bytes at 0x%x\n", name,
                width, at & addressMask()), out.stdout);
            assertEquals(0L, (long) out.result);
        }
    }

    @Test
    void readOnlyMappingRefusesStores() {
        long ro = NativeMmap.createMap(0, PAGE, Posix.PROT_READ, Posix.MAP_SHARED, fd, 0);
        assertNotEquals(-1L, ro);
        SimBoard.Output<Void> out = SimBoard.capture(() -> {
            NativeMmap.setByteValueAt(ro, (byte) 1);
            NativeMmap.setShortValueAt(ro, (short) 1);
            NativeMmap.setLongValueAt(ro, 1);
        });
        String at = String.format("0x%x", ro & addressMask());
        assertEquals("setByteValueAt: no writable mapping made by createMap holds 1 bytes at " + at + "\n"
            + "setShortValueAt: no writable mapping made by createMap holds 2 bytes at " + at + "\n"
            + "setLongValueAt: no writable mapping made by createMap holds 4 bytes at " + at + "\n", out.stdout);
        assertEquals(FILL, NativeMmap.getByteValueAt(ro), "a read-only mapping still reads");
        assertEquals(0, NativeMmap.deleteMap(ro, PAGE));
    }

    @Test
    void unmappingTheMiddleKeepsBothSides() {
        int big = Posix.memfd(3 * PAGE);
        long m = NativeMmap.createMap(0, 3 * PAGE, RW, Posix.MAP_SHARED, big, 0);
        assertNotEquals(-1L, m);
        assertEquals(0, NativeMmap.deleteMap(m + PAGE, PAGE));
        NativeMmap.setIntValueAt(m, 1);
        NativeMmap.setIntValueAt(m + 2 * PAGE, 3);
        assertEquals(1, NativeMmap.getIntValueAt(m));
        assertEquals(3, NativeMmap.getIntValueAt(m + 2 * PAGE));
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeMmap.getIntValueAt(m + PAGE));
        assertEquals(String.format("getIntValueAt: no readable mapping made by createMap holds 4 bytes at 0x%x\n",
            (m + PAGE) & addressMask()), out.stdout);
        // A fixed mapping over the hole makes it reachable again, with its own protection.
        assertEquals(m + PAGE, NativeMmap.createMap(m + PAGE, PAGE, Posix.PROT_READ,
            Posix.MAP_SHARED | Posix.MAP_FIXED, big, 0));
        assertEquals(1, NativeMmap.getIntValueAt(m + PAGE), "page 0 of the file, seen through the middle");
        out = SimBoard.capture(() -> {
            NativeMmap.setIntValueAt(m + PAGE, 9);
            return 0;
        });
        assertTrue(out.stdout.startsWith("setIntValueAt: no writable mapping"), out.stdout);
        assertEquals(0, NativeMmap.deleteMap(m, 3 * PAGE));
        NativeTools.close(big);
    }

    @Test
    void accessesKeepReachingTheirMappingWhileOthersComeAndGo() throws Exception {
        int other = Posix.memfd(3 * PAGE);
        Thread churn = new Thread(() -> {
            for (int i = 0; i < 1000; i++) {
                long m = NativeMmap.createMap(0, 3 * PAGE, RW, Posix.MAP_SHARED, other, 0);
                // the middle first, so the table splits the mapping in two
                NativeMmap.deleteMap(m + PAGE, PAGE);
                NativeMmap.deleteMap(m, PAGE);
                NativeMmap.deleteMap(m + 2 * PAGE, PAGE);
            }
        });
        NativeMmap.setIntValueAt(base + 128, 0x5A5A5A5A);
        SimBoard.Output<Integer> out = SimBoard.capture(() -> {
            churn.start();
            int wrong = 0;
            while (churn.isAlive()) {
                for (int i = 0; i < 100; i++) {
                    if (NativeMmap.getIntValueAt(base + 128) != 0x5A5A5A5A) {
                        wrong++;
                    }
                    NativeMmap.setIntValueAt(base + 128, 0x5A5A5A5A);
                }
            }
            return wrong;
        });
        churn.join();
        assertEquals("", out.stdout, "no access refused");
        assertEquals(0, out.result);
        NativeTools.close(other);
    }

    @Test
    void armAddressesAboveTwoGigabytesComeBackNegativeAndUseTheirLow32Bits() {
        assumeTrue(ARM32, "32-bit build");
        long m = NativeMmap.createMap(0x90000000L, PAGE, RW, Posix.MAP_SHARED, fd, 0);
        assertEquals(0xFFFFFFFF90000000L, m, "mapping at 0x90000000, sign-extended");
        NativeMmap.setIntValueAt(m + 4, 0x01020304);
        assertEquals(0x01020304, NativeMmap.getIntValueAt(0x90000004L), "the positive long reaches it");
        assertEquals(0x01020304, NativeMmap.getIntValueAt(0x7654321090000004L), "high 32 bits ignored");
        NativeMmap.setShortValueAt(0xABCD000090000008L, (short) 0x0506);
        assertEquals(0x0506, NativeMmap.getShortValueAt(m + 8));
        assertEquals(0, NativeMmap.deleteMap(m | 0x1234000000000000L, PAGE | 0x7700000000000000L));
    }

    @Test
    void armOffsetsUseTheirLow32BitsUnsigned() {
        assumeTrue(ARM32, "32-bit build");
        int big = Posix.memfd(0x80001000L);
        assertTrue(big >= 0);
        long m = NativeMmap.createMap(0, PAGE, RW, Posix.MAP_SHARED, big, 0x80000000L);
        assertNotEquals(-1L, m, "offset 2 GiB");
        NativeMmap.setIntValueAt(m, 0x11223344);
        assertArrayEquals(hex("44332211"), Posix.pread(big, 0x80000000L, 4));
        long low = NativeMmap.createMap(0, PAGE, RW, Posix.MAP_SHARED, big, 0x0000000500001000L);
        assertNotEquals(-1L, low, "offset 0x500001000 maps offset 0x1000");
        NativeMmap.setIntValueAt(low, 0x55667788);
        assertArrayEquals(hex("88776655"), Posix.pread(big, 0x1000, 4));
        NativeMmap.deleteMap(m, PAGE);
        NativeMmap.deleteMap(low, PAGE);
        NativeTools.close(big);
    }

    @Test
    void hostKeepsWholePointers() {
        assumeTrue(!ARM32, "64-bit build");
        long hint = 0x0000123400000000L;
        long m = NativeMmap.createMap(hint, PAGE, RW, Posix.MAP_SHARED, fd, 0);
        assertEquals(hint, m, "mapped where asked, above 4 GiB");
        NativeMmap.setIntValueAt(m, 77);
        assertEquals(77, NativeMmap.getIntValueAt(m));
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeMmap.getIntValueAt(m & 0xFFFFFFFFL));
        assertEquals("getIntValueAt: no readable mapping made by createMap holds 4 bytes at 0x0\n", out.stdout);
        assertEquals(0, NativeMmap.deleteMap(m, PAGE));
    }

    @Test
    void gpioBankThroughTheSimulatedDevMemTakesOneAccessOfTheAccessorsWidth() {
        Board.requireSimulator();
        assumeTrue(SimBoard.deviceMode(), "the access trace exists in device mode");
        final long gpio3 = 0x481AE000L;
        final long dataout = 0x13C;
        int mem = NativeTools.open("/dev/mem", Posix.O_RDWR | Posix.O_SYNC);
        assertTrue(mem >= 0, "open /dev/mem (simulated)");
        long bank = NativeMmap.createMap(0, PAGE, RW, Posix.MAP_SHARED, mem, gpio3);
        assertNotEquals(-1L, bank);
        int before = SimBoard.peek("GPIO3_DATAOUT");
        try {
            SimBoard.clearTrace();
            NativeMmap.setIntValueAt(bank + dataout, 0x00A50000);
            assertEquals("W32 GPIO3_DATAOUT 0x00a50000\n", SimBoard.trace(), "setIntValueAt");
            SimBoard.clearTrace();
            assertEquals(0x00A50000, NativeMmap.getIntValueAt(bank + dataout));
            assertEquals("R32 GPIO3_DATAOUT 0x00a50000\n", SimBoard.trace(), "getIntValueAt");
            SimBoard.clearTrace();
            NativeMmap.setLongValueAt(bank + dataout, 0xFFFFFFFF80001234L);
            assertEquals("W32 GPIO3_DATAOUT 0x80001234\n", SimBoard.trace(), "setLongValueAt");
            SimBoard.clearTrace();
            assertEquals(0xFFFFFFFF80001234L, NativeMmap.getLongValueAt(bank + dataout));
            assertEquals("R32 GPIO3_DATAOUT 0x80001234\n", SimBoard.trace(), "getLongValueAt");
        } finally {
            SimBoard.poke("GPIO3_DATAOUT", before);
            assertEquals(0, NativeMmap.deleteMap(bank, PAGE));
            NativeTools.close(mem);
        }
        assertEquals("", SimBoard.strays());
    }
}
