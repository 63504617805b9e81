// The PWM generator on the simulated board: mapping and clocks, the
// frequency solver's worked examples and boundaries, refusals that touch
// nothing, counter freeze and restart, the clock report.
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

namespace {

// Drives the PWM calls against a simulated board and compares their printed text, return values,
// register contents and traced accesses with fixed expectations. Apart from the address table
// check, the cases go through Pwm::run, which gives them a process and board of their own, because
// the library keeps its windows in global pointer arrays. The usual order is to map the board,
// initialise the PWM subsystems, start a watch and then make the call under test. A watch started
// earlier would also record the accesses of the setup.
constexpr std::uint32_t PWMSS_BASE[3] = {0x48300000, 0x48302000, 0x48304000};
// Indexed by module number. sim::peek takes these names; the low two bits read 2 when the module
// is enabled and 0 when it is off.
const char *const kClkCtrl[3] = {"CM_PER_EPWMSS0_CLKCTRL", "CM_PER_EPWMSS1_CLKCTRL", "CM_PER_EPWMSS2_CLKCTRL"};

class Pwm : public testing::TestWithParam<Mode> {
protected:
    // On a board whose PWM channels the kernel has enabled (the time bases
    // on) unless a case says otherwise.
    void run(const std::function<void()> &body, Start start = Start::Booted)
    {
        test::in_fresh_process(
            GetParam(),
            [&body, start] {
                // With Start::Booted, CONTROL_pwmss_ctrl reads 0x7, one enable bit for each
                // module. With Start::Reset this step is skipped and the register reads 0, so
                // initialisation is refused at module 0. It must come before the body, whose cases
                // overwrite the register with values of their own.
                if (start == Start::Booted)
                    test::declare_pwm_time_bases();
                body();
            },
            start);
    }
};

// Counts windows, not distinct modules: a base that is mapped twice adds two. A second
// initialisation that kept the earlier windows would therefore give 6 instead of 3.
int pwm_windows()
{
    int n = 0;
    for (const sim::Window &w : sim::windows())
        for (std::uint32_t base : PWMSS_BASE)
            n += w.phys == base && w.length == 0x1000;
    return n;
}

// Checks the library's pointers and the simulator's list of windows separately. Null pointers
// alone would not show a window that was forgotten while still mapped.
void expect_unmapped()
{
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(pwmss_ptr[m], nullptr);
        EXPECT_EQ(ecap_ptr[m], nullptr);
        EXPECT_EQ(eqep_ptr[m], nullptr);
        EXPECT_EQ(epwm_ptr[m], nullptr);
    }
    EXPECT_EQ(pwm_windows(), 0);
}

// The board mapped and the PWM subsystems initialised, silently.
void init_pwm()
{
    test::map_board();
    // A fatal assertion returns only from the function it stands in: the inner one ends the
    // lambda, the outer one ends init_pwm, and the calling case goes on. TARNA_PWM_Init answers 1
    // for success and 0 for a refusal.
    ASSERT_EQ(test::stdout_of([] { ASSERT_EQ(TARNA_PWM_Init(), 1); }), "");
}

// The captured text is the return value, so the call's own result goes out through the pointer.
// Callers preset it to -1, which neither success (1) nor refusal (0) yields.
std::string setting_output(unsigned module, float hz, float a, float b, int *result)
{
    return test::stdout_of([&] { *result = TARNA_PWMSS_Setting(module, hz, a, b); });
}

// Builds the simulator's register name, for example "PWMSS1_TBPRD" for module 1 and "TBPRD".
std::string reg16(unsigned module, const char *name)
{
    return "PWMSS" + std::to_string(module) + "_" + name;
}

}  // namespace

// Ties the library's address table to the addresses pwm_windows looks for; if the two differed,
// the window counts in the other cases would mean nothing.
TEST(PwmTables, SubsystemBases)
{
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(PWMSS_AddressOffset[m], PWMSS_BASE[m]);
}

// ---- initialisation and release ----------------------------------------------

// A subsystem whose IDLEST never leaves "transition": Init gives up after the
// bound, says which, and maps nothing.
TEST_P(Pwm, ASubsystemThatNeverWakesIsRefused)
{
    run([] {
        test::map_board();
        sim::set_clock_transition(~0u);
        int r = -1;
        // Only module 0 is named: the modules are started in order, and the first one that fails
        // ends the call.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }), "TARNA_PWM_Init: PWMSS 0 module clock not functional!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(pwm_windows(), 0);
        // The enable value 2 must not stay behind in the low bits of a module that was refused.
        EXPECT_EQ(sim::peek(kClkCtrl[0]) & 0x3u, 0u);
    });
}

TEST_P(Pwm, InitMapsAndClocksAllThree)
{
    run([] {
        test::map_board();
        // Drops the accesses made while the board was mapped, so the sequence below holds only
        // what TARNA_PWM_Init does.
        sim::clear_trace();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }), "");
        EXPECT_EQ(r, 1);
        for (int m = 0; m < 3; ++m) {
            SCOPED_TRACE(m);
            ASSERT_NE(pwmss_ptr[m], nullptr);
            // The other three blocks lie inside the same 0x1000 window, so one mapping serves all
            // four pointers. Comparing as integers keeps the offsets in bytes, whatever the
            // pointer types: module 0's ePWM block is at 0x48300000 + 0x200.
            const auto base = reinterpret_cast<std::uintptr_t>(pwmss_ptr[m]);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ecap_ptr[m]), base + 0x100);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(eqep_ptr[m]), base + 0x180);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(epwm_ptr[m]), base + 0x200);
            EXPECT_EQ(sim::peek(kClkCtrl[m]) & 0x3u, 2u);
        }
        // One window for each subsystem. The sequence that follows also fixes the order within a
        // module: the time-base enable is read first, and the clock is switched on only after
        // that.
        EXPECT_EQ(pwm_windows(), 3);
        // Each enable waits for IDLEST: transition (0x1), then functional.
        test::expect_sequence("R32 CONTROL_pwmss_ctrl 0x00000007\n"
                              "W32 CM_PER_EPWMSS0_CLKCTRL 0x00000002\n"
                              "R32 CM_PER_EPWMSS0_CLKCTRL 0x00010002\n"
                              "R32 CM_PER_EPWMSS0_CLKCTRL 0x00000002\n"
                              "R32 CONTROL_pwmss_ctrl 0x00000007\n"
                              "W32 CM_PER_EPWMSS1_CLKCTRL 0x00000002\n"
                              "R32 CM_PER_EPWMSS1_CLKCTRL 0x00010002\n"
                              "R32 CM_PER_EPWMSS1_CLKCTRL 0x00000002\n"
                              "R32 CONTROL_pwmss_ctrl 0x00000007\n"
                              "W32 CM_PER_EPWMSS2_CLKCTRL 0x00000002\n"
                              "R32 CM_PER_EPWMSS2_CLKCTRL 0x00010002\n"
                              "R32 CM_PER_EPWMSS2_CLKCTRL 0x00000002\n");
        // Again without a release: the earlier windows go, none is left over.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }), "");
        EXPECT_EQ(r, 1);
        EXPECT_EQ(pwm_windows(), 3);
        // Release both unmaps the windows and sets the pointers to null; the second call below
        // relies on those nulls to find nothing to do.
        TARNA_PWM_Release();
        expect_unmapped();
        TARNA_PWM_Release();  // harmless again
        expect_unmapped();
    });
}

TEST_P(Pwm, InitWithoutTheBoardMapsNothing)
{
    run([] {
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }), "TARNA_PWM_Init: memory not mapped?\n");
        EXPECT_EQ(r, 0);
        expect_unmapped();
        // The printed message is not enough: the watch also has to show that the refusal came
        // before any register access.
        test::expect_untouched("TARNA_PWM_Init without iolib_init");
    });
}

// After iolib_free memh still holds the closed descriptor's number, which
// another file of the process may get: the windows must not come from there.
TEST_P(Pwm, InitAfterTheDescriptorWasClosedMapsNothing)
{
    run([] {
        test::map_board();
        const int number = memh;
        iolib_free();
        // Another /dev/mem descriptor, so a mapping through the number would
        // even succeed.
        const int another = open("/dev/mem", O_RDWR | O_CLOEXEC);
        ASSERT_GE(another, 0);
        const int other = dup2(another, number);
        ASSERT_EQ(other, number);
        close(another);
        test::begin_watch();
        int r = -1;
        // The refusal reads the same as for a board that was never mapped, so a caller cannot tell
        // the two states apart by text or result.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }), "TARNA_PWM_Init: memory not mapped?\n");
        EXPECT_EQ(r, 0);
        expect_unmapped();
        test::expect_untouched("TARNA_PWM_Init after iolib_free");
        close(other);
    });
}

TEST_P(Pwm, AWindowThatCannotBeMappedUnmapsTheOthers)
{
    // Each position needs its own run, since a failed attempt leaves clocks switched on. With
    // failing at 2, windows 0 and 1 are already mapped and have to be taken down again; with 0
    // there is nothing to undo.
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        run([failing] {
            test::map_board();
            sim::fail_mapping(PWMSS_BASE[failing], ENOMEM);
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }),
                      "TARNA_PWM_Init: PWMSS " + std::to_string(failing) + " mmap failure!\n");
            EXPECT_EQ(r, 0);
            expect_unmapped();
            // Modules clocked before the failure keep their clocks.
            for (int m = 0; m < failing; ++m)
                EXPECT_EQ(sim::peek(kClkCtrl[m]) & 0x3u, 2u);
            // A release after a failed initialisation must find the pointers already null and
            // change nothing.
            TARNA_PWM_Release();
            expect_unmapped();
        });
    }
}

TEST_P(Pwm, ATimeBaseDisabledInTheControlModuleFailsInit)
{
    // Each value clears one of the three enable bits: 0x6 is binary 110 and turns off module 0,
    // 0x5 is 101 for module 1, and 0x3 is 011 for module 2.
    const struct {
        std::uint32_t pwmss_ctrl;
        int module;
    } cases[] = {{0x6, 0}, {0x5, 1}, {0x3, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        run([c] {
            test::map_board();
            // Has to follow the setup done by run, which has set all three enables, and precede
            // the initialisation that reads them.
            sim::poke("CONTROL_pwmss_ctrl", c.pwmss_ctrl);
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }),
                      "PWMSS_module_ctrl : PWMSS-" + std::to_string(c.module) +
                          " timebase clock disable in Control Module\n");
            EXPECT_EQ(r, 0);
            // The whole register is compared: 0x30000 is IDLEST 3, disabled, with the enable bits
            // at 0. The refused module is thus off, while the modules before it stay clocked.
            EXPECT_EQ(sim::peek(kClkCtrl[c.module]), 0x30000u);
            for (int m = 0; m < c.module; ++m)
                EXPECT_EQ(sim::peek(kClkCtrl[m]) & 0x3u, 2u);
            expect_unmapped();
        });
    }
    // A board from reset: the kernel's PWM driver never set the enables.
    run(
        [] {
            test::map_board();
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWM_Init(); }),
                      "PWMSS_module_ctrl : PWMSS-0 timebase clock disable in Control Module\n");
            EXPECT_EQ(r, 0);
        },
        Start::Reset);
}

// Initialisations racing each other map under the library lock: every one
// succeeds, and the windows of all but the last are released.
TEST_P(Pwm, RacingInitsLeaveThreeWindows)
{
    run([] {
        test::map_board();
        std::vector<std::thread> threads;
        // Sized before the threads start, so the vector never moves and each thread writes only
        // its own element. A slot still at -1 would show a call that did not finish.
        std::vector<int> results(4, -1);
        // The capture spans both the starts and the joins, so text printed by any of the threads
        // would end up in it.
        const std::string out = test::stdout_of([&] {
            for (std::size_t t = 0; t < results.size(); ++t)
                threads.emplace_back([&results, t] { results[t] = TARNA_PWM_Init(); });
            for (auto &t : threads)
                t.join();
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(results, std::vector<int>(4, 1));
        // Four successful calls map twelve windows between them; nine must be gone again,
        // whichever thread came last.
        EXPECT_EQ(pwm_windows(), 3);
        for (int m = 0; m < 3; ++m)
            EXPECT_NE(epwm_ptr[m], nullptr);
    });
}

// ---- the frequency solver ----------------------------------------------------

TEST_P(Pwm, WorkedExamples)
{
    // The solver counts the period in 10 ns ticks and picks the smallest divider product that
    // brings it to 65535 or less. For 1000 Hz that is 100000 ticks: 100000 / 65535 is about 1.53,
    // so the product is 2, TBPRD is 50000, and duties of 50 and 25 percent give 25000 and 12500.
    // Fractions are cut off: 1 Hz with 1536 gives 65104.17, stored as 65104. Where several pairs
    // give the same product, as 1 x 8 and 2 x 4 do for 200 Hz, these rows expect the smaller
    // CLKDIV.
    const struct {
        unsigned module;
        float hz, a, b;
        const char *dividers;
        int tbprd;
        std::uint16_t cmpa, cmpb, tbctl;
    } cases[] = {
        {0, 1000, 50, 25, "1.000000 , HSPCLKDIV 2.000000", 50000, 25000, 12500, 0x0080},
        {0, 50, 50, 25, "4.000000 , HSPCLKDIV 8.000000", 62500, 31250, 15625, 0x0A00},
        {0, 200, 50, 25, "1.000000 , HSPCLKDIV 8.000000", 62500, 31250, 15625, 0x0200},
        {0, 20000, 50, 50, "1.000000 , HSPCLKDIV 1.000000", 5000, 2500, 2500, 0x0000},
        {0, 1, 10, 90, "128.000000 , HSPCLKDIV 12.000000", 65104, 6510, 58593, 0x1F00},
        // Target just above 1, and just below.
        {1, 1525.9f, 0, 100, "1.000000 , HSPCLKDIV 2.000000", 32767, 0, 32767, 0x0080},
        {2, 1526, 100, 0, "1.000000 , HSPCLKDIV 1.000000", 65530, 65530, 0, 0x0000},
        // The highest frequency: a period of one 10 ns tick.
        {0, 1e8f, 50, 100, "1.000000 , HSPCLKDIV 1.000000", 1, 0, 1, 0x0000},
    };
    run([&cases] {
        init_pwm();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.hz);
            int r = -1;
            // The text is compared to the last character, including the space after the final
            // newline.
            EXPECT_EQ(setting_output(c.module, c.hz, c.a, c.b, &r),
                      std::string("nearest CLKDIV ") + c.dividers + "\nnearest TBPRD " + std::to_string(c.tbprd) + "\n ");
            EXPECT_EQ(r, 1);
            EXPECT_EQ(sim::peek16(reg16(c.module, "TBPRD")), c.tbprd);
            EXPECT_EQ(sim::peek16(reg16(c.module, "CMPA")), c.cmpa);
            EXPECT_EQ(sim::peek16(reg16(c.module, "CMPB")), c.cmpb);
            // In both registers the low two bits are 2, which sets the output high when the
            // counter is at zero. The 1 further up clears it on the way up, at CMPA in 0x0012 and
            // at CMPB in 0x0102. The duty is therefore the share of the period spent high.
            EXPECT_EQ(sim::peek16(reg16(c.module, "AQCTLA")), 0x0012);
            EXPECT_EQ(sim::peek16(reg16(c.module, "AQCTLB")), 0x0102);
            // TBCTL carries both dividers: HSPCLKDIV in bits 7 to 9 and CLKDIV in bits 10 to 12.
            // For 50 Hz, 0x0A00 holds 4 in the first field, meaning divide by 8, and 2 in the
            // second, meaning divide by 4.
            EXPECT_EQ(sim::peek16(reg16(c.module, "TBCTL")), c.tbctl);
        }
    });
}

TEST_P(Pwm, OneKilohertzInOrderAndWhatTheOutputsCarry)
{
    run([] {
        init_pwm();
        test::begin_watch();
        int r = -1;
        setting_output(0, 1000, 50, 25, &r);
        EXPECT_EQ(r, 1);
        // The compare values go out before the period, and TBCTL comes last. It is written without
        // being read first, so a setting replaces the whole register; its low two bits become 0,
        // which lets a frozen counter run again.
        test::expect_sequence("W16 PWMSS0_CMPB 0x30d4\n"
                              "W16 PWMSS0_CMPA 0x61a8\n"
                              "W16 PWMSS0_TBPRD 0xc350\n"
                              "W16 PWMSS0_AQCTLA 0x0012\n"
                              "W16 PWMSS0_AQCTLB 0x0102\n"
                              "W16 PWMSS0_TBCTL 0x0080\n");
        const auto lines = sim::outputs();
        // Two lines, A and B, for each of the three modules. This is a fatal check because the
        // lines below index into the list.
        ASSERT_EQ(lines.size(), 6u);
        // The counter passes through TBPRD + 1 states: 50001 ticks of 20 ns make 1.00002 ms, hence
        // 999.98 Hz and not 1000.
        EXPECT_EQ(lines[0], "PWMSS0 A: 999.98 Hz, 50.0 % high, running");
        EXPECT_EQ(lines[1], "PWMSS0 B: 999.98 Hz, 25.0 % high, running");
    });
}

TEST_P(Pwm, RefusalsTouchNothing)
{
    // NaN fails every ordered comparison, so a test for "below 0 or above 100" alone would let it
    // through. That is why the frequency and both duties each have a row for it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two kinds of refusal are told apart by text. A bad module, a duty outside 0 to 100, a
    // negative frequency or a NaN is a parameter error. A frequency that passes those checks but
    // fits no divider, or is shorter than a tick, is reported as one that can't be generated.
    // 100000008 is the next float above 1e8, so it tests the upper limit as closely as the type
    // allows.
    const struct {
        const char *what;
        unsigned module;
        float hz, a, b;
        const char *message;
    } cases[] = {
        {"module 3", 3, 1000, 50, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"module -1", static_cast<unsigned>(-1), 1000, 50, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"duty A 100.5", 0, 1000, 100.5f, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"duty A -0.5", 0, 1000, -0.5f, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"duty B 100.5", 0, 1000, 50, 100.5f, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"duty B -0.5", 0, 1000, 50, -0.5f, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"frequency -1", 0, -1, 50, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"frequency NaN", 0, nan, 50, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"duty A NaN", 0, 1000, nan, 25, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"duty B NaN", 0, 1000, 50, nan, "TARNA_PWMSS_Setting: parameter error!\n"},
        {"frequency 0", 0, 0, 50, 25, "TARNA_PWMSS_Setting : Can't generate 0.000000 HZ \n"},
        // -0 is not below zero; its period was -inf, and the tick count
        // converted from it reached TBPRD.
        {"frequency -0", 0, -0.0f, 50, 25, "TARNA_PWMSS_Setting : Can't generate -0.000000 HZ \n"},
        {"frequency 0.5", 0, 0.5f, 50, 25, "TARNA_PWMSS_Setting : Can't generate 0.500000 HZ \n"},
        {"frequency 0.85", 1, 0.85f, 50, 25, "TARNA_PWMSS_Setting : Can't generate 0.850000 HZ \n"},
        // Periods shorter than one time-base tick: TBPRD 0, a dead output.
        {"frequency 2e8", 0, 2e8f, 50, 25, "TARNA_PWMSS_Setting : Can't generate 200000000.000000 HZ \n"},
        {"frequency above 1e8", 2, 100000008.0f, 50, 25,
         "TARNA_PWMSS_Setting : Can't generate 100000008.000000 HZ \n"},
        {"frequency +inf", 1, std::numeric_limits<float>::infinity(), 50, 25,
         "TARNA_PWMSS_Setting : Can't generate inf HZ \n"},
        {"frequency FLT_MAX", 0, std::numeric_limits<float>::max(), 0, 100,
         "TARNA_PWMSS_Setting : Can't generate 340282346638528859811704183484516925440.000000 HZ \n"},
    };
    run([&cases] {
        // With the windows in place, a refusal below can only come from the arguments.
        init_pwm();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            test::begin_watch();
            int r = -1;
            EXPECT_EQ(setting_output(c.module, c.hz, c.a, c.b, &r), c.message);
            EXPECT_EQ(r, 0);
            test::expect_untouched(c.what);
        }
        // The lowest frequency accepted, about 0.8515 Hz.
        int r = -1;
        // The largest divider product is 128 x 14 = 1792. At 0.852 Hz the period of about
        // 117370892 ticks divided by 1792 gives 65497, which still fits in 16 bits; at 0.85 Hz the
        // same division gives about 65652, which does not.
        EXPECT_EQ(setting_output(1, 0.852f, 50, 25, &r), "nearest CLKDIV 128.000000 , HSPCLKDIV 14.000000\n"
                                                         "nearest TBPRD 65497\n ");
        EXPECT_EQ(r, 1);
    });
}

// The calls that need TARNA_PWM_Init to have succeeded: without a window
// they refuse (or, enable and disable, do nothing) and reach no register.
TEST_P(Pwm, CallsWithoutAWindowTouchNothing)
{
    // The last row differs from the second in that windows did exist once: it shows that Release
    // takes the module back to the refusing state.
    const struct {
        const char *what;
        bool map_board, init;
    } cases[] = {
        {"board not mapped", false, false},
        {"PWM not initialised", true, false},
        {"PWM released", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run([c] {
            if (c.map_board)
                test::map_board();
            if (c.init) {
                ASSERT_EQ(test::stdout_of([] { ASSERT_EQ(TARNA_PWM_Init(), 1); }), "");
                TARNA_PWM_Release();
            }
            test::begin_watch();
            int set = -1, status = -1;
            // The arguments are valid here, so the text of a parameter error stands for the lack
            // of a window.
            EXPECT_EQ(test::stdout_of([&] { set = TARNA_PWMSS_Setting(0, 1000, 50, 25); }),
                      "TARNA_PWMSS_Setting: parameter error!\n");
            EXPECT_EQ(set, 0);
            EXPECT_EQ(test::stdout_of([] {
                          TARNA_ehrPWM_Enable(0);
                          TARNA_ehrPWM_Disable(0);
                      }),
                      "");
            test::expect_untouched(c.what);
            // The status call looks at the time-base enable in the control
            // module when that is mapped; an enabled one needs the window.
            test::begin_watch();
            EXPECT_EQ(test::stdout_of([&] { status = TARNA_PWMSS_Status(0); }), "TARNA_PWM_Status: parameter error!\n");
            EXPECT_EQ(status, 0);
            // One read and no write when the board is mapped, and no access at all when it is not.
            test::expect_sequence(c.map_board ? "R32 CONTROL_pwmss_ctrl 0x00000007\n" : "");
            EXPECT_TRUE(sim::changes_since_snapshot().empty());
        });
    }
}

// ---- counter, report ---------------------------------------------------------

TEST_P(Pwm, DisableFreezesAndEnableRuns)
{
    run([] {
        init_pwm();
        int r = -1;
        setting_output(0, 50, 50, 25, &r);
        test::begin_watch();
        // Freezing is a read and a write back with the low two bits set: 0x0A00 becomes 0x0A03.
        // The divider bits survive, so enabling needs only to clear those two bits to bring back
        // the same frequency.
        TARNA_ehrPWM_Disable(0);
        EXPECT_EQ(sim::peek16("PWMSS0_TBCTL"), 0x0A03);
        EXPECT_EQ(sim::outputs()[0], "PWMSS0 A: 50.00 Hz, 50.0 % high, frozen");
        TARNA_ehrPWM_Enable(0);
        EXPECT_EQ(sim::peek16("PWMSS0_TBCTL"), 0x0A00);
        EXPECT_EQ(sim::outputs()[0], "PWMSS0 A: 50.00 Hz, 50.0 % high, running");
        test::expect_sequence("R16 PWMSS0_TBCTL 0x0a00\n"
                              "W16 PWMSS0_TBCTL 0x0a03\n"
                              "R16 PWMSS0_TBCTL 0x0a03\n"
                              "W16 PWMSS0_TBCTL 0x0a00\n");
        // Modules out of range: nothing.
        test::begin_watch();
        for (int m : {-1, 3, 1000}) {
            TARNA_ehrPWM_Enable(m);
            TARNA_ehrPWM_Disable(m);
        }
        test::expect_untouched("enable and disable of modules out of range");
        // Release leaves the counter running.
        TARNA_PWM_Release();
        // The simulator keeps the registers itself, so the output can still be looked up once the
        // library has no window.
        EXPECT_EQ(sim::outputs()[0], "PWMSS0 A: 50.00 Hz, 50.0 % high, running");
    });
}

TEST_P(Pwm, StatusReportsTheClockAcknowledgements)
{
    run([] {
        init_pwm();
        // ePWM stop and enable, eQEP's, eCAP's: 1 0, 1 1, 0 1. In memory the
        // status word is what is stored; the simulated subsystem acknowledges
        // the enables it is asked for and never a clock stop.
        int r = -1;
        // 0x231 has bits 0, 4, 5 and 9 set. The pairs sit at bits 8 and 9 for ePWM, 4 and 5 for
        // eQEP, and 0 and 1 for eCAP, with the enable in the lower bit of each. On the device the
        // word is put into CLKCONFIG as a request, and the status follows from it.
        if (sim::mode() == Mode::Device) {
            sim::poke("PWMSS1_CLKCONFIG", 0x231);
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(1); }),
                      "PWMSS [1] :\tCLKSTOP_ACK 0 , CLK_EN_ACK 0 , CLKSTOP_ACK 0 , CLK_EN_ACK 1 , CLKSTOP_ACK 0 , "
                      "CLK_EN_ACK 1\n");
        } else {
            sim::poke("PWMSS1_CLKSTATUS", 0x231);
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(1); }),
                      "PWMSS [1] :\tCLKSTOP_ACK 1 , CLK_EN_ACK 0 , CLKSTOP_ACK 1 , CLK_EN_ACK 1 , CLKSTOP_ACK 0 , "
                      "CLK_EN_ACK 1\n");
        }
        EXPECT_EQ(r, 1);
        // Clears bit 2, the time-base enable of module 2. The report of a disabled time base
        // counts as an answer, so the result is 1, unlike the 0 for a bad module number.
        sim::poke("CONTROL_pwmss_ctrl", 0x3);
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(2); }),
                  "PWMSS [2] Timebase clock Disable , Control Module [pwmss_ctrl register]\n");
        EXPECT_EQ(r, 1);
        for (unsigned m : {3u, static_cast<unsigned>(-1)}) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(m); }), "TARNA_PWM_Status: parameter error!\n");
            EXPECT_EQ(r, 0);
        }
    });
}

// The time-base enable is reported from the control module whatever the
// windows: after TARNA_PWM_Init refused the module for it (and released
// every window), and before any initialisation on a board from reset.
TEST_P(Pwm, StatusReportsADisabledTimeBaseWithoutAWindow)
{
    run([] {
        test::map_board();
        sim::poke("CONTROL_pwmss_ctrl", 0x5);
        // Module 0 has passed by the time module 1 is refused, so this also covers the release of
        // a window that was already in use.
        ASSERT_EQ(test::stdout_of([] { ASSERT_EQ(TARNA_PWM_Init(), 0); }),
                  "PWMSS_module_ctrl : PWMSS-1 timebase clock disable in Control Module\n");
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(1); }),
                  "PWMSS [1] Timebase clock Disable , Control Module [pwmss_ctrl register]\n");
        EXPECT_EQ(r, 1);
        // Modules 0 and 2 have their time base; their windows are gone.
        for (unsigned m : {0u, 2u}) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(m); }), "TARNA_PWM_Status: parameter error!\n");
            EXPECT_EQ(r, 0);
        }
        // One read for each of the three calls, including the two that end in a parameter error:
        // the control module is looked at before the window.
        test::expect_sequence("R32 CONTROL_pwmss_ctrl 0x00000005\n"
                              "R32 CONTROL_pwmss_ctrl 0x00000005\n"
                              "R32 CONTROL_pwmss_ctrl 0x00000005\n");
        EXPECT_TRUE(sim::changes_since_snapshot().empty());
    });
    run(
        [] {
            test::map_board();
            test::begin_watch();
            for (unsigned m = 0; m < 3; ++m) {
                int r = -1;
                EXPECT_EQ(test::stdout_of([&] { r = TARNA_PWMSS_Status(m); }),
                          "PWMSS [" + std::to_string(m) +
                              "] Timebase clock Disable , Control Module [pwmss_ctrl register]\n");
                EXPECT_EQ(r, 1);
            }
            test::expect_sequence("R32 CONTROL_pwmss_ctrl 0x00000000\n"
                                  "R32 CONTROL_pwmss_ctrl 0x00000000\n"
                                  "R32 CONTROL_pwmss_ctrl 0x00000000\n");
        },
        Start::Reset);
}

// Runs each Pwm case once in memory mode and once in device mode, so an expectation that holds in
// just one of them has to branch on sim::mode().
INSTANTIATE_TEST_SUITE_P(Sim, Pwm, testing::Values(Mode::Memory, Mode::Device), test::mode_name);
