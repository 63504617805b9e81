// larkspur-sim's command line: help and version, refused options with a
// usage line (exit 2), output files and stimulus files checked before the
// program starts, and a command that cannot be run (exit 127).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs the wrapper as a real child process and compares its exit status, standard output and
// standard error with exact expected text. Each test builds a shell command line, hands it to
// run(), and gets back an Outcome filled from two scratch files that run() has already deleted.
// Anything else a test needs, such as a pinmux file, a directory or a script, it creates under a
// scratch() name and removes at its end. Whether a program was really started is judged from
// outside, by a file it would have created or the text it would have printed.
const std::string wrapper = LARKSPUR_BINARY_DIR "/larkspur-sim";
// Compared as a whole with the first line of the help text and with the line after a usage error,
// so a change to the wrapper's options must be made here too.
const std::string usage =
    "usage: larkspur-sim [--memory|--device] [--activity] [--spidev PATH]... [--i2c PATH]... [--vcd FILE "
    "[--vcd-pins LIST]] [--stimulus FILE] [--pinmux FILE] [--serve[=ADDR:PORT] [--hold]] [--] COMMAND [ARGS...]";

// The process id keeps test processes running at the same time apart. Within one process the same
// word gives the same path, so "out" and "err" belong to run() and must not be used by a test.
std::string scratch(const char *what)
{
    return "/tmp/larkspur-wrapper-" + std::to_string(getpid()) + "-" + what;
}

// A file that is missing or cannot be opened reads as an empty string, so a caller cannot tell it
// from an empty file.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// larkspur-sim ARGS (shell words), its exit status and both outputs;
// `program` may be a shell command's start ("cd DIR && larkspur-sim").
Outcome run(const std::string &args, const std::string &program = wrapper)
{
    const std::string out = scratch("out"), err = scratch("err");
    // The redirections come last, so with "cd DIR && larkspur-sim" they apply to the wrapper
    // alone. The arguments go in unquoted for the shell to split; a test quotes its own paths.
    const std::string command = program + " " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    Outcome r;
    // Death by a signal is moved beyond the range of exit codes: signal 11 gives 1011, which no
    // expected status between 0 and 255 can match.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

std::string version()
{
    std::string v;
    // Extraction stops at white space, so the file's newline is dropped and the test adds its own.
    std::ifstream(LARKSPUR_SOURCE_DIR "/VERSION") >> v;
    return v;
}

}  // namespace

TEST(SimWrapper, HelpAndVersionOnStandardOutput)
{
    for (const char *option : {"--help", "-h"}) {
        const Outcome r = run(option);
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), usage) << option;
        // The two leading spaces matter: the usage line has "[--vcd FILE ", which does not match,
        // so only the option's own entry in the help text satisfies this.
        EXPECT_NE(r.out.find("  --vcd FILE "), std::string::npos) << option;
        EXPECT_EQ(r.err, "") << option;
    }
    const Outcome r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "larkspur-sim " + version() + "\n");
}

TEST(SimWrapper, BadCommandLinesStartNothing)
{
    const std::string marker = scratch("started");
    // Appended as the COMMAND of most cases, so that a wrapper which wrongly went on would leave
    // the marker. Cases such as a bare "--vcd" go without it, because "touch" would be taken as
    // the missing value.
    const std::string touch = " touch '" + marker + "'";
    const std::string dir = scratch("dir");
    mkdir(dir.c_str(), 0700);
    const std::string bad_pinmux = scratch("bad.pinmux");
    std::ofstream(bad_pinmux) << "# P9_14 as ehrpwm1A\npad P9_14 mode 6 pull-sideways\n";
    const std::string unreadable = scratch("unreadable.pinmux");
    std::ofstream(unreadable) << "timebase PWMSS1 on\n";
    chmod(unreadable.c_str(), 0);
    const bool root = geteuid() == 0;  // root reads a file of mode 0 all the same
    // Status 2 means the wrapper refused its options, 127 that the command could not be run. The
    // usage line follows only errors in the form of the command line, not a well-formed option
    // whose file is unusable. In "-- --activity" the "--" ends the options, so --activity is
    // looked up as a command.
    const struct {
        std::string args;
        int status;
        std::string message;  // first line of standard error
        bool usage_follows;
    } cases[] = {
        {"--vdc x.vcd" + touch, 2, "larkspur-sim: unknown option --vdc", true},
        {"-x" + touch, 2, "larkspur-sim: unknown option -x", true},
        {"--activity=yes" + touch, 2, "larkspur-sim: --activity takes no value", true},
        {"--vcd=x.vcd" + touch, 2, "larkspur-sim: --vcd takes its value as the next argument: --vcd x.vcd", true},
        {"--vcd", 2, "larkspur-sim: --vcd needs a value", true},
        {"--spidev", 2, "larkspur-sim: --spidev needs a value", true},
        {"--activity", 2, "larkspur-sim: no COMMAND to run", true},
        {"--vcd-pins P8_12" + touch, 2, "larkspur-sim: --vcd-pins needs --vcd", true},
        {"--vcd /nonexistent/x.vcd" + touch, 2,
         "larkspur-sim: --vcd /nonexistent/x.vcd: cannot write it: No such file or directory", false},
        {"--vcd '" + dir + "'" + touch, 2, "larkspur-sim: --vcd " + dir + ": is a directory", false},
        {"--stimulus '" + dir + "'" + touch, 2,
         "larkspur-sim: --stimulus " + dir + ": it is a directory, not a file", false},
        {"--pinmux /nonexistent/x.pinmux" + touch, 2,
         "larkspur-sim: --pinmux /nonexistent/x.pinmux: cannot read it: No such file or directory", false},
        {"--pinmux '" + dir + "'" + touch, 2, "larkspur-sim: --pinmux " + dir + ": it is a directory, not a file",
         false},
        {"--pinmux '" + bad_pinmux + "'" + touch, 2,
         "larkspur-sim: --pinmux " + bad_pinmux +
             ": line 2: \"pull-sideways\" is no pad setting: expected pull-up, pull-down, no-pull, rx or slow",
         false},
        {"--pinmux=x.pinmux" + touch, 2,
         "larkspur-sim: --pinmux takes its value as the next argument: --pinmux x.pinmux", true},
        {"--pinmux", 2, "larkspur-sim: --pinmux needs a value", true},
        {"larkspur-no-such-command", 127, "larkspur-sim: larkspur-no-such-command: command not found", false},
        {"-- --activity", 127, "larkspur-sim: --activity: command not found", false},
        {"'" + dir + "'", 127, "larkspur-sim: " + dir + ": is a directory", false},
        {"/nonexistent/program", 127, "larkspur-sim: /nonexistent/program: no such file", false},
        {"'" LARKSPUR_SOURCE_DIR "/VERSION'", 127, "larkspur-sim: " LARKSPUR_SOURCE_DIR "/VERSION: not executable",
         false},
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.message + "\n" + (c.usage_follows ? usage + "\n" : "")) << c.args;
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << c.args << ": the program was started";
        // Removed even when the check above failed, so one started program does not fail the cases
        // after it.
        std::remove(marker.c_str());
    }
    // Kept out of the table because it holds only for a user whom mode 0 really stops.
    if (!root) {
        const Outcome r = run("--pinmux '" + unreadable + "'" + touch);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "larkspur-sim: --pinmux " + unreadable + ": cannot read it: Permission denied\n");
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program was started";
        std::remove(marker.c_str());
    }
    std::remove(bad_pinmux.c_str());
    std::remove(unreadable.c_str());
    rmdir(dir.c_str());
}

#if defined(__arm__)
TEST(SimWrapper, ArmhfWrapperNamesAProgramItCannotRun)
{
    // The host's programs, scripts and a bare `java` found on PATH are no
    // armhf programs: qemu-arm would end with status 1 and nothing said.
    const std::string script = scratch("script.sh");
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    // Executable on purpose: otherwise the "not executable" refusal, also status 127, could answer
    // instead.
    chmod(script.c_str(), 0755);
    const Outcome r = run("'" + script + "'");
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, "larkspur-sim: " + script + " (" + script +
                         ") is no armhf program: this larkspur-sim runs armhf programs under qemu-arm; name one "
                         "by its path, e.g. the armhf JVM /usr/lib/jvm/java-17-openjdk-armhf/bin/java\n");
    std::remove(script.c_str());
}
#endif

#if !defined(__SANITIZE_ADDRESS__)  // a sanitized preload library starts in no other program
TEST(SimWrapper, AGoodRunLeavesNoEmptyWaveformFileBehindItsCheck)
{
    // The waveform file is checked by creating it; the program writes it
    // only once it maps the board, and this one never does.
    const std::string vcd = scratch("unused.vcd");
#if defined(__arm__)
    // The test binary itself serves as an armhf program that is sure to exist; listing tests under
    // a filter that matches none makes it end at once.
    const std::string program = "'" LARKSPUR_BINARY_DIR "/tests/native/larkspur_native_tests' --gtest_list_tests "
                                "--gtest_filter=None";
#else
    const std::string program = "true";
#endif
    const Outcome r = run("--vcd '" + vcd + "' -- " + program);
    // Checked first, since a refused run would leave no waveform file either and the next check
    // would pass for the wrong reason.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(access(vcd.c_str(), F_OK), 0);
}
#endif

#if !defined(__arm__) && !defined(__SANITIZE_ADDRESS__)
TEST(SimWrapper, ACommandIsNeverTakenForAnOptionOfExec)
{
    const std::string dir = scratch("bin");
    mkdir(dir.c_str(), 0700);
    const std::string program = dir + "/-p";
    // Echoes its arguments, so "ran --help" shows both that the file named -p was run and that
    // --help went to it instead of the wrapper.
    std::ofstream(program) << "#!/bin/sh\necho \"ran $*\"\n";
    chmod(program.c_str(), 0755);
    // The new directory goes in front for this one command, and the old PATH stays behind it so
    // other programs are still found.
    const Outcome r = run("-- -p --help", "PATH='" + dir + "':$PATH " + wrapper);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran --help\n");
    std::remove(program.c_str());
    rmdir(dir.c_str());
}

TEST(SimWrapper, PinmuxFileReachesTheProgramByItsFullPath)
{
    // The program may change its directory before it maps the board.
    const std::string dir = scratch("pinmux-dir");
    mkdir(dir.c_str(), 0700);
    // The content has to be valid, because the wrapper checks the file before it starts anything.
    std::ofstream(dir + "/board.pinmux") << "pad P9_14 mode 6\ntimebase PWMSS1 on\n";
    // The file is named relative to the directory entered by cd, and printenv shows the value a
    // started program receives.
    const Outcome r = run("--pinmux board.pinmux -- printenv LARKSPUR_SIM_PINMUX", "cd '" + dir + "' && " + wrapper);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir + "/board.pinmux\n");
    std::remove((dir + "/board.pinmux").c_str());
    rmdir(dir.c_str());
}

TEST(SimWrapper, TheInstalledWrapperRefusesAProgramOfAnAbiWithoutItsSimulator)
{
    // The installed wrapper names its preload by $LIB; without the x86-64
    // one, a host program would reach the machine's real /dev/mem. A name
    // that is also a shell builtin is the program exec finds on PATH.
    const std::string installed = LARKSPUR_BINARY_DIR "/pkg/larkspur-sim";
    std::string preload;
    std::istringstream lines(slurp(installed));
    for (std::string line; std::getline(lines, line) && preload.empty();)
        if (line.compare(0, 9, "preload=\"") == 0)
            preload = line.substr(9, line.size() - 10);
    // The text searched for includes the backslash that stands before $LIB in the script, five
    // characters in all. This must be an ASSERT: with nothing found, the replace below would
    // throw. A missing wrapper file also ends here, as an empty string.
    ASSERT_NE(preload.find("\\$LIB"), std::string::npos) << preload;
    preload.replace(preload.find("\\$LIB"), 5, "lib/x86_64-linux-gnu");
    // With the library in place there is nothing to refuse, and the programs below would start.
    if (access(preload.c_str(), F_OK) == 0)
        GTEST_SKIP() << preload << " is installed";
    // A bare name, a full path and a program started through env must all be refused alike; the
    // empty output shows that echo never ran.
    for (const char *program : {"echo started", "/bin/echo started", "-- env echo started"}) {
        const Outcome r = run(program, installed);
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.err, "larkspur-sim: " + preload + " is not installed (the simulated board for the program's ABI)\n")
            << program;
        EXPECT_EQ(r.out, "") << program;
    }
}
#endif
