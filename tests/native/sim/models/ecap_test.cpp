// The simulated eCAP modules of the PWM subsystems: registers by name and
// width, the APWM output (what it carries, in the trace, the activity, the
// outputs and the waveform file) and the refusals of the silicon.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// Physical address of the first eCAP module, 0x100 into its subsystem at 0x48300000. The next two
// subsystems follow in steps of 0x2000, so ECAP1 sits at 0x48302100 and ECAP2 at 0x48304100.
constexpr std::uint32_t ECAP0 = 0x48300100;
// ECCTL2: APWM mode, counter free-running.
constexpr std::uint16_t APWM_RUNNING = 0x0210;

// The cast goes through a byte pointer because offsets here are in bytes, whereas adding to the
// 32-bit pointer would step four bytes at a time. ECCTL2 at 0x2A is the upper half of the word at
// 0x28, so it cannot be reached through a 32-bit index. The offset must be even.
volatile std::uint16_t &half(volatile std::uint32_t *base, std::uint32_t offset)
{
    return *reinterpret_cast<volatile std::uint16_t *>(reinterpret_cast<volatile std::uint8_t *>(base) + offset);
}

// 1 kHz (CAP1 = 99999: 100000 ticks of 10 ns), 25 % active (CAP2).
void preset_1khz(std::uint16_t ecctl2 = APWM_RUNNING)
{
    // The subsystem's module clock comes on first; without it the output line reads "module clock
    // off" instead of a frequency.
    sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
    sim::poke("ECAP0_CAP1", 99999);
    sim::poke("ECAP0_CAP2", 25000);
    sim::poke16("ECAP0_ECCTL2", ecctl2);
}

}  // namespace

TEST(SimEcap, RegistersByNameAndWidth)
{
    test::in_fresh_process(Mode::Memory, [] {
        // ECCTL1 and ECCTL2 share one 32-bit word but are two registers of width 2; the capture
        // registers and the counter are 4 bytes wide.
        const struct {
            const char *name;
            std::uint32_t phys;
            unsigned width;
        } cases[] = {
            {"ECAP0_TSCTR", ECAP0 + 0x00, 4},       {"ECAP0_CTRPHS", ECAP0 + 0x04, 4},
            {"ECAP0_CAP1", ECAP0 + 0x08, 4},        {"ECAP1_CAP2", 0x48302100 + 0x0C, 4},
            {"ECAP2_CAP3", 0x48304100 + 0x10, 4},   {"ECAP0_CAP4", ECAP0 + 0x14, 4},
            {"ECAP0_ECCTL1", ECAP0 + 0x28, 2},      {"ECAP0_ECCTL2", ECAP0 + 0x2A, 2},
            {"ECAP0_ECEINT", ECAP0 + 0x2C, 2},      {"ECAP0_ECFLG", ECAP0 + 0x2E, 2},
            {"ECAP0_ECCLR", ECAP0 + 0x30, 2},       {"ECAP0_ECFRC", ECAP0 + 0x32, 2},
            {"ECAP0_REVID", ECAP0 + 0x5C, 4},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // The lookup is checked in both directions, name to address and address to name, so an
            // entry that is right one way only still fails.
            EXPECT_EQ(sim::reg_address(c.name), c.phys);
            EXPECT_EQ(sim::reg_name(c.phys), c.name);
            EXPECT_EQ(sim::reg_width(c.phys), c.width);
        }
        EXPECT_EQ(sim::peek("ECAP0_REVID"), 0x44D22100u);
        // The start value has neither 0x0200 (APWM mode) nor 0x0010 (counter running) set, so a
        // module nobody has programmed is in capture mode with its counter stopped.
        EXPECT_EQ(sim::peek16("ECAP0_ECCTL2"), 0x0006);
        // The subsystem's own registers and its ePWM keep their names.
        EXPECT_EQ(sim::reg_name(0x48300000), "PWMSS0_IDVER");
        EXPECT_EQ(sim::reg_name(0x4830020A), "PWMSS0_TBPRD");
    });
}

// A native program programs eCAP0's APWM output through ecap_ptr: every
// access is served and traced, and the output shows.
TEST(SimEcap, ApwmThroughTheLibraryWindow)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        test::declare_pwm_time_bases();
        ASSERT_EQ(TARNA_PWM_Init(), 1);
        // The trace is compared as one exact string below, so whatever the set-up left in it has
        // to go first.
        sim::clear_trace();
        write_reg(ecap_ptr[0], 0x08, 99999);
        write_reg(ecap_ptr[0], 0x0C, 25000);
        // The control register comes last, when period and compare are already in place, and as a
        // 16-bit store because a 32-bit one at this register is refused.
        half(ecap_ptr[0], 0x2A) = APWM_RUNNING;
        // One load kept in a local leaves exactly one R32 line in the trace, however the value is
        // used afterwards.
        const std::uint32_t period = read_reg(ecap_ptr[0], 0x08);
        EXPECT_EQ(period, 99999u);
        EXPECT_EQ(sim::format(sim::trace()), "W32 ECAP0_CAP1 0x0001869f\n"
                                             "W32 ECAP0_CAP2 0x000061a8\n"
                                             "W16 ECAP0_ECCTL2 0x0210\n"
                                             "R32 ECAP0_CAP1 0x0001869f\n");
        // The single ECCTL2 store yields both lines, 0x0200 giving the mode and 0x0010 the
        // counter. The CAP1 and CAP2 accesses add no words of their own.
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"ECAP0 APWM mode", "ECAP0 counter running"}));
        const std::vector<std::string> out = sim::outputs();
        EXPECT_NE(std::find(out.begin(), out.end(), "ECAP0 APWM: 1000.00 Hz, 25.0 % high, running"), out.end());
        EXPECT_EQ(sim::peek("ECAP0_CAP1"), 99999u);
    });
}

TEST(SimEcap, WhatTheApwmOutputCarries)
{
    test::in_fresh_process(Mode::Memory, [] {
        // With the clock on, a missing eCAP line can only come from the mode, not from a gated
        // module.
        sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
        // In capture mode the module drives nothing: no line.
        for (const std::string &line : sim::outputs())
            EXPECT_EQ(line.find("ECAP"), std::string::npos) << line;
        // The share is CAP2 over CAP1 + 1, so 25000 / 100000 gives 25 %. Bit 0x0400 inverts the
        // output, turning that into 75 %. A compare of 200000 is twice the period and is reported
        // as 100 %, not 200 %.
        const struct {
            std::uint32_t cap2;
            std::uint16_t ecctl2;
            const char *line;
        } cases[] = {
            {25000, APWM_RUNNING, "ECAP0 APWM: 1000.00 Hz, 25.0 % high, running"},
            {25000, APWM_RUNNING | 0x0400, "ECAP0 APWM: 1000.00 Hz, 75.0 % high, running"},  // APWMPOL
            {0, APWM_RUNNING, "ECAP0 APWM: 1000.00 Hz, 0.0 % high, running"},
            {200000, APWM_RUNNING, "ECAP0 APWM: 1000.00 Hz, 100.0 % high, running"},  // beyond the period
            {25000, 0x0200, "ECAP0 APWM: 1000.00 Hz, 25.0 % high, stopped"},           // TSCTRSTOP clear
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.line);
            // The preset writes CAP2 itself, so the case's own compare must be poked after it or
            // it would be overwritten with 25000. Running it for each case also keeps one case's
            // values out of the next.
            preset_1khz(c.ecctl2);
            sim::poke("ECAP0_CAP2", c.cap2);
            EXPECT_EQ(sim::outputs().back(), c.line);
        }
        // The last case left the module in APWM mode, which is why a line is still expected here;
        // with the clock stopped it gives the reason in place of the frequency.
        sim::poke("PWMSS0_CLKCONFIG", 0x112);  // eCAP clock stopped
        EXPECT_EQ(sim::outputs().back(), "ECAP0 APWM: eCAP clock off");
        // PWMSS0_CLKCONFIG still holds the stopped eCAP clock, so this also checks that the module
        // clock is the reason named when both are off.
        sim::poke("CM_PER_EPWMSS0_CLKCTRL", 0);
        EXPECT_EQ(sim::outputs().back(), "ECAP0 APWM: module clock off");
    });
}

TEST(SimEcap, ShadowsAndFlags)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        test::declare_pwm_time_bases();
        ASSERT_EQ(TARNA_PWM_Init(), 1);
        volatile std::uint32_t *e = ecap_ptr[1];
        // APWM mode is set before the CAP3 and CAP4 stores, since it is in this mode that they act
        // as shadows.
        half(e, 0x2A) = APWM_RUNNING;
        write_reg(e, 0x10, 49999);  // CAP3: the period's shadow
        write_reg(e, 0x14, 10000);  // CAP4: the compare's shadow
        // Nothing in this test stores to CAP1 or CAP2, so the values read here came through the
        // shadows, and without waiting for a period to end.
        EXPECT_EQ(read_reg(e, 0x08), 49999u);
        EXPECT_EQ(read_reg(e, 0x0C), 10000u);
        // 49999 + 1 ticks of 10 ns make 0.5 ms, hence 2000 Hz, and 10000 / 50000 is 20 %.
        EXPECT_EQ(sim::outputs().back(), "ECAP1 APWM: 2000.00 Hz, 20.0 % high, running");
        // Flags: forced through ECFRC (never INT), cleared through ECCLR;
        // ECFLG itself is read-only, the strobes read 0.
        half(e, 0x32) = 0x00FF;
        EXPECT_EQ(half(e, 0x2E), 0x00FE);
        half(e, 0x2E) = 0;
        EXPECT_EQ(half(e, 0x2E), 0x00FE);
        half(e, 0x30) = 0x0006;
        // Ones written to ECCLR clear the matching flags and zeros leave theirs alone: 0x00FE
        // without 0x0006 is 0x00F8.
        EXPECT_EQ(half(e, 0x2E), 0x00F8);
        EXPECT_EQ(half(e, 0x30), 0);
        EXPECT_EQ(half(e, 0x32), 0);
    });
}

TEST(SimEcap, ApwmInTheWaveformFile)
{
    test::in_fresh_process(Mode::Device, [] {
        // A writable array, because mkstemp replaces the X characters in place; the name it makes
        // is what the recorder and the reader use later.
        char path[] = "/tmp/larkspur-ecap-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        test::map_board();
        test::declare_pwm_time_bases();
        ASSERT_EQ(TARNA_PWM_Init(), 1);
        std::string error;
        // Recording starts before the stores so that the change they cause falls inside it.
        ASSERT_TRUE(sim::start_vcd(path, "ECAP0", &error)) << error;
        write_reg(ecap_ptr[0], 0x08, 99999);
        write_reg(ecap_ptr[0], 0x0C, 50000);
        half(ecap_ptr[0], 0x2A) = APWM_RUNNING;
        // The recording is stopped before the file is read, so the text checked below is that of a
        // finished recording.
        sim::stop_vcd();
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // The text is already in memory, so the file can go before the checks and a failing one
        // leaves nothing behind.
        std::remove(path);
        EXPECT_NE(text.str().find("$var real 64 ! ECAP0_hz $end"), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("$var real 64 \" ECAP0_duty $end"), std::string::npos) << text.str();
        // The identifiers come from the two $var lines, ! for the frequency and the double quote
        // for the duty: 50000 of 100000 ticks is 50 %.
        EXPECT_NE(text.str().find("r1000 !\nr50 \"\n"), std::string::npos) << text.str();
    });
}

TEST(SimEcapDeathTest, AccessesTheModuleRefuses)
{
    // The reports are regular expressions, hence the escaped plus sign. Offset 0x18 falls in the
    // gap between CAP4 at 0x14 and ECCTL1 at 0x28.
    const struct {
        const char *what;
        std::uint32_t offset;
        unsigned width;
        bool clocked;
        const char *report;
    } cases[] = {
        {"32-bit store to ECCTL1 and ECCTL2", 0x28, 4, true, "ECAP0\\+0x28: 4-byte access to a 16-bit register"},
        {"16-bit store to CAP1", 0x08, 2, true, "ECAP0\\+0x8: 2-byte access to a 32-bit register"},
        {"no register", 0x18, 4, true, "ECAP0\\+0x18: no such eCAP register"},
        {"module clock off", 0x08, 4, false, "ECAP0\\+0x8: access while the subsystem's module clock is off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A null clock name leaves the module clock as it starts, off, which is what the last case
        // needs.
        test::expect_store_refused(ECAP0 + c.offset, c.width, c.clocked ? "CM_PER_EPWMSS0_CLKCTRL" : nullptr, c.report);
    }
}

// larkspur-sim --activity: the words of the eCAP accesses, then what the
// APWM output carries, as for any block the program used.
TEST(SimEcapDeathTest, ApwmInTheActivityAtExit)
{
    // The block runs in a child process, so the environment variable does not reach other tests.
    // It must end through std::exit, and the pattern is matched against what the child wrote to
    // standard error.
    EXPECT_EXIT(
        {
            setenv("LARKSPUR_SIM_ACTIVITY", "1", 1);  // as larkspur-sim --activity sets it
            sim::fresh_board(Mode::Device);
            sim::require_simulator();
            sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
            volatile std::uint32_t *w = test::map_physical(0x48300000, 0x1000);  // registers the report
            volatile std::uint32_t *e = w + 0x100 / 4;
            e[0x08 / 4] = 99999;
            e[0x0C / 4] = 25000;
            half(e, 0x2A) = APWM_RUNNING;
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        R"re(^larkspur-sim: ECAP0 APWM mode
larkspur-sim: ECAP0 counter running
larkspur-sim: ECAP0 APWM: 1000.00 Hz, 25.0 % high, running
larkspur-sim: ECAP0 APWM runs, but P9_42 is in mode 7 \(gpio0_7\): the pin does not carry it
$)re");
}
