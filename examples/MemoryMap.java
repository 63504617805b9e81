import io.brackenfold.larkspur.linux.jni.NativeMmap;
import io.brackenfold.larkspur.linux.jni.NativeTools;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Mapping a file from Java and reading and writing single values in it.
 *
 * <p>Maps a page of a temporary file shared, stores a byte, a short, an int
 * and a long at their offsets, reads them back, and shows that an access
 * outside the mapping is refused with a message instead of crashing the JVM.
 * The same calls map a device: on a BeagleBone Black (as root),
 * {@code createMap(0, 4096, PROT_READ, MAP_SHARED, NativeTools.open("/dev/mem", O_RDWR), 0x4804C000L)}
 * maps GPIO1, and {@code getIntValueAt(address + 0x138)} reads its GPIO_DATAIN.
 */
public final class MemoryMap {
    private static final int O_RDWR = 2;
    private static final int PROT_READ = 1;
    private static final int PROT_WRITE = 2;
    private static final int MAP_SHARED = 1;
    private static final int PAGE = 4096;

    private MemoryMap() {
    }

    public static void main(String[] args) throws Exception {
        Path file = Files.createTempFile("memory-map", ".bin");
        try {
            Files.write(file, new byte[PAGE]);
            int fd = NativeTools.open(file.toString(), O_RDWR);
            long at = NativeMmap.createMap(0, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            NativeTools.close(fd);  // the mapping stays
            if (at == -1) {
                throw new IllegalStateException("createMap failed");
            }
            NativeMmap.setByteValueAt(at, (byte) 0x5a);
            NativeMmap.setShortValueAt(at + 2, (short) 0x1234);
            NativeMmap.setIntValueAt(at + 4, 0xcafe0001);
            NativeMmap.setLongValueAt(at + 8, 0x0badf00dL);
            System.out.printf("byte 0x%02x, short 0x%04x, int 0x%08x, long 0x%08x%n", NativeMmap.getByteValueAt(at),
                    NativeMmap.getShortValueAt(at + 2), NativeMmap.getIntValueAt(at + 4),
                    NativeMmap.getLongValueAt(at + 8));
            byte[] stored = Files.readAllBytes(file);  // the file holds what was stored
            // One word past the end: refused, the JVM carries on (the message
            // is on standard output).
            int beyond = NativeMmap.getIntValueAt(at + PAGE);
            int deleted = NativeMmap.deleteMap(at, PAGE);
            boolean ok = NativeMmap.getByteValueAt(at) == 0 && stored[0] == 0x5a && stored[2] == 0x34
                    && stored[3] == 0x12 && stored[4] == 0x01 && beyond == 0 && deleted == 0;
            System.out.println(ok ? "file and mapping agree" : "unexpected values");
            System.exit(ok ? 0 : 1);
        } finally {
            Files.deleteIfExists(file);
        }
    }
}
