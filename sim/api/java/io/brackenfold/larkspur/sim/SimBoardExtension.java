package io.brackenfold.larkspur.sim;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.BeforeEachCallback;
import org.junit.jupiter.api.extension.ConditionEvaluationResult;
import org.junit.jupiter.api.extension.ExecutionCondition;
import org.junit.jupiter.api.extension.ExtensionContext;
import org.opentest4j.TestAbortedException;

/**
 * A JUnit 5 extension for tests that run on the simulated board:
 * {@code @ExtendWith(SimBoardExtension.class)} on a test class.
 *
 * <ul>
 * <li>Not on the simulated board (the JVM started without the simulator's
 * preload, or its library not found), every test of the class is skipped
 * with the reason, and none of the class's own set-up runs: a test never
 * drives a real board by mistake.
 * <li>Before each test the board is put back as it was made
 * ({@link SimBoard#reset()}): each test starts from the same board, while a
 * library that mapped it keeps its mapping. In device mode a waveform file
 * of the test starts too.
 * <li>When a test fails, its access trace ({@code NAME.trace}: the
 * {@link SimBoard#trace()} lines, then the pin activity in words) and its
 * waveform file ({@code NAME.vcd}) are kept in the report directory, and
 * their paths are attached to the test's report: as report entries
 * ("larkspur-sim.trace", "larkspur-sim.vcd") and as
 * {@code [[ATTACHMENT|path]]} lines on standard output, which Maven
 * Surefire keeps in the failing test's report. A passing test leaves no
 * file.
 * </ul>
 *
 * <p>The report directory is the system property
 * {@code larkspur.sim.reports}; without it {@code target/larkspur-sim} where
 * the working directory holds a {@code pom.xml} (Maven), else
 * {@code build/larkspur-sim}. Under {@code larkspur-sim --vcd FILE} the
 * run's own waveform file is left alone and no test gets one of its own.
 */
public final class SimBoardExtension implements ExecutionCondition, BeforeEachCallback, AfterEachCallback {
    private static final ExtensionContext.Namespace NAMESPACE = ExtensionContext.Namespace.create(SimBoardExtension.class);
    private static final String VCD = "vcd";

    /** Made by JUnit, for {@code @ExtendWith(SimBoardExtension.class)}. */
    public SimBoardExtension() {
    }

    /**
     * Why this JVM is not on the simulated board, or null when it is.
     *
     * @return the reason, or null
     */
    static String notSimulated() {
        try {
            return SimBoard.answering() ? null : "the simulator does not answer /dev/mem in this JVM (start it with larkspur-sim, or preload liblarkspur-sim.so)";
        } catch (LinkageError e) {
            return "the simulator's library is not loaded (" + e + ")";
        }
    }

    /**
     * Skips the tests (and the class's set-up) unless the simulated board answers.
     *
     * @param context the class or test about to run
     * @return enabled on the simulated board, disabled with the reason elsewhere
     */
    @Override
    public ConditionEvaluationResult evaluateExecutionCondition(ExtensionContext context) {
        String why = notSimulated();
        return why == null ? ConditionEvaluationResult.enabled("on the simulated board")
                           : ConditionEvaluationResult.disabled("not on the simulated board: " + why);
    }

    /**
     * A fresh board for the test, and its waveform file in device mode.
     *
     * @param context the test about to run
     */
    @Override
    public void beforeEach(ExtensionContext context) throws IOException {
        SimBoard.reset();
        String runVcd = System.getenv("LARKSPUR_SIM_VCD");
        if (SimBoard.deviceMode() && (runVcd == null || runVcd.isEmpty())) {
            Path vcd = reportFile(context, ".vcd");
            Files.createDirectories(vcd.getParent());
            SimBoard.startVcd(vcd.toString(), "");
            context.getStore(NAMESPACE).put(VCD, vcd);
        }
    }

    /**
     * Keeps the trace and waveform file of a failed test and attaches them to its report.
     *
     * @param context the test that ran
     */
    @Override
    public void afterEach(ExtensionContext context) throws IOException {
        Path vcd = context.getStore(NAMESPACE).remove(VCD, Path.class);
        if (vcd != null) {
            SimBoard.stopVcd();
        }
        Throwable thrown = context.getExecutionException().orElse(null);
        if (thrown == null || thrown instanceof TestAbortedException) {
            if (vcd != null) {
                Files.deleteIfExists(vcd);
            }
            return;
        }
        Path trace = reportFile(context, ".trace");
        Files.createDirectories(trace.getParent());
        String accesses = SimBoard.deviceMode() ? SimBoard.trace() : "";
        String activity = SimBoard.deviceMode() ? SimBoard.activity() : "";
        Files.write(trace, (accesses.isEmpty() ? "" : accesses + "\n")
                .concat(SimBoard.deviceMode() ? "# pin activity\n" + activity + (activity.isEmpty() ? "" : "\n")
                                              : "# memory mode keeps no trace\n")
                .concat("# outputs at the end of the test\n" + SimBoard.outputs())
                .getBytes(StandardCharsets.UTF_8));
        Map<String, String> entries = new LinkedHashMap<>();
        entries.put("larkspur-sim.trace", trace.toAbsolutePath().toString());
        if (vcd != null) {
            entries.put("larkspur-sim.vcd", vcd.toAbsolutePath().toString());
        }
        context.publishReportEntry(entries);
        for (String path : entries.values()) {
            System.out.println("[[ATTACHMENT|" + path + "]]");
        }
    }

    private static final Pattern INVOCATION = Pattern.compile("\\[test-template-invocation:#(\\d+)\\]");

    /** The report directory's file for a test: "CLASS.METHOD[-INVOCATION]SUFFIX". */
    static Path reportFile(ExtensionContext context, String suffix) {
        String name = context.getRequiredTestClass().getName() + "." + context.getRequiredTestMethod().getName();
        Matcher m = INVOCATION.matcher(context.getUniqueId());
        if (m.find()) {
            name += "-" + m.group(1);
        }
        return reportDirectory().resolve(name.replaceAll("[^A-Za-z0-9_.$-]", "_") + suffix);
    }

    static Path reportDirectory() {
        String configured = System.getProperty("larkspur.sim.reports");
        if (configured != null && !configured.isEmpty()) {
            return Paths.get(configured);
        }
        return Files.exists(Paths.get("pom.xml")) ? Paths.get("target", "larkspur-sim") : Paths.get("build", "larkspur-sim");
    }
}
