package io.brackenfold.larkspur.beagleboneblack.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import io.brackenfold.larkspur.sim.SimBoard;
import io.brackenfold.larkspur.testing.Board;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.time.Duration;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** NativeAdc on the mapped simulated board: runs on the simulated converter. */
class AdcTest {
    private static final int SENTINEL = 0xDEADBEEF;
    private static final String ARGUMENT_ERROR = "TARNA_ADCTSC_channel_ctrl : argument error\n";
    private static final int[] SINE = SimBoard.sineWave(50, 2047, 2048);
    private static final int CONSTANT = 1234;
    /** Far beyond any run here: a run that never returns fails instead of hanging the suite. */
    private static final Duration NEVER = Duration.ofMinutes(3);

    @BeforeAll
    static void mapBoard() {
        Board.map();
        assertEquals(1, NativeAdc.setup());
    }

    /** No channel in the sampled set, polling, the converter's FIFOs empty. */
    @BeforeEach
    void quietConverter() {
        for (int channel = 0; channel <= 6; ++channel) {
            assertEquals(1, NativeAdc.configureChannel(channel, 1, 0, 1, 0, null, 0));
        }
        NativeAdc.configureModule(1, 1);
        if (SimBoard.deviceMode()) {
            SimBoard.clearAdcFifos();
            SimBoard.setAinWaveform(0, SINE);
            SimBoard.setAin(1, CONSTANT);
        }
    }

    private static ByteBuffer direct(int words) {
        ByteBuffer b = ByteBuffer.allocateDirect(4 * words).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < words; ++i) {
            b.putInt(4 * i, SENTINEL);
        }
        return b;
    }

    private static int sample(ByteBuffer b, int k) {
        return b.order(ByteOrder.LITTLE_ENDIAN).getInt(4 * k);
    }

    private static int stored(ByteBuffer b) {
        int n = 0;
        while (4 * n < b.capacity() && sample(b, n) != SENTINEL) {
            ++n;
        }
        return n;
    }

    @ParameterizedTest(name = "work type {0}")
    @ValueSource(ints = {1, 2})
    void fetchSamplesStoresTheWaveformsAsLittleEndianWords(int workType) {
        assumeTrue(SimBoard.deviceMode(), "the converter runs in device mode");
        NativeAdc.configureModule(workType, 1);
        ByteBuffer sine = direct(300);
        ByteBuffer constant = direct(300);
        assertEquals(1, NativeAdc.configureChannel(0, 1, 0, 1, 0, sine, 300));
        assertEquals(1, NativeAdc.configureChannel(1, 1, 0x98, 1, 0, constant, 300));
        assertEquals(0, NativeAdc.fetchSamples(200));
        assertEquals(200, stored(sine));
        assertEquals(200, stored(constant));
        for (int k = 0; k < 200; ++k) {
            assertEquals(SINE[k % SINE.length], sample(sine, k), "AIN0 sample " + k);
            assertEquals(CONSTANT, sample(constant, k), "AIN1 sample " + k);
        }
        // The bytes themselves: little-endian 32-bit words.
        assertEquals(CONSTANT & 0xFF, constant.get(0) & 0xFF);
        assertEquals(CONSTANT >> 8, constant.get(1) & 0xFF);
        assertEquals(0, constant.get(2) | constant.get(3));
    }

    @Test
    void aHeapBufferOrANullOneTakesTheChannelOutOfTheSampledSet() {
        assumeTrue(SimBoard.deviceMode(), "the converter runs in device mode");
        ByteBuffer first = direct(50);
        ByteBuffer other = direct(50);
        assertEquals(1, NativeAdc.configureChannel(1, 1, 0, 1, 0, other, 50));
        for (ByteBuffer replacement : new ByteBuffer[] {ByteBuffer.allocate(200), null,
                ByteBuffer.allocateDirect(200).asReadOnlyBuffer()}) {
            assertEquals(1, NativeAdc.configureChannel(0, 1, 0, 1, 0, first, 50));
            assertEquals(1, NativeAdc.configureChannel(0, 1, 0, 1, 0, replacement, 50));
            // Its step switched on by hand, still no sample reaches the old buffer.
            NativeAdc.enableChannel(0);
            assertEquals(0, NativeAdc.fetchSamples(20));
            assertEquals(0, stored(first), "samples in the buffer the channel had before");
            assertEquals(20, stored(other));
            NativeAdc.disableChannel(0);
        }
    }

    @Test
    void aCapacityBeyondTheBufferIsRefusedWithNothingChanged() {
        ByteBuffer buffer = direct(100);
        assertEquals(1, NativeAdc.configureChannel(2, 1, 0, 1, 0, buffer, 100));
        ByteBuffer slice = buffer.position(4).slice();  // 99 words
        for (Object[] c : new Object[][] {{buffer, 101}, {buffer, -1}, {slice, 100}, {ByteBuffer.allocateDirect(3), 1}}) {
            ByteBuffer b = (ByteBuffer) c[0];
            int capacity = (Integer) c[1];
            Board.assertUntouched(() -> {
                SimBoard.Output<Integer> out = SimBoard.capture(
                        () -> NativeAdc.configureChannel(3, 1, 0, 1, 0, b, capacity));
                assertEquals(0, out.result, "capacity " + capacity);
                assertEquals(ARGUMENT_ERROR, out.stderr);
                assertEquals("", out.stdout);
            });
        }
        assertEquals(1, NativeAdc.configureChannel(3, 1, 0, 1, 0, slice, 99));
    }

    @Test
    void channelSevenStillGetsItsAnswer() {
        ByteBuffer buffer = direct(10);
        Board.assertUntouched(() -> {
            SimBoard.Output<Integer> out = SimBoard.capture(
                    () -> NativeAdc.configureChannel(7, 1, 0, 1, 0, buffer, 10));
            assertEquals(0, out.result);
            assertEquals(ARGUMENT_ERROR, out.stderr);
        });
        SimBoard.Output<Void> out = SimBoard.capture(() -> NativeAdc.enableChannel(7));
        assertEquals("TARNA_ADCTSC_Channel_status : Channel ID error [7]\n", out.stderr);
    }

    @Test
    void teardownChangesNothing() {
        Board.assertUntouched(NativeAdc::teardown);
        assumeTrue(SimBoard.deviceMode(), "the converter runs in device mode");
        ByteBuffer buffer = direct(30);
        assertEquals(1, NativeAdc.configureChannel(1, 1, 0, 1, 0, buffer, 30));
        NativeAdc.teardown();
        assertEquals(0, NativeAdc.fetchSamples(-1));
        assertEquals(30, stored(buffer));
        assertEquals(CONSTANT, sample(buffer, 29));
    }

    @Test
    void anEmptySampledSetReturnsAtOnceInEitherWorkType() {
        for (int workType : new int[] {1, 2}) {
            NativeAdc.configureModule(workType, 1);
            assertEquals(0, NativeAdc.fetchSamples(1000));
        }
    }

    /**
     * The run's SIGALRM handler may run on any thread of the JVM; each run
     * must end with no handler running and no expiry left to reach the
     * default disposition (which would end the JVM).
     */
    @Test
    void thousandsOfTimerRunsInARow() {
        assumeTrue(SimBoard.deviceMode(), "the converter runs in device mode");
        NativeAdc.configureModule(2, 1);
        ByteBuffer even = direct(3);
        ByteBuffer odd = direct(2);
        assertEquals(1, NativeAdc.configureChannel(0, 1, 0, 1, 0, even, 3));
        assertEquals(1, NativeAdc.configureChannel(1, 1, 0, 1, 0, odd, 2));
        for (int run = 0; run < 2000; ++run) {
            assertEquals(0, NativeAdc.fetchSamples(-1));
            assertEquals(CONSTANT, sample(odd, 1), "run " + run);
            assertEquals(3, stored(even), "run " + run);
        }
    }

    private static void fetchReturns(int limit) {
        assertTimeoutPreemptively(NEVER, () -> assertEquals(0, NativeAdc.fetchSamples(limit)),
                "fetchSamples(" + limit + ") never returned");
    }

    /** A one-shot step converts once per run: its channel leaves the run with that one sample. */
    @ParameterizedTest(name = "work type {0}")
    @ValueSource(ints = {1, 2})
    void aOneShotChannelLeavesTheRunWithItsOneSample(int workType) {
        assumeTrue(SimBoard.deviceMode(), "the converter runs in device mode");
        NativeAdc.configureModule(workType, 1);
        ByteBuffer once = direct(10);
        ByteBuffer constant = direct(10);
        assertEquals(1, NativeAdc.configureChannel(0, 0, 0, 1, 0, once, 10));
        assertEquals(1, NativeAdc.configureChannel(1, 1, 0, 1, 0, constant, 10));
        fetchReturns(5);
        assertEquals(1, stored(once));
        assertEquals(SINE[0], sample(once, 0));
        assertEquals(5, stored(constant));
        // Alone, with the capacity as the limit.
        assertEquals(1, NativeAdc.configureChannel(1, 1, 0, 1, 0, null, 0));
        once.putInt(0, SENTINEL);
        fetchReturns(-1);
        assertEquals(1, stored(once));
    }

    /** Steps that wait for a hardware event the library never configures would hold a run for ever. */
    @Test
    void hardwareSynchronisedModesAreRefused() {
        ByteBuffer buffer = direct(10);
        for (int mode : new int[] {2, 3}) {
            Board.assertUntouched(() -> {
                SimBoard.Output<Integer> out = SimBoard.capture(
                        () -> NativeAdc.configureChannel(2, mode, 0, 1, 0, buffer, 10));
                assertEquals(0, out.result, "mode " + mode);
                assertEquals(ARGUMENT_ERROR, out.stderr);
            });
        }
        for (int workType : new int[] {1, 2}) {
            NativeAdc.configureModule(workType, 1);
            fetchReturns(10);
            assertEquals(0, stored(buffer));
        }
    }

    /** A program sampling in batches: each run goes on where the one before stopped. */
    @ParameterizedTest(name = "work type {0}")
    @ValueSource(ints = {1, 2})
    void batchesFollowOneAnotherWithNothingLost(int workType) {
        assumeTrue(SimBoard.deviceMode(), "the converter runs in device mode");
        NativeAdc.configureModule(workType, 1);
        int[] ramp = new int[4096];
        for (int i = 0; i < ramp.length; ++i) {
            ramp[i] = i;
        }
        SimBoard.setAinWaveform(0, ramp);
        ByteBuffer batch = direct(8);
        assertEquals(1, NativeAdc.configureChannel(0, 1, 0, 1, 0, batch, 8));
        for (int run = 0; run < 20; ++run) {
            fetchReturns(8);
            for (int k = 0; k < 8; ++k) {
                assertEquals(8 * run + k, sample(batch, k), "run " + run + ", sample " + k);
            }
        }
    }
}
