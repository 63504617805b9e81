package io.brackenfold.larkspur.bench;

import java.util.Arrays;

/** Medians of the Java benchmarks' rounds. */
final class Medians {
    private Medians() {
    }

    static double of(double[] values) {
        final double[] sorted = values.clone();
        Arrays.sort(sorted);
        final int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    static double of(long[] values) {
        return of(Arrays.stream(values).asDoubleStream().toArray());
    }
}
