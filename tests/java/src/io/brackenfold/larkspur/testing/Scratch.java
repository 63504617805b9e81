package io.brackenfold.larkspur.testing;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.Deque;

/**
 * A scratch directory that forgets nothing it was told about: every path is
 * removed by name on close, newest first. The 32-bit JVM under qemu-arm cannot
 * list directories on a 64-bit kernel, so JUnit's @TempDir cannot clean up
 * there.
 */
public final class Scratch implements AutoCloseable {
    private final Path root;
    private final Deque<Path> made = new ArrayDeque<>();

    public Scratch() {
        try {
            root = Files.createTempDirectory("larkspur-test");
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        made.push(root);
    }

    public Path root() {
        return root;
    }

    /** A path below the root, its missing directories made; removed on close if it exists then. */
    public Path path(String relative) {
        Path p = root.resolve(relative);
        Path dir = root;
        for (Path part : root.relativize(p.getParent() == null ? root : p.getParent())) {
            dir = dir.resolve(part);
            if (!Files.isDirectory(dir)) {
                try {
                    Files.createDirectory(dir);
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
                made.push(dir);
            }
        }
        made.push(p);
        return p;
    }

    @Override
    public void close() {
        while (!made.isEmpty()) {
            try {
                Files.deleteIfExists(made.pop());
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }
    }
}
