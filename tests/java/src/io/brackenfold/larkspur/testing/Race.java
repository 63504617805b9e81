package io.brackenfold.larkspur.testing;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.function.IntConsumer;

/** Calls made from many threads at once. */
public final class Race {
    private Race() {
    }

    /**
     * Runs body(0) to body(n - 1) on n threads released together, and waits
     * for all of them. Nothing relies on the threads truly running in
     * parallel: callers check the end state.
     */
    public static void run(int n, IntConsumer body) {
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < n; ++t) {
            final int id = t;
            threads.add(new Thread(() -> {
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                body.accept(id);
            }, "race-" + t));
        }
        threads.forEach(Thread::start);
        start.countDown();
        for (Thread t : threads) {
            try {
                t.join();
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }
    }
}
