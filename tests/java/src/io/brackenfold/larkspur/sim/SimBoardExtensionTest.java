package io.brackenfold.larkspur.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.junit.platform.engine.discovery.DiscoverySelectors.selectClass;

import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.beagleboneblack.jni.NativePwm;
import io.brackenfold.larkspur.testing.Board;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.platform.engine.TestExecutionResult;
import org.junit.platform.engine.reporting.ReportEntry;
import org.junit.platform.launcher.TestExecutionListener;
import org.junit.platform.launcher.TestIdentifier;
import org.junit.platform.launcher.core.LauncherDiscoveryRequestBuilder;
import org.junit.platform.launcher.core.LauncherFactory;

/**
 * The values SimBoard reads, and SimBoardExtension as a user's test meets
 * it: inner test classes run through the JUnit Platform Launcher. The
 * extension resets the board between tests: this class has a JVM of its own.
 */
@Tag("process:extension")
class SimBoardExtensionTest {
    @BeforeAll
    static void mapped() {
        Board.map();
    }

    @Test
    void pinLevelsPadsPwmAndAnalogInputsAsValues() {
        SimBoard.reset();
        assertEquals(0, SimBoard.capture(() -> NativeGpio.pinMode(8, 12, 1)).result);
        NativeGpio.digitalWrite(8, 12, 1);
        SimBoard.setInput("P9_15", true);
        if (SimBoard.deviceMode()) {
            assertTrue(SimBoard.pinHigh("P8_12"));
        }
        assertTrue(SimBoard.pinDriven("P8_12"));
        assertTrue(SimBoard.pinHigh("P9_15"));
        assertFalse(SimBoard.pinDriven("P9_15"));
        assertThrows(IllegalArgumentException.class, () -> SimBoard.pinHigh("P9_1"));

        SimBoard.Pad pad = SimBoard.pad("P9_19");
        assertEquals("mode 3, pull-up, rx, slow", pad.toString());
        assertEquals(SimBoard.Pull.DOWN, SimBoard.pad("P8_12").pull);
        assertThrows(IllegalArgumentException.class, () -> SimBoard.pad("P9_39"));

        assertEquals(SimBoard.PwmState.CLOCK_OFF, SimBoard.pwm("EHRPWM1A").state);
        SimBoard.bootConfig("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
        assertEquals(1, SimBoard.capture(NativePwm::setup).result);
        assertEquals(1, SimBoard.capture(() -> NativePwm.setPwm(1, 1000, 50, 25)).result);
        SimBoard.Pwm a = SimBoard.pwm("EHRPWM1A");
        assertTrue(a.running(), a.toString());
        assertEquals(999.98, a.hz, 0.005);
        assertEquals(50.0, a.duty, 0.01);
        assertEquals(25.0, SimBoard.pwm("EHRPWM1B").duty, 0.01);
        assertEquals(SimBoard.PwmState.OFF, SimBoard.pwm("ECAP1").state);
        SimBoard.bootConfig("timebase PWMSS1 off");
        assertEquals(SimBoard.PwmState.TIME_BASE_OFF, SimBoard.pwm("EHRPWM1A").state);
        assertThrows(IllegalArgumentException.class, () -> SimBoard.pwm("PWM1A"));
        NativePwm.teardown();
        SimBoard.clearBootConfig();

        SimBoard.setAin(0, 4095);
        assertEquals(1.8, SimBoard.ainVolts(0), 1e-9);
        assertEquals(4095, SimBoard.ainCode(0));
        assertThrows(IllegalArgumentException.class, () -> SimBoard.ainCode(8));
        SimBoard.reset();
        assertEquals(0, SimBoard.ainCode(0));
        assertFalse(SimBoard.pinDriven("P8_12"));
    }

    @Test
    void anUnknownPwmOutputIsRefusedWithTheOutputsTheBlocksShow() {
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> SimBoard.pwm("PWM1A"));
        assertEquals("\"PWM1A\" is no PWM output of the simulated board (EHRPWM0A to EHRPWM2B, ECAP0 to ECAP2)",
                e.getMessage());
        e = assertThrows(IllegalArgumentException.class, () -> SimBoard.pwm(null));
        assertEquals("\"null\" is no PWM output of the simulated board (EHRPWM0A to EHRPWM2B, ECAP0 to ECAP2)",
                e.getMessage());
    }

    /** What a launcher run of one class reported. */
    static final class Run implements TestExecutionListener {
        final Map<String, TestExecutionResult> results = new LinkedHashMap<>();
        final Map<String, Map<String, String>> entries = new LinkedHashMap<>();
        final List<String> skipped = new ArrayList<>();

        @Override
        public void executionFinished(TestIdentifier test, TestExecutionResult result) {
            if (test.isTest()) {
                results.put(test.getDisplayName(), result);
            }
        }

        @Override
        public void executionSkipped(TestIdentifier test, String reason) {
            skipped.add(test.getDisplayName() + ": " + reason);
        }

        @Override
        public void reportingEntryPublished(TestIdentifier test, ReportEntry entry) {
            entries.computeIfAbsent(test.getDisplayName(), k -> new LinkedHashMap<>()).putAll(entry.getKeyValuePairs());
        }
    }

    static Run launch(Class<?> testClass, Path reports) {
        Run run = new Run();
        String before = System.getProperty("larkspur.sim.reports");
        System.setProperty("larkspur.sim.reports", reports.toString());
        try {
            LauncherFactory.create().execute(
                    LauncherDiscoveryRequestBuilder.request().selectors(selectClass(testClass)).build(), run);
        } finally {
            if (before == null) {
                System.clearProperty("larkspur.sim.reports");
            } else {
                System.setProperty("larkspur.sim.reports", before);
            }
        }
        return run;
    }

    /** A user's test class: the first test lights the LED and fails, the next ones must start afresh. */
    @ExtendWith(SimBoardExtension.class)
    @TestMethodOrder(MethodOrderer.OrderAnnotation.class)
    static class FailingCase {
        @Test
        @Order(1)
        void lightsTheLedAndFails() {
            assertEquals(0, SimBoard.capture(() -> NativeGpio.pinMode(8, 12, 1)).result);
            NativeGpio.digitalWrite(8, 12, 1);
            SimBoard.setInput("P9_15", true);
            fail("deliberately");
        }

        @Test
        @Order(2)
        void startsOnAFreshBoard() {
            assertFalse(SimBoard.pinDriven("P8_12"), "P8_12 an input again");
            assertFalse(SimBoard.pinHigh("P9_15"), "inputs low again");
            assertEquals("", SimBoard.trace());
            assertEquals(0xFFFFFFFF, SimBoard.peek("GPIO1_OE"));
        }

        @Test
        @Order(3)
        void abortsWithoutAFile() {
            NativeGpio.digitalWrite(8, 12, 1);
            assumeTrue(false, "aborted on purpose");
        }
    }

    /** The files a run may leave, by the name of the test that made them. */
    private static List<Path> reportFiles(Path reports, String... tests) {
        List<Path> files = new ArrayList<>();
        for (String test : tests) {
            files.add(reports.resolve(FailingCase.class.getName() + "." + test + ".trace"));
            files.add(reports.resolve(FailingCase.class.getName() + "." + test + ".vcd"));
        }
        return files;
    }

    // The report directory is never listed: the armhf JVM under qemu-arm
    // cannot read directories whose entries carry 64-bit offsets.
    @Test
    void aFailingTestGetsItsTraceAndWaveformAttached() throws IOException {
        Path reports = Files.createTempDirectory("larkspur-sim-reports");
        try {
            attached(reports);
        } finally {
            for (Path p : reportFiles(reports, "lightsTheLedAndFails", "startsOnAFreshBoard", "abortsWithoutAFile")) {
                Files.deleteIfExists(p);
            }
            Files.delete(reports);
        }
    }

    private static void attached(Path reports) throws IOException {
        Run run = launch(FailingCase.class, reports);
        assertEquals(TestExecutionResult.Status.FAILED, run.results.get("lightsTheLedAndFails()").getStatus());
        assertEquals(TestExecutionResult.Status.SUCCESSFUL, run.results.get("startsOnAFreshBoard()").getStatus(),
                     () -> String.valueOf(run.results.get("startsOnAFreshBoard()").getThrowable().orElse(null)));
        assertEquals(TestExecutionResult.Status.ABORTED, run.results.get("abortsWithoutAFile()").getStatus());

        String name = FailingCase.class.getName() + ".lightsTheLedAndFails";
        Map<String, String> attached = run.entries.get("lightsTheLedAndFails()");
        assertNotNull(attached, "report entries of the failing test");
        Path trace = reports.resolve(name + ".trace").toAbsolutePath();
        assertEquals(trace.toString(), attached.get("larkspur-sim.trace"));
        String text = Files.readString(trace);
        assertEquals(1, run.entries.size(), "only the failing test has entries: " + run.entries);

        for (Path p : reportFiles(reports, "startsOnAFreshBoard", "abortsWithoutAFile")) {
            assertFalse(Files.exists(p), p + ": the passing and the aborted test leave no file");
        }
        if (SimBoard.deviceMode()) {
            assertTrue(text.startsWith("R32 GPIO1_OE 0xffffffff\nW32 GPIO1_OE 0xffffefff\n"
                                       + "W32 GPIO1_SETDATAOUT 0x00001000\n"), text);
            assertTrue(text.contains("# pin activity\nP8_12 (GPIO1_12) -> output\nP8_12 (GPIO1_12) -> high\n"), text);
            Path vcd = reports.resolve(name + ".vcd").toAbsolutePath();
            assertEquals(vcd.toString(), attached.get("larkspur-sim.vcd"));
            String wave = Files.readString(vcd);
            assertTrue(wave.contains("$var wire 1 ") && wave.contains(" P8_12 $end"), wave);
        } else {
            assertTrue(text.startsWith("# memory mode keeps no trace\n"), text);
            assertFalse(Files.exists(reports.resolve(name + ".vcd")), "no waveform file in memory mode");
        }
        assertTrue(text.contains("# outputs at the end of the test\nPWMSS0 A: module clock off\n"), text);
    }

    /** A class run where the simulator does not answer: nothing of it may run. */
    @ExtendWith(SimBoardExtension.class)
    static class SkippedCase {
        @BeforeAll
        static void setUp() {
            System.out.println("set-up ran");
        }

        @Test
        void wouldFail() {
            fail("ran without the simulated board");
        }
    }

    @Test
    void withoutTheSimulatorTheClassIsSkipped() throws IOException, InterruptedException {
        // The armhf JVM runs under qemu-arm, which a child JVM would need too.
        assumeFalse(System.getProperty("os.arch").startsWith("arm"), "a child JVM on the host only");
        Path java = Paths.get(System.getProperty("java.home"), "bin", "java");
        ProcessBuilder pb = new ProcessBuilder(java.toString(), "-XX:+UseSerialGC",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), "org.junit.platform.console.ConsoleLauncher",
                "--disable-banner", "--disable-ansi-colors", "--details=tree",
                "--select-class", SkippedCase.class.getName());
        pb.environment().remove("LD_PRELOAD");
        pb.redirectErrorStream(true);
        File log = Files.createTempFile("skipped", ".log").toFile();
        pb.redirectOutput(log);
        Process p = pb.start();
        assertTrue(p.waitFor(120, TimeUnit.SECONDS), "the child JVM finished");
        String out = Files.readString(log.toPath(), StandardCharsets.UTF_8);
        Files.delete(log.toPath());
        assertEquals(0, p.exitValue(), out);
        assertTrue(out.contains("not on the simulated board: the simulator does not answer /dev/mem in this JVM"), out);
        assertTrue(out.matches("(?s).*\\[ +1 tests skipped +\\].*"), out);
        assertTrue(out.matches("(?s).*\\[ +0 tests failed +\\].*"), out);
        assertFalse(out.contains("set-up ran"), out);
    }
}
