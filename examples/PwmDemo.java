import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;
import io.brackenfold.larkspur.sim.SimBoard;

/**
 * Sets PWMSS0 to 1 kHz with 50 % on output A and 25 % on output B, freezes
 * and restarts its counter, and prints what the outputs carry.
 *
 * <p>Runs on the simulated board ({@code larkspur-sim java ... PwmDemo}),
 * where SimBoard says what each output carries. On a BeagleBone Black, with
 * the PWM overlay loaded and the header pins in their PWM mode, drop the
 * SimBoard lines, enable a channel of the subsystem through the kernel's PWM
 * interface first (that keeps its time base on), and watch the pins with a
 * scope.
 */
public final class PwmDemo {
    public static void main(String[] args) {
        if (!SimBoard.answering()) {
            System.err.println("PwmDemo: the simulated board does not answer /dev/mem here; run me with larkspur-sim");
            System.exit(1);
        }
        // NativePwm.setup checks all three subsystems' time bases. On the board the kernel's
        // PWM driver turns one on while a channel of that subsystem is enabled (echo 0 >
        // /sys/class/pwm/pwmchipN/export, then 1 > pwm0/enable); the simulated board boots
        // with what these lines declare.
        SimBoard.bootConfig("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
        if (!NativeGpio.setup() || NativePwm.setup() != 1) {
            System.err.println("PwmDemo: cannot map the board's PWM subsystems");
            System.exit(1);
        }
        // The library prints the dividers and the period it chose.
        if (NativePwm.setPwm(0, 1000.0f, 50.0f, 25.0f) != 1) {
            System.err.println("PwmDemo: the setting was refused");
            System.exit(1);
        }
        System.out.println();
        System.out.println("PWMSS0 set to 1000 Hz, 50 % and 25 %; the outputs carry:");
        show();

        NativePwm.disable(0);
        System.out.println("after disable(0):");
        show();
        NativePwm.enable(0);
        System.out.println("after enable(0):");
        show();
        NativePwm.teardown();
    }

    private static void show() {
        for (String line : SimBoard.outputs().split("\n")) {
            if (line.startsWith("PWMSS0")) {
                System.out.println("  " + line);
            }
        }
    }
}
