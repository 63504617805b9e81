import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;

/**
 * An LED on P8_12 that a push button on P9_15 toggles: every press (the
 * button going from released to pressed) switches the LED over.
 *
 * <p>On a BeagleBone Black: wire the LED (with its resistor) to P8_12 and a
 * button from P9_15 to 3.3 V with a pull-down, and run
 * {@code java -cp larkspur.jar:. ButtonLed}. On a PC, run it on the simulated
 * board and press the button from a script:
 * {@code larkspur-sim --stimulus presses.txt --vcd run.vcd java ... ButtonLed 1000}.
 */
public final class ButtonLed {
    static final int LED_PORT = 8;
    static final int LED_PIN = 12;
    static final int BUTTON_PORT = 9;
    static final int BUTTON_PIN = 15;
    private static final int OUTPUT = 1;
    private static final int INPUT = 0;

    private boolean led;
    private boolean wasPressed;

    private ButtonLed() {
    }

    /**
     * Maps the board and sets the pins up: LED off, button an input.
     *
     * @return the application, or null when the board cannot be mapped
     */
    public static ButtonLed start() {
        if (!NativeGpio.setup()) {
            return null;
        }
        NativeGpio.enableGpio();
        NativeGpio.pinMode(LED_PORT, LED_PIN, OUTPUT);
        NativeGpio.pinMode(BUTTON_PORT, BUTTON_PIN, INPUT);
        NativeGpio.digitalWrite(LED_PORT, LED_PIN, 0);
        return new ButtonLed();
    }

    /**
     * Looks at the button once and toggles the LED on a new press.
     *
     * @return whether the LED is on now
     */
    public boolean poll() {
        boolean pressed = NativeGpio.digitalRead(BUTTON_PORT, BUTTON_PIN);
        if (pressed && !wasPressed) {
            led = !led;
            NativeGpio.digitalWrite(LED_PORT, LED_PIN, led ? 1 : 0);
        }
        wasPressed = pressed;
        return led;
    }

    /**
     * Polls the button every millisecond, for ever or for the milliseconds
     * given as the first argument.
     *
     * @param args optional run time in milliseconds
     * @throws InterruptedException when interrupted while sleeping
     */
    public static void main(String[] args) throws InterruptedException {
        ButtonLed app = start();
        if (app == null) {
            System.err.println("ButtonLed: cannot map the board");
            System.exit(1);
        }
        long end = args.length > 0 ? System.nanoTime() + Long.parseLong(args[0]) * 1_000_000L : Long.MAX_VALUE;
        while (System.nanoTime() < end) {
            app.poll();
            Thread.sleep(1);
        }
        NativeGpio.teardown();
    }
}
