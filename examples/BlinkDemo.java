import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.sim.SimBoard;

/**
 * Blinks P8_12 and reads a debounced button on P9_15.
 *
 * <p>Runs on the simulated board ({@code larkspur-sim java ... BlinkDemo}),
 * where SimBoard stands in for the outside world: it presses the button and
 * shows what the pins did. On a BeagleBone Black, drop the SimBoard lines and
 * wire an LED to P8_12 and a button to P9_15.
 *
 * <p>{@code BlinkDemo --slow} blinks slowly enough to watch on the live page
 * of {@code larkspur-sim --serve}, and waits a while for P9_15 to be pressed
 * there before SimBoard presses it.
 */
public final class BlinkDemo {
    private static final int P8 = 8;
    private static final int P9 = 9;
    private static final int OUTPUT = 1;
    private static final int INPUT = 0;

    public static void main(String[] args) throws InterruptedException {
        final boolean slow = args.length > 0 && args[0].equals("--slow");
        final int blinks = slow ? 10 : 3;
        final int halfPeriodMs = slow ? 500 : 150;
        if (!SimBoard.answering()) {
            System.err.println("BlinkDemo: the simulated board does not answer /dev/mem here; run me with larkspur-sim");
            System.exit(1);
        }
        if (!NativeGpio.setup()) {
            System.err.println("BlinkDemo: cannot map the board");
            System.exit(1);
        }
        NativeGpio.enableGpio();

        NativeGpio.pinMode(P8, 12, OUTPUT);
        for (int i = 1; i <= blinks; ++i) {
            NativeGpio.digitalWrite(P8, 12, 1);
            System.out.println("blink " + i + ": P8_12 reads " + level(NativeGpio.digitalRead(P8, 12)));
            Thread.sleep(halfPeriodMs);
            NativeGpio.digitalWrite(P8, 12, 0);
            System.out.println("blink " + i + ": P8_12 reads " + level(NativeGpio.digitalRead(P8, 12)));
            Thread.sleep(halfPeriodMs);
        }

        // A button on P9_15, debounced for (255 + 1) x 31 us = 7.9 ms.
        NativeGpio.pinMode(P9, 15, INPUT);
        NativeGpio.debouncePin(P9, 15, 255);
        if (slow) {
            System.out.println("press P9_15 on the page (30 s)...");
            final long end = System.nanoTime() + 30_000_000_000L;
            while (!NativeGpio.digitalRead(P9, 15) && System.nanoTime() < end) {
                Thread.sleep(20);
            }
            System.out.println(NativeGpio.digitalRead(P9, 15) ? "P9_15 pressed on the page" : "no press seen");
        }
        for (boolean pressed : new boolean[] {true, false}) {
            SimBoard.setInput("P9_15", pressed);
            System.out.println("button " + (pressed ? "pressed" : "released") + ": P9_15 reads "
                    + level(NativeGpio.digitalRead(P9, 15)));
        }
        NativeGpio.debouncePin(P9, 15, -1);
        NativeGpio.teardown();

        System.out.println();
        if (SimBoard.deviceMode()) {
            System.out.println("What the simulated board saw:");
            System.out.println(SimBoard.activity());
        } else {
            System.out.println("(memory mode: the simulated board keeps no record of pin activity)");
        }
    }

    private static String level(boolean high) {
        return high ? "high" : "low";
    }
}
