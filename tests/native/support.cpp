/*
 * Runs test bodies in forked children on a new simulated board, captures what they print and
 * checks which registers they touch. A child reports back through its wait status and its output.
 * Captured text passes through an in-memory file that stands in for the descriptor until the
 * capture ends. begin_watch has to run before the call being checked, because expect_untouched and
 * expect_sequence judge against the state it leaves.
 */
#include "support.h"

#include "Daroderu.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

void in_fresh_process(larkspur_sim::Mode mode, const std::function<void()> &body, larkspur_sim::Start start)
{
    // Text still buffered here would be copied into the child by fork and printed twice, once by
    // each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        larkspur_sim::fresh_board(mode, start);
        larkspur_sim::require_simulator();
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        // gtest's failure record lives in the child's own memory, so it travels as the exit code.
        // _exit runs no atexit handlers and flushes no stdio, hence the flushes just above.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "the test's child process died of signal " << WTERMSIG(status);
    else
        EXPECT_EQ(WEXITSTATUS(status), 0) << "assertions failed in the test's child process (see above)";
}

Capture::Capture(int fd) : fd_(fd)
{
    std::fflush(fd == 1 ? stdout : stderr);
    file_ = static_cast<int>(memfd_create("capture", MFD_CLOEXEC));
    saved_ = dup(fd);
    dup2(file_, fd);
}

Capture::~Capture()
{
    text();
}

std::string Capture::text()
{
    if (done_)
        return text_;
    done_ = true;
    // The flush must come before dup2 restores the descriptor; buffered text would otherwise go to
    // the real output and be missing from the result.
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    // Writes through fd_ moved the file offset it shares with file_, so pread keeps its own
    // position, starting at 0.
    while ((n = pread(file_, buf, sizeof buf, at)) > 0) {
        text_.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    close(file_);
    return text_;
}

std::string stdout_of(const std::function<void()> &body)
{
    Capture c(1);
    body();
    return c.text();
}

std::string stderr_of(const std::function<void()> &body)
{
    Capture c(2);
    body();
    return c.text();
}

void declare_pwm_time_bases()
{
    ASSERT_TRUE(larkspur_sim::boot_config("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on\n"));
}

void preset_pwmss0_1khz(std::uint16_t tbctl)
{
    larkspur_sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
    larkspur_sim::poke16("PWMSS0_TBPRD", 50000);
    larkspur_sim::poke16("PWMSS0_CMPA", 25000);
    larkspur_sim::poke16("PWMSS0_CMPB", 12500);
    larkspur_sim::poke16("PWMSS0_AQCTLA", 0x0012);
    larkspur_sim::poke16("PWMSS0_AQCTLB", 0x0102);
    larkspur_sim::poke16("PWMSS0_TBCTL", tbctl);
}

void declare_gpio_pads()
{
    std::string lines;
    for (int port : {8, 9})
        for (int pin = 1; pin <= 46; ++pin) {
            const std::string name = "P" + std::to_string(port) + "_" + std::to_string(pin);
            // A zero address means the pin has no pad to configure, so it gets no line.
            if (larkspur_sim::pad_address(name) != 0)
                lines += "pad " + name + " mode 7 rx\n";
        }
    ASSERT_TRUE(larkspur_sim::boot_config(lines));
}

void map_board()
{
    ASSERT_EQ(stdout_of([] { ASSERT_EQ(iolib_init(), 0); }), "");
}

volatile std::uint32_t *map_physical(std::uint32_t phys, std::uint32_t length)
{
    const int fd = open("/dev/mem", O_RDWR);
    if (fd < 0)
        return nullptr;
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<volatile std::uint32_t *>(p);
}

void expect_store_refused(std::uint32_t phys, unsigned width, const char *clock, const char *report)
{
    // The statement runs in gtest's death-test child. mmap needs a page-aligned offset, so phys
    // 0x1234 maps page 0x1000 and stores at offset 0x234. A store that goes through reaches
    // exit(0), which fails the SIGBUS check.
    EXPECT_EXIT(
        {
            larkspur_sim::fresh_board(larkspur_sim::Mode::Device);
            if (clock != nullptr)
                larkspur_sim::poke(clock, 2);
            volatile std::uint8_t *w = reinterpret_cast<volatile std::uint8_t *>(map_physical(phys & ~0xFFFu, 0x1000));
            if (width == 2)
                *reinterpret_cast<volatile std::uint16_t *>(w + (phys & 0xFFF)) = 0;
            else
                *reinterpret_cast<volatile std::uint32_t *>(w + (phys & 0xFFF)) = 0;
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), report);
}

void begin_watch()
{
    larkspur_sim::snapshot();
    larkspur_sim::clear_trace();
}

void expect_untouched(const std::string &what)
{
    EXPECT_TRUE(larkspur_sim::changes_since_snapshot().empty()) << what << " changed a register";
    if (larkspur_sim::mode() == larkspur_sim::Mode::Device) {
        // A read, or a write of the value already held, leaves the registers equal to the snapshot
        // and shows only in the trace.
        EXPECT_EQ(larkspur_sim::format(larkspur_sim::trace()), "") << what << " reached a register";
    }
}

void expect_sequence(const std::string &expected)
{
    if (larkspur_sim::mode() == larkspur_sim::Mode::Device) {
        EXPECT_EQ(larkspur_sim::format(larkspur_sim::trace()), expected);
    }
}

std::string mode_name(const testing::TestParamInfo<larkspur_sim::Mode> &info)
{
    return info.param == larkspur_sim::Mode::Memory ? "Memory" : "Device";
}

}  // namespace test
