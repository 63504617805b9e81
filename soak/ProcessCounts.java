import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/** What the soak runs watch of their own JVM, read from /proc/self. */
final class ProcessCounts {
    private ProcessCounts() {
    }

    /** A number field of /proc/self/status ("VmRSS" in kB, "Threads"); -1: none. */
    static long status(String field) {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith(field + ":")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        return -1;
    }

    /** Open descriptors. */
    static long descriptors() {
        try (var s = Files.list(Path.of("/proc/self/fd"))) {
            return s.count();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Mappings (lines of /proc/self/maps). */
    static long mappings() {
        try {
            return Files.readAllLines(Path.of("/proc/self/maps")).size();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }
}
