package io.brackenfold.larkspur.linux.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * NativeEpoll on a Java side that has no NativePollResult: the class is
 * loaded by a loader that knows NativeEpoll but not NativePollResult (its
 * waitForInterrupt declared to return Object[], so that it can be called).
 * A JVM of its own: liblarkspur binds to the first class loader that loads it.
 */
@Tag("process:epoll-no-result-class")
class EpollWithoutResultClassTest {
    private static final String EPOLL = "io.brackenfold.larkspur.linux.jni.NativeEpoll";
    private static final String RESULT_ARRAY = "(I)[Lio/brackenfold/larkspur/linux/jni/NativePollResult;";
    private static final String OBJECT_ARRAY = "(I)[Ljava/lang/Object;";

    /** NativeEpoll's class file with one constant-pool string replaced. */
    private static byte[] epollClassReturningObjects() {
        byte[] original;
        try (InputStream in = EpollWithoutResultClassTest.class.getClassLoader()
                .getResourceAsStream(EPOLL.replace('.', '/') + ".class")) {
            original = in.readAllBytes();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        byte[] from = utf8Entry(RESULT_ARRAY);
        byte[] to = utf8Entry(OBJECT_ARRAY);
        int at = indexOf(original, from);
        assertTrue(at > 0, "NativeEpoll declares waitForInterrupt returning NativePollResult[]");
        byte[] patched = new byte[original.length - from.length + to.length];
        System.arraycopy(original, 0, patched, 0, at);
        System.arraycopy(to, 0, patched, at, to.length);
        System.arraycopy(original, at + from.length, patched, at + to.length, original.length - at - from.length);
        return patched;
    }

    private static byte[] utf8Entry(String s) {
        byte[] text = s.getBytes(StandardCharsets.US_ASCII);
        byte[] entry = new byte[3 + text.length];
        entry[0] = 1;   // CONSTANT_Utf8
        entry[1] = (byte) (text.length >> 8);
        entry[2] = (byte) text.length;
        System.arraycopy(text, 0, entry, 3, text.length);
        return entry;
    }

    private static int indexOf(byte[] haystack, byte[] needle) {
        outer:
        for (int i = 0; i + needle.length <= haystack.length; i++) {
            for (int j = 0; j < needle.length; j++) {
                if (haystack[i + j] != needle[j]) {
                    continue outer;
                }
            }
            return i;
        }
        return -1;
    }

    /** Defines NativeEpoll only; NativePollResult is not found. */
    private static final class WithoutResult extends ClassLoader {
        WithoutResult() {
            super(EpollWithoutResultClassTest.class.getClassLoader().getParent());
        }

        @Override
        protected Class<?> findClass(String name) throws ClassNotFoundException {
            if (name.equals(EPOLL)) {
                byte[] bytes = epollClassReturningObjects();
                return defineClass(name, bytes, 0, bytes.length);
            }
            throw new ClassNotFoundException(name);
        }
    }

    @Test
    void waitForInterruptReturnsNullAtOnceAndLeavesTheWakeUpPending() throws Exception {
        Class<?> epoll = Class.forName(EPOLL, true, new WithoutResult());
        Method create = epoll.getMethod("epollCreate");
        Method stop = epoll.getMethod("stopWait", int.class);
        Method wait = epoll.getMethod("waitForInterrupt", int.class);
        Method shutdown = epoll.getMethod("shutdown", int.class);
        int ep = (Integer) create.invoke(null);
        assertTrue(ep >= 0);
        assertTimeoutPreemptively(Duration.ofSeconds(60), () -> {
            SimBoard.Output<Object> out = SimBoard.capture(() -> {
                try {
                    return wait.invoke(null, ep);
                } catch (ReflectiveOperationException e) {
                    throw new AssertionError("waitForInterrupt threw", e);
                }
            });
            assertNull(out.result, "no result class: null");
            assertEquals("", out.stdout + out.stderr);
        }, "waitForInterrupt blocked although it has nothing to hand an event to");
        assertEquals(1, (int) (Integer) stop.invoke(null, ep));
        assertNull(wait.invoke(null, ep), "again null, the wake-up left in the set");
        assertEquals(0, (int) (Integer) shutdown.invoke(null, ep));
    }
}
