package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Scratch;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** NativeTools: open and close of any path, and FileDescriptor wrapping. */
class ToolsTest {
    // Linux's numeric open flags, the same on x86-64 and ARM.
    static final int O_RDONLY = 0;
    static final int O_RDWR = 2;
    static final int O_CREAT = 0x40;
    static final int O_EXCL = 0x80;

    private Scratch scratch;
    private Path dir;

    @BeforeEach
    void makeDirectory() {
        scratch = new Scratch();
        dir = scratch.root();
    }

    @AfterEach
    void removeDirectory() {
        scratch.close();
    }

    /** A path of exactly length bytes in UTF-8 below the scratch directory, its directories made. */
    static Path pathOfLength(Scratch scratch, int length) {
        String base = scratch.root().toString() + "/";
        StringBuilder p = new StringBuilder(base);
        // Path components stay below NAME_MAX (255 bytes).
        while (length - p.length() > 101) {
            p.append("d".repeat(100)).append('/');
        }
        p.append("f".repeat(length - p.length()));
        assertEquals(length, p.toString().getBytes(StandardCharsets.UTF_8).length);
        return scratch.path(p.substring(base.length()));
    }

    private static int open(String path, int flags) {
        SimBoard.Output<Integer> out = SimBoard.capture(() -> NativeTools.open(path, flags));
        assertEquals("", out.stdout, "open prints nothing");
        assertEquals("", out.stderr, "open prints nothing");
        return out.result;
    }

    @Test
    void openOfAMissingPathReturnsMinusOneAndPrintsNothing() {
        assertEquals(-1, open(scratch.path("missing").toString(), O_RDWR));
    }

    @Test
    void openReadsTheFileAndCloseEndsTheDescriptor() throws IOException {
        Path file = Files.write(scratch.path("data"), new byte[] {1, 2, 3});
        int fd = open(file.toString(), O_RDONLY);
        assertTrue(fd >= 0);
        try (FileInputStream in = new FileInputStream(NativeTools.getJavaDescriptor(fd))) {
            assertArrayEquals(new byte[] {1, 2, 3}, in.readAllBytes());
            // The FileDescriptor shares the number: closing the stream closes it.
        }
        assertEquals(-1, NativeTools.close(fd), "the stream closed the same file");
        assertEquals(-1, NativeTools.close(-1));
    }

    @Test
    void getJavaDescriptorHoldsTheNumberUnchanged() {
        FileDescriptor seven = NativeTools.getJavaDescriptor(7);
        assertNotNull(seven);
        assertEquals(7, SimBoard.descriptorNumber(seven));
        assertEquals(-5, SimBoard.descriptorNumber(NativeTools.getJavaDescriptor(-5)), "not validated");
    }

    @Test
    void createdFilesGetTheUsualMode() throws IOException {
        Path made = scratch.path("made");
        int fd = open(made.toString(), O_RDWR | O_CREAT | O_EXCL);
        assertTrue(fd >= 0);
        assertEquals(0, NativeTools.close(fd));
        // Java's own file creation asks for 0666 too; both pass the umask.
        Path reference = Files.createFile(scratch.path("reference"));
        assertEquals(PosixFilePermissions.toString(Files.getPosixFilePermissions(reference)),
                PosixFilePermissions.toString(Files.getPosixFilePermissions(made)));
        assertEquals(-1, open(made.toString(), O_RDWR | O_CREAT | O_EXCL), "O_EXCL passed on unchanged");
    }

    @Test
    void aPathOf255BytesArrivesWhole() throws IOException {
        Path path = pathOfLength(scratch, 255);
        Files.write(path, new byte[] {42});
        int fd = open(path.toString(), O_RDONLY);
        assertTrue(fd >= 0, "open of a 255-byte path");
        assertEquals(0, NativeTools.close(fd));
    }

    @ParameterizedTest(name = "a path of {0} bytes is refused")
    @ValueSource(ints = {256, 257, 300, 4000})
    void longerPathsAreRefused(int length) throws IOException {
        Path path = pathOfLength(scratch, length);
        Files.write(path, new byte[] {42});
        assertEquals(-1, open(path.toString(), O_RDONLY));
        assertEquals(-1, open(path.toString(), O_RDWR | O_CREAT));
    }

    @Test
    void aVeryLongStringIsRefused() {
        assertEquals(-1, open("/" + "x".repeat(1 << 20), O_RDONLY));
        assertEquals(-1, open("/" + "\u20ac".repeat(100), O_RDONLY), "301 bytes of UTF-8 from 101 characters");
    }

    @Test
    void aNullPathIsRefused() {
        assertEquals(-1, open(null, O_RDONLY));
    }

    @Test
    void nonAsciiPathsArriveAsTheirUtf8Bytes() throws IOException {
        // Below U+10000 modified UTF-8 and UTF-8 are the same bytes.
        String name = "gr\u00f6\u00dfe-\u20ac-\u00e9t\u00e9";
        Path existing = Files.write(scratch.path(name), new byte[] {7});
        int fd = open(existing.toString(), O_RDONLY);
        assertTrue(fd >= 0);
        assertEquals(0, NativeTools.close(fd));

        String made = "\u00c5ngstr\u00f6m";
        fd = open(scratch.path(made).toString(), O_RDWR | O_CREAT | O_EXCL);
        assertTrue(fd >= 0);
        assertEquals(0, NativeTools.close(fd));
        assertTrue(Files.exists(scratch.path(made)), "the native made the file Java names");
    }

    @Test
    void modifiedUtf8LengthDecidesTheLimit() throws IOException {
        // A supplementary character is 4 bytes in UTF-8 but 6 in modified UTF-8.
        Path prefix = dir.relativize(pathOfLength(scratch, 240));
        Path path = scratch.path(prefix + "\ud83d\ude00\ud83d\ude00\ud83d\ude00");
        assertEquals(-1, open(path.toString(), O_RDWR | O_CREAT),
                "252 bytes of UTF-8, 258 of modified UTF-8");
    }

    @Test
    void anEmbeddedNulDoesNotCutThePathShort() throws IOException {
        Path existing = Files.write(scratch.path("a"), new byte[] {1});
        // U+0000 is two bytes in modified UTF-8, never a terminator.
        assertEquals(-1, open(existing + "\u0000b", O_RDONLY));
    }
}
