// GPIO banks, clock gating, debouncing and the sleep helpers on the
// simulated board.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

// ---- nanosleep, as the library sees it -------------------------------------
// While `recording`, requests are noted and not slept; a request the kernel
// would refuse is passed on so the real error comes back.
namespace {

// Checks the GPIO bank, clock, debounce and delay calls by what they print, return, write to
// registers and ask of the kernel. The Banks cases run in a process of their own on a simulated
// board and compare the traced accesses with an exact sequence. The Delays cases need no board:
// they switch on recording, make one call and read the noted request from sleeps. The nanosleep
// defined here, its two switches and that list are shared state, so a case empties the list first
// and restores the switches right after the call.
struct Sleep {
    long sec, nsec;
    // True when the caller passed a place for the unslept time, as code that means to resume an
    // interrupted sleep would.
    bool remainder;
};
// Off except around the call under test, so other sleeps in the process still reach the real
// function and take their time.
bool recording = false;
// When not 0, a recorded call fails with this errno. It stays in force until it is set back to 0.
int injected_errno = 0;
std::vector<Sleep> sleeps;

using nanosleep_fn = int (*)(const struct timespec *, struct timespec *);

}  // namespace

// With C linkage and the same name and signature, this definition is the one that calls from the
// library resolve to, ahead of the C library's.
extern "C" int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    // RTLD_NEXT looks past this definition to the next one in load order; a plain lookup could
    // find this function again and recurse. The static makes the lookup happen once.
    static nanosleep_fn real = reinterpret_cast<nanosleep_fn>(dlsym(RTLD_NEXT, "nanosleep"));
    if (!recording)
        return real(request, remaining);
    // Noted before any outcome is chosen, so failed requests are counted as well.
    sleeps.push_back({static_cast<long>(request->tv_sec), static_cast<long>(request->tv_nsec), remaining != nullptr});
    if (injected_errno != 0) {
        errno = injected_errno;
        return -1;
    }
    // The kernel accepts nanoseconds from 0 to 999999999 and no negative seconds. Anything else
    // fails at once with EINVAL, so passing it on costs no waiting time.
    if (request->tv_nsec < 0 || request->tv_nsec >= 1000000000L || request->tv_sec < 0)
        return real(request, remaining);
    return 0;
}

namespace {

// Eight lower-case digits with leading zeros, the form used in the trace, so that 0x100 becomes
// "0x00000100". The ten characters and the terminator fit the buffer.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// Indexed by bank number, in the form sim::peek and sim::poke take.
const char *const kClkCtrl[4] = {"CM_WKUP_GPIO0_CLKCTRL", "CM_PER_GPIO1_CLKCTRL", "CM_PER_GPIO2_CLKCTRL",
                                 "CM_PER_GPIO3_CLKCTRL"};

class Banks : public testing::TestWithParam<Mode> {
protected:
    // Passes the mode and the start state on. After Start::Booted the cases use the banks at once;
    // Start::Reset is for those that need a bank whose clock is still off.
    void run(const std::function<void()> &body, Start start = Start::Booted)
    {
        test::in_fresh_process(GetParam(), body, start);
    }
};

}  // namespace

// ---- debouncing ----------------------------------------------------------------

TEST_P(Banks, DebouncingSetsClockEnableAndTime)
{
    run([] {
        test::map_board();
        // One pin in each of the four banks, with the bank and bit it must map to. The times
        // include both ends of the accepted range, 0 and 255.
        struct Case {
            int port, pin, time;
            const char *clkctrl, *gpio;
            uint32_t mask;
        } cases[] = {
            {9, 15, 255, "CM_PER_GPIO1_CLKCTRL", "GPIO1", 1u << 16},
            {8, 13, 10, "CM_WKUP_GPIO0_CLKCTRL", "GPIO0", 1u << 23},  // bank 0 lives in CM_WKUP
            {8, 7, 0, "CM_PER_GPIO2_CLKCTRL", "GPIO2", 1u << 2},
            {9, 31, 7, "CM_PER_GPIO3_CLKCTRL", "GPIO3", 1u << 14},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.port) + "." + std::to_string(c.pin));
            const std::string en = std::string(c.gpio) + "_DEBOUNCENABLE", tm = std::string(c.gpio) + "_DEBOUNCINGTIME";
            sim::poke(en, 0x00000100);  // another pin of the bank already debounced
            // Taken before the watch and used as the base for all later comparisons, so the case
            // does not depend on what the register holds at the start.
            const uint32_t clk = sim::peek(c.clkctrl);
            test::begin_watch();
            int r = 1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_Enable_Debouncing(c.port, c.pin, c.time); }), "");
            EXPECT_EQ(r, 0);
            // 0x40000 is the debounce clock bit; the rest of the register must keep its value.
            EXPECT_EQ(sim::peek(c.clkctrl), clk | 0x40000u);
            EXPECT_EQ(sim::peek(en), 0x100u | c.mask);
            EXPECT_EQ(sim::peek(tm), static_cast<uint32_t>(c.time));
            // The two shared registers are read and written back, the time is written outright. It
            // belongs to the whole bank, so the last call decides it for all debounced pins of
            // that bank. For 8.13 the enable word goes from 0x00000100 to 0x00800100.
            test::expect_sequence("R32 " + std::string(c.clkctrl) + " " + hex(clk) + "\n" +
                            "W32 " + c.clkctrl + " " + hex(clk | 0x40000u) + "\n" +
                            "R32 " + en + " 0x00000100\n" +
                            "W32 " + en + " " + hex(0x100u | c.mask) + "\n" +
                            "W32 " + tm + " " + hex(static_cast<uint32_t>(c.time)) + "\n");

            // Disabling clears only the debounce clock bit: MODULEMODE keeps its
            // value and the bank stays usable; the time is written as given.
            test::begin_watch();
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_Disable_Debouncing(c.port, c.pin, 0); }), "");
            EXPECT_EQ(r, 0);
            EXPECT_EQ(sim::peek(c.clkctrl), clk & ~0x40000u);
            // The bit of the other pin, set before the case began, must outlast both calls.
            EXPECT_EQ(sim::peek(en), 0x100u);
            EXPECT_EQ(sim::peek(tm), 0u);
            test::expect_sequence("R32 " + std::string(c.clkctrl) + " " + hex(clk | 0x40000u) + "\n" +
                            "W32 " + c.clkctrl + " " + hex(clk & ~0x40000u) + "\n" +
                            "R32 " + en + " " + hex(0x100u | c.mask) + "\n" +
                            "W32 " + en + " 0x00000100\n" +
                            "W32 " + tm + " 0x00000000\n");
        }
        // The bank is still clocked: a pin of it can be driven.
        test::begin_watch();
        pin_high(9, 15);
        test::expect_sequence("W32 GPIO1_SETDATAOUT 0x00010000\n");
    });
}

TEST_P(Banks, DebouncingRefusals)
{
    run([] {
        int r = 0;
        // Puts the same arguments through both calls, as they share their rules and differ only in
        // the name they print. The result is -1 here, not the 0 that the clock switches use for a
        // refusal.
        auto refused = [&r](int port, int pin, int time) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_Enable_Debouncing(port, pin, time); }),
                      "TARNA_sys_Enable_Debouncing : parameter error!\n")
                << port << "." << pin << " time " << time;
            EXPECT_EQ(r, -1);
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_Disable_Debouncing(port, pin, time); }),
                      "TARNA_sys_Disable_Debouncing : parameter error!\n")
                << port << "." << pin << " time " << time;
            EXPECT_EQ(r, -1);
        };
        refused(9, 15, 10);  // before the board is mapped
        test::map_board();
        test::begin_watch();
        // Times 256 and -1 lie just outside 0 to 255, ports 7 and 10 just outside 8 and 9, and
        // pins 0 and 47 just outside the header. The remaining pins exist on the header but are
        // refused. The last port is the smallest int, written as a difference because 2147483648
        // does not fit an int.
        const int cases[][3] = {{9, 15, 256}, {9, 15, -1}, {10, 15, 1}, {7, 15, 1}, {9, 0, 1}, {9, 47, 1},
                                {9, 1, 1},    {9, 24, 1},  {9, 39, 1},  {8, 2, 1},  {-2147483647 - 1, 1, 1}};
        for (const auto &c : cases)
            refused(c[0], c[1], c[2]);
        test::expect_untouched("a refused debouncing call");
    });
}

// ---- module clocks ---------------------------------------------------------------

TEST_P(Banks, ModuleClockSwitchesKeepTheOtherBits)
{
    run(
        [] {
            test::map_board();
            for (int bank = 0; bank < 4; ++bank) {
                SCOPED_TRACE(bank);
                const std::string reg = kClkCtrl[bank];
                sim::poke(reg, 0x00040000);  // debounce clock on, module disabled
                test::begin_watch();
                EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Enable_GPIO(bank), 1); }), "");
                // The mask leaves out bits 16 and 17, IDLEST, which change by themselves as the
                // module wakes. The debounce bit 0x40000 must still be there next to the enable
                // value 2.
                EXPECT_EQ(sim::peek(reg) & 0x0004FFFFu, 0x00040002u);
                // The enable, then IDLEST read until functional: once in
                // transition (0x1), then functional.
                test::expect_sequence("R32 " + reg + " 0x00040000\nW32 " + reg + " 0x00040002\nR32 " + reg +
                                      " 0x00050002\nR32 " + reg + " 0x00040002\n");
                EXPECT_EQ(sim::peek(reg) & 0x30000u, 0u) << "IDLEST follows MODULEMODE";
                test::begin_watch();
                EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Disable_GPIO(bank), 1); }), "");
                EXPECT_EQ(sim::peek(reg) & 0x0004FFFFu, 0x00040000u);
                // IDLEST 3 means disabled: the module has followed the cleared enable bits.
                EXPECT_EQ(sim::peek(reg) & 0x30000u, 0x30000u);
                // A bank that was switched off can be switched on again.
                EXPECT_EQ(TARNA_sys_Enable_GPIO(bank), 1);
            }
        },
        Start::Reset);
}

// A bank whose IDLEST never leaves "transition": refused after the bound,
// the clock off again.
TEST_P(Banks, ABankThatNeverWakesIsRefused)
{
    run(
        [] {
            test::map_board();
            sim::set_clock_transition(~0u);
            // Unlike TARNA_sys_Enable_Debouncing, this call answers 1 for success and 0 for a
            // refusal.
            EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Enable_GPIO(2), 0); }),
                      "TARNA_sys_Enable_GPIO: GPIO2 module clock not functional!\n");
            EXPECT_EQ(sim::peek(kClkCtrl[2]) & 0x3u, 0u);
            // A bank already on is functional: nothing to wait for.
            EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Enable_GPIO(0), 1); }), "");
        },
        Start::Reset);
}

TEST_P(Banks, ModuleClockRefusals)
{
    run([] {
        // Both numbers are valid; they are refused because the board has not been mapped yet. The
        // loop after the mapping has numbers out of range instead.
        for (int bank : {0, 3}) {
            EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Enable_GPIO(bank), 0); }),
                      "TARNA_sys_Enable_GPIO: parameter error!\n");
            EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Disable_GPIO(bank), 0); }),
                      "TARNA_sys_Disable_GPIO: parameter error!\n");
        }
        test::map_board();
        test::begin_watch();
        for (int bank : {4, -1, 1000, -2147483647 - 1}) {
            EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Enable_GPIO(bank), 0); }),
                      "TARNA_sys_Enable_GPIO: parameter error!\n");
            EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_sys_Disable_GPIO(bank), 0); }),
                      "TARNA_sys_Disable_GPIO: parameter error!\n");
        }
        test::expect_untouched("a refused clock switch");
    });
}

// On the silicon an access to a bank whose module clock is off aborts; the
// simulator reports it and the process dies of it.
TEST(BanksDeathTest, UnclockedBankAccessIsReported)
{
    // The statement runs in a child process, and the pattern is matched against what it writes to
    // stderr. Pin 8.12 belongs to GPIO1, whose clock is off after a reset, and 0x194 is the offset
    // of its SETDATAOUT register. Should the access go through, the child would exit with 0 and
    // the expected signal would not be there.
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device, Start::Reset);
            sim::require_simulator();
            test::stdout_of([] { iolib_init(); });
            pin_high(8, 12);
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "GPIO1\\+0x194: access while the bank's module clock is off");
}

// ---- bank-level direction and levels -----------------------------------------------

TEST_P(Banks, SetDirClearsOutputsThenSetsInputs)
{
    run([] {
        test::map_board();
        sim::poke("GPIO1_OE", 0xFFFF0000);
        test::begin_watch();
        int r = 1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_GPIO_set_dir(1, 0x0000000F, 0x00F000F0); }), "");
        EXPECT_EQ(r, 0);
        // A 1 in OE makes the pin an input. From 0xFFFF0000, clearing the output mask 0x00F000F0
        // gives 0xFF0F0000, and setting the input mask 0x0000000F gives 0xFF0F000F.
        EXPECT_EQ(sim::peek("GPIO1_OE"), 0xFF0F000Fu);
        test::expect_sequence("R32 GPIO1_OE 0xffff0000\nW32 GPIO1_OE 0xff0f0000\n"
                        "R32 GPIO1_OE 0xff0f0000\nW32 GPIO1_OE 0xff0f000f\n");
        // A bit named in both masks ends as an input.
        EXPECT_EQ(TARNA_GPIO_set_dir(1, 0x10, 0x10), 0);
        EXPECT_EQ(sim::peek("GPIO1_OE") & 0x10u, 0x10u);
        // No safety mask applies to directions.
        EXPECT_EQ(TARNA_GPIO_set_dir(3, 0, 0xFFFFFFFF), 0);
        EXPECT_EQ(sim::peek("GPIO3_OE"), 0u);
    });
}

TEST_P(Banks, SetDirRefusals)
{
    run([] {
        int r = 0;
        // Valid arguments, refused because no board is mapped; the rows below are tried with one.
        // Their first entry shows that two empty masks are refused too, even for a valid bank.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_GPIO_set_dir(1, 1, 0); }), "TARNA_GPIO_set_dir: parameter error!\n");
        EXPECT_EQ(r, -1);
        test::map_board();
        test::begin_watch();
        const struct {
            int bank;
            uint32_t in, out;
        } cases[] = {{1, 0, 0}, {4, 1, 0}, {-1, 0, 1}, {-2147483647 - 1, 1, 1}};
        for (const auto &c : cases) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_GPIO_set_dir(c.bank, c.in, c.out); }),
                      "TARNA_GPIO_set_dir: parameter error!\n");
            EXPECT_EQ(r, -1);
        }
        test::expect_untouched("a refused TARNA_GPIO_set_dir");
    });
}

TEST_P(Banks, HighAndLowStayInsideTheSafeMask)
{
    run([] {
        test::map_board();
        const char *const gpio[4] = {"GPIO0", "GPIO1", "GPIO2", "GPIO3"};
        for (int bank = 0; bank < 4; ++bank) {
            for (uint32_t bits : {0xFFFFFFFFu, 0x00000001u, 0x80004000u}) {
                // Bits outside the bank's mask are dropped silently. The write happens even if
                // nothing is left, as the last check of this case shows with 0x00000000.
                const uint32_t expected = bits & TARNA_GPIO_SAFE_MASK[bank];
                test::begin_watch();
                TARNA_GPIO_high(bank, bits);
                test::expect_sequence("W32 " + std::string(gpio[bank]) + "_SETDATAOUT " + hex(expected) + "\n");
                // Only in memory mode is the set register read back as the word written; in device
                // mode the trace alone carries the check.
                if (sim::mode() == Mode::Memory) {
                    EXPECT_EQ(sim::peek(std::string(gpio[bank]) + "_SETDATAOUT"), expected);
                }
                // Removes the SETDATAOUT write, so the next sequence holds the CLEARDATAOUT write
                // alone.
                sim::clear_trace();
                TARNA_GPIO_low(bank, bits);
                test::expect_sequence("W32 " + std::string(gpio[bank]) + "_CLEARDATAOUT " + hex(expected) + "\n");
            }
        }
        test::begin_watch();
        TARNA_GPIO_high(1, 0xFFFFFFFF);
        // Written out as a number because the loop above takes its expectation from the library's
        // own table and would follow a change to it.
        test::expect_sequence("W32 GPIO1_SETDATAOUT 0xf00ff0ff\n");
        sim::clear_trace();
        TARNA_GPIO_low(3, 0x1);
        test::expect_sequence("W32 GPIO3_CLEARDATAOUT 0x00000000\n");
    });
}

TEST_P(Banks, GetReturnsTheRequestedBitsInPlace)
{
    run([] {
        test::declare_gpio_pads();  // P8_6 (GPIO1_3) out of its eMMC mode, P8_26's pull-up off
        test::map_board();
        // Bits 15 and 3 make 0x8008. On the device the level is applied to the line and DATAIN
        // follows; in memory mode DATAIN is filled in directly.
        if (sim::mode() == Mode::Device) {
            sim::set_input(1, 15, true);
            sim::set_input(1, 3, true);
        } else {
            sim::poke("GPIO1_DATAIN", 0x00008008);
        }
        test::begin_watch();
        // The bits come back in place, so a high pin 15 reads as 0x8000 and not as 1. Callers
        // should test for nonzero.
        EXPECT_EQ(TARNA_GPIO_get(1, 0x8000), 0x8000u);
        test::expect_sequence("R32 GPIO1_DATAIN 0x00008008\n");
        EXPECT_EQ(TARNA_GPIO_get(1, 0xFFFFFFFF), 0x00008008u);
        EXPECT_EQ(TARNA_GPIO_get(1, 0x4000), 0u);
    });
}

TEST_P(Banks, BankCallsWithoutABankTouchNothing)
{
    run([] {
        for (int round = 0; round < 2; ++round) {
            if (round == 1)
                test::map_board();
            test::begin_watch();
            // In the first round bank 1 is a valid number without a mapping; in the second, 4 is
            // the first number past the end. Reads answer 0, which cannot be told apart from pins
            // that are low.
            for (int bank : {round == 0 ? 1 : 4, 5, 255, -1, 1 << 30, -2147483647 - 1}) {
                TARNA_GPIO_high(bank, 0xFFFFFFFF);
                TARNA_GPIO_low(bank, 0xFFFFFFFF);
                EXPECT_EQ(TARNA_GPIO_get(bank, 0xFFFFFFFF), 0u) << bank;
            }
            test::expect_untouched("a bank call without a mapped bank");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sim, Banks, testing::Values(Mode::Memory, Mode::Device), test::mode_name);

// ---- delays ------------------------------------------------------------------------

namespace {

// One row is one call: the argument, the nanoseconds it must ask for, its result and its text on
// stderr.
struct DelayCase {
    const char *call;
    int (*fn)(int);
    int argument;
    long nsec;           // the request made
    int result;
    const char *stderr_text;
};

// The three functions treat bad values differently. iolib_delay_ms replaces one outside 0 to 999
// by 999 ms, prints a message and still sleeps. TARNA_sys_delay_ms passes the product on and
// reports the kernel's refusal: 1500 ms becomes 1500000000 ns, over the limit of 999999999. It
// returns 1 for success, whereas iolib_delay_ms returns 0 in all its rows. TARNA_sys_delay_us
// returns 0 and prints nothing in all its rows, so only the noted request tells them apart.
const DelayCase kDelays[] = {
    {"iolib_delay_ms", iolib_delay_ms, 999, 999000000, 0, ""},
    {"iolib_delay_ms", iolib_delay_ms, 0, 0, 0, ""},
    {"iolib_delay_ms", iolib_delay_ms, 1000, 999000000, 0, "delay_ms error: delay value needs to be less than 999\n"},
    {"iolib_delay_ms", iolib_delay_ms, -1, 999000000, 0, "delay_ms error: delay value needs to be less than 999\n"},
    {"TARNA_sys_delay_ms", TARNA_sys_delay_ms, 0, 0, 1, ""},
    {"TARNA_sys_delay_ms", TARNA_sys_delay_ms, 250, 250000000, 1, ""},
    {"TARNA_sys_delay_ms", TARNA_sys_delay_ms, 1500, 1500000000, 0, "delay_ms error: Invalid argument\n"},
    {"TARNA_sys_delay_ms", TARNA_sys_delay_ms, -1, -1000000, 0, "delay_ms error: Invalid argument\n"},
    // Beyond what a 32-bit product holds: a request the kernel refuses.
    {"TARNA_sys_delay_ms", TARNA_sys_delay_ms, 3000, 1000000000, 0, "delay_ms error: Invalid argument\n"},
    {"TARNA_sys_delay_ms", TARNA_sys_delay_ms, -2147483647 - 1, -1, 0, "delay_ms error: Invalid argument\n"},
    {"TARNA_sys_delay_us", TARNA_sys_delay_us, 250, 250000, 0, ""},
    {"TARNA_sys_delay_us", TARNA_sys_delay_us, 1500000, 1500000000, 0, ""},
    {"TARNA_sys_delay_us", TARNA_sys_delay_us, -5, -5000, 0, ""},
    {"TARNA_sys_delay_us", TARNA_sys_delay_us, 2147483647, 1000000000, 0, ""},
};

}  // namespace

TEST(Delays, RequestsResultsAndMessages)
{
    for (const DelayCase &c : kDelays) {
        SCOPED_TRACE(std::string(c.call) + "(" + std::to_string(c.argument) + ")");
        sleeps.clear();
        recording = true;
        // A value that no row expects, so a call that left it unset would show.
        int r = -7;
        const std::string err = test::stderr_of([&] { r = c.fn(c.argument); });
        recording = false;
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(err, c.stderr_text);
        // Fatal, because the checks below read the first entry.
        ASSERT_EQ(sleeps.size(), 1u);
        // The whole delay is placed in the nanosecond field, even where it exceeds a second.
        EXPECT_EQ(sleeps[0].sec, 0);
        EXPECT_EQ(sleeps[0].nsec, c.nsec);
        EXPECT_FALSE(sleeps[0].remainder);
    }
}

TEST(Delays, AnInterruptedSleepIsNotResumed)
{
    const struct {
        int (*fn)(int);
        int result;
        const char *stderr_text;
    } cases[] = {
        {iolib_delay_ms, 0, "delay_ms error: Interrupted system call\n"},
        {TARNA_sys_delay_ms, 0, "delay_ms error: Interrupted system call\n"},
        {TARNA_sys_delay_us, 0, ""},
    };
    for (const auto &c : cases) {
        sleeps.clear();
        recording = true;
        // The replacement notes the request and then fails as if a signal had arrived. The
        // argument 5 is valid for all three functions, so the failure can have no other cause.
        injected_errno = EINTR;
        int r = -7;
        const std::string err = test::stderr_of([&] { r = c.fn(5); });
        recording = false;
        injected_errno = 0;
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(err, c.stderr_text);
        // A single request means the call gave up after the interruption instead of sleeping
        // again.
        EXPECT_EQ(sleeps.size(), 1u);
    }
}
