// The simulated PWM subsystems: 16-bit registers by name, in the trace and
// in snapshots; refusals of the silicon; what the outputs carry.
#include <csignal>
#include <cstdlib>

#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

namespace {

constexpr std::uint32_t PWMSS0 = 0x48300000;

volatile uint8_t *map_pwmss0()
{
    return reinterpret_cast<volatile uint8_t *>(test::map_physical(PWMSS0, 0x1000));
}

volatile uint16_t &half(volatile uint8_t *w, std::uint32_t offset)
{
    return *reinterpret_cast<volatile uint16_t *>(w + offset);
}

// Deliberately misaligned: the sanitizer would report it before the simulator does.
__attribute__((no_sanitize("undefined"))) void load_cmpa_and_cmpb(volatile uint8_t *w)
{
    (void)*reinterpret_cast<volatile uint32_t *>(w + 0x212);
}

}  // namespace

TEST(SimPwmss, HalfwordRegistersByName)
{
    test::in_fresh_process(Mode::Memory, [] {
        const struct {
            const char *name;
            std::uint32_t phys;
            unsigned width;
        } cases[] = {
            {"PWMSS0_TBCTL", PWMSS0 + 0x200, 2},  {"PWMSS1_TBPRD", 0x48302000 + 0x20A, 2},
            {"PWMSS2_CMPA", 0x48304000 + 0x212, 2}, {"PWMSS0_CMPB", PWMSS0 + 0x214, 2},
            {"PWMSS0_AQCTLA", PWMSS0 + 0x216, 2}, {"PWMSS0_AQCTLB", PWMSS0 + 0x218, 2},
            {"PWMSS0_CLKSTATUS", PWMSS0 + 0x00C, 4}, {"CONTROL_pwmss_ctrl", 0x44E10664, 4},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(sim::reg_address(c.name), c.phys);
            EXPECT_EQ(sim::reg_name(c.phys), c.name);
            EXPECT_EQ(sim::reg_width(c.phys), c.width);
        }
        // Two registers share a word: each halfword is its own.
        sim::poke16("PWMSS0_CMPB", 0x1234);
        sim::snapshot();
        sim::poke16("PWMSS0_CMPA", 0xBEEF);
        EXPECT_EQ(sim::peek16("PWMSS0_CMPA"), 0xBEEF);
        EXPECT_EQ(sim::peek16("PWMSS0_CMPB"), 0x1234);
        EXPECT_EQ(sim::peek(PWMSS0 + 0x210), 0xBEEF0000u);  // CMPAHR stays 0
        const auto changes = sim::changes_since_snapshot();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].phys, PWMSS0 + 0x212);
        EXPECT_EQ(changes[0].width, 2);
        EXPECT_EQ(changes[0].before, 0u);
        EXPECT_EQ(changes[0].after, 0xBEEFu);
    });
}

TEST(SimPwmssDeathTest, PeekOfTheOtherWidthIsRefused)
{
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Memory);
            (void)sim::peek("PWMSS0_TBCTL");
            std::exit(0);
        },
        testing::KilledBySignal(SIGABRT), "register PWMSS0_TBCTL is 16 bits wide: use peek16/poke16");
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Memory);
            sim::poke16("PWMSS0_CLKSTATUS", 1);
            std::exit(0);
        },
        testing::KilledBySignal(SIGABRT), "register PWMSS0_CLKSTATUS is 32 bits wide: use peek/poke");
}

TEST(SimPwmss, HalfwordAccessesInTheTrace)
{
    test::in_fresh_process(Mode::Device, [] {
        sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
        volatile uint8_t *w = map_pwmss0();
        ASSERT_NE(w, nullptr);
        half(w, 0x20A) = 50000;
        const std::uint16_t prd = half(w, 0x20A);
        const std::uint32_t status = *reinterpret_cast<volatile uint32_t *>(w + 0x00C);
        EXPECT_EQ(prd, 50000);
        EXPECT_EQ(status, 0x111u) << "CLKSTATUS acknowledges the clocks CLKCONFIG requests";
        EXPECT_EQ(sim::format(sim::trace()), "W16 PWMSS0_TBPRD 0xc350\n"
                                             "R16 PWMSS0_TBPRD 0xc350\n"
                                             "R32 PWMSS0_CLKSTATUS 0x00000111\n");
        // A clock-stop request is never acknowledged; the enables still are.
        *reinterpret_cast<volatile uint32_t *>(w + 0x008) = 0x333;
        EXPECT_EQ(*reinterpret_cast<volatile uint32_t *>(w + 0x00C), 0x111u);
        EXPECT_EQ(sim::peek16("PWMSS0_TBPRD"), 50000);
    });
}

TEST(SimPwmssDeathTest, AccessesTheSubsystemRefuses)
{
    const struct {
        const char *what;
        void (*access)(volatile uint8_t *);
        const char *report;
    } cases[] = {
        {"32-bit store to TBCTL", [](volatile uint8_t *w) { *reinterpret_cast<volatile uint32_t *>(w + 0x200) = 0; },
         "PWMSS0\\+0x200: 4-byte access to a 16-bit register"},
        {"32-bit load of CMPA and CMPB", load_cmpa_and_cmpb, "PWMSS0\\+0x212: 4-byte access to a 16-bit register"},
        {"16-bit load of CLKSTATUS", [](volatile uint8_t *w) { const std::uint16_t v = half(w, 0x00C); (void)v; },
         "PWMSS0\\+0xc: 2-byte access to a 32-bit register"},
        {"no register", [](volatile uint8_t *w) { (void)*reinterpret_cast<volatile uint32_t *>(w + 0x010); },
         "PWMSS0\\+0x10: no such PWMSS register"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                sim::fresh_board(Mode::Device);
                sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
                c.access(map_pwmss0());
                std::exit(0);
            },
            testing::KilledBySignal(SIGBUS), c.report);
    }
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device);
            const std::uint16_t v = half(map_pwmss0(), 0x200);
            (void)v;
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "PWMSS0\\+0x200: access while the subsystem's module clock is off");
}

TEST(SimPwmss, WhatTheOutputsCarry)
{
    test::in_fresh_process(Mode::Memory, [] {
        EXPECT_EQ(sim::outputs(), std::vector<std::string>({
                                      "PWMSS0 A: module clock off", "PWMSS0 B: module clock off",
                                      "PWMSS1 A: module clock off", "PWMSS1 B: module clock off",
                                      "PWMSS2 A: module clock off", "PWMSS2 B: module clock off",
                                  }));
        test::declare_pwm_time_bases();
        test::preset_pwmss0_1khz();
        const auto lines = sim::outputs();
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "PWMSS0 A: 999.98 Hz, 50.0 % high, running");
        EXPECT_EQ(lines[1], "PWMSS0 B: 999.98 Hz, 25.0 % high, running");
        const sim::PwmOutput a = sim::pwm_output(0, 'A');
        EXPECT_TRUE(a.clocked && a.time_base && a.running && a.up_count);
        EXPECT_NEAR(a.hz, 100e6 / 2 / 50001, 1e-9);
        EXPECT_NEAR(a.duty, 100.0 * 25000 / 50001, 1e-9);

        test::preset_pwmss0_1khz(0x0083);  // stop-freeze: the outputs hold
        EXPECT_EQ(sim::outputs()[0], "PWMSS0 A: 999.98 Hz, 50.0 % high, frozen");
        // Clocked but never given a period: off, as the waveform file has it.
        sim::poke16("PWMSS0_TBPRD", 0);
        EXPECT_EQ(sim::outputs()[0], "PWMSS0 A: off, no period set (TBPRD 0)");
        const sim::PwmOutput off = sim::pwm_output(0, 'A');
        EXPECT_TRUE(off.clocked && off.time_base && !off.configured && !off.running);
        EXPECT_EQ(off.hz, 0.0);
        test::preset_pwmss0_1khz(0x0083);
        sim::poke("CONTROL_pwmss_ctrl", 0x6);
        EXPECT_EQ(sim::outputs()[1], "PWMSS0 B: time-base clock off");
        EXPECT_FALSE(sim::pwm_output(0, 'B').running);
    });
}

TEST(SimPwmss, DutyAtTheEndsOfThePeriod)
{
    test::in_fresh_process(Mode::Memory, [] {
        test::preset_pwmss0_1khz();
        const struct {
            std::uint16_t cmpa;
            double duty;
        } cases[] = {
            {0, 0.0},                          // the compare clears at zero, above the set
            {1, 100.0 / 50001},
            {50000, 100.0 * 50000 / 50001},    // TBPRD: low for the last tick only
            {50001, 100.0},                    // beyond the period: never cleared
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.cmpa);
            sim::poke16("PWMSS0_CMPA", c.cmpa);
            EXPECT_NEAR(sim::pwm_output(0, 'A').duty, c.duty, 1e-9);
        }
        // Toggled at zero: high every other period.
        sim::poke16("PWMSS0_AQCTLA", 0x0003);
        EXPECT_NEAR(sim::pwm_output(0, 'A').duty, 50.0, 1e-9);
        // Cleared at CMPA, set at the period: low from CMPA to TBPRD.
        sim::poke16("PWMSS0_CMPA", 20000);
        sim::poke16("PWMSS0_AQCTLA", 0x0018);
        EXPECT_NEAR(sim::pwm_output(0, 'A').duty, 100.0 * 20001 / 50001, 1e-9);
        // CMPA at TBPRD: the period event ranks above the compare in up-count
        // mode, so the set at the period acts and the clear never does.
        sim::poke16("PWMSS0_CMPA", 50000);
        EXPECT_NEAR(sim::pwm_output(0, 'A').duty, 100.0, 1e-9);
        sim::poke16("PWMSS0_AQCTLA", 0x0024);  // set at CMPA, clear at the period
        EXPECT_NEAR(sim::pwm_output(0, 'A').duty, 0.0, 1e-9);
        // The zero event ranks below both compares.
        sim::poke16("PWMSS0_CMPA", 0);
        sim::poke16("PWMSS0_CMPB", 0);
        sim::poke16("PWMSS0_AQCTLB", 0x0101);  // clear at CMPB, clear at zero: low
        EXPECT_NEAR(sim::pwm_output(0, 'B').duty, 0.0, 1e-9);
        sim::poke16("PWMSS0_AQCTLB", 0x0201);  // set at CMPB above the clear at zero
        EXPECT_NEAR(sim::pwm_output(0, 'B').duty, 100.0, 1e-9);
    });
}

TEST(SimPwmss, ControlModuleStartValues)
{
    // The kernel's PWM driver sets a time base's bit only while one of the
    // subsystem's channels is enabled: clear on a booted board unless the
    // boot configuration says so.
    test::in_fresh_process(Mode::Memory, [] {
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);
        ASSERT_TRUE(sim::boot_config("timebase PWMSS2 on\ntimebase PWMSS0 on"));
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x5u);
        ASSERT_TRUE(sim::boot_config("timebase PWMSS0 off"));
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x4u);
        sim::fresh_board(Mode::Memory);  // boots with the declared lines
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x4u);
        sim::clear_boot_config();
        sim::fresh_board(Mode::Memory);
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);
    });
    test::in_fresh_process(
        Mode::Memory,
        [] {
            EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);
            sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
            EXPECT_EQ(sim::outputs()[0], "PWMSS0 A: time-base clock off");
        },
        Start::Reset);
}

TEST(SimPwmss, CounterActivityInWords)
{
    test::in_fresh_process(Mode::Device, [] {
        sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
        volatile uint8_t *w = map_pwmss0();
        ASSERT_NE(w, nullptr);
        half(w, 0x200) = 0x0080;
        half(w, 0x200) = 0x0083;
        half(w, 0x200) = 0x0083;
        half(w, 0x200) = 0x0080;
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"PWMSS0 counter running", "PWMSS0 counter frozen", "PWMSS0 counter running"}));
    });
}

TEST(SimPwmssDeathTest, OutputsOfTheBlocksUsedAtExit)
{
    EXPECT_EXIT(
        {
            setenv("LARKSPUR_SIM_ACTIVITY", "1", 1);  // as larkspur-sim --activity sets it
            sim::fresh_board(Mode::Device);
            sim::require_simulator();
            test::declare_pwm_time_bases();
            volatile uint8_t *w = map_pwmss0();  // registers the report
            test::preset_pwmss0_1khz(0x0083);
            sim::PadConfig ehrpwm0a;
            ehrpwm0a.mux = 3;
            sim::set_pad("P9_22", ehrpwm0a);  // A reaches P9_22; no pad routes B anywhere
            half(w, 0x200) = 0x0080;
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        R"re(^larkspur-sim: PWMSS0 counter running
larkspur-sim: PWMSS0 A: 999.98 Hz, 50.0 % high, running
larkspur-sim: PWMSS0 B: 999.98 Hz, 25.0 % high, running
larkspur-sim: PWMSS0 B runs, but P9_21 is in mode 7 \(gpio0_3\): the pin does not carry it
larkspur-sim: PWMSS0 B runs, but P9_29 is in mode 0 \(mcasp0_fsx\): the pin does not carry it
$)re");
}

// TBCNT counts on the board clock, here the manual one: 10 ns a tick at
// 100 MHz / 1, in each counter mode, held while frozen or unclocked.
TEST(SimPwmss, TheCounterCountsOnTheBoardClock)
{
    test::in_fresh_process(Mode::Device, [] {
        sim::poke("CM_PER_EPWMSS0_CLKCTRL", 2);
        sim::poke("CONTROL_pwmss_ctrl", 0x1);
        sim::set_pacing(sim::Pacing::Manual);
        volatile uint8_t *w = map_pwmss0();
        ASSERT_NE(w, nullptr);
        half(w, 0x20A) = 999;     // TBPRD
        half(w, 0x200) = 0x0003;  // frozen, no divider
        sim::advance_clock(5000);
        EXPECT_EQ(half(w, 0x208), 0u) << "frozen";
        const struct {
            const char *what;
            std::uint16_t tbctl, from;
            std::uint64_t ns;
            std::uint16_t count, ctrdir;
        } cases[] = {
            {"up", 0x0000, 0, 5000, 500, 1},
            {"up, wrapping after TBPRD", 0x0000, 500, 10000, 500, 1},
            {"up from above TBPRD: on to 0xFFFF first", 0x0000, 0xFFFE, 30, 1, 1},
            {"up-down, at TBPRD", 0x0002, 0, 9990, 999, 0},
            {"up-down, past TBPRD", 0x0002, 0, 10000, 998, 0},
            {"up-down, back at zero", 0x0002, 0, 19980, 0, 1},
            {"down", 0x0001, 5, 60, 999, 0},
            {"CLKDIV /4, HSPCLKDIV /6: 240 ns a tick", 0x0980, 0, 2400, 10, 1},
            {"frozen", 0x0003, 7, 100000, 7, 1},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            half(w, 0x200) = 0x0003;
            half(w, 0x200) = 0x0000;  // up: the direction starts up
            half(w, 0x200) = 0x0003;
            half(w, 0x208) = c.from;
            half(w, 0x200) = c.tbctl;
            sim::advance_clock(c.ns);
            EXPECT_EQ(half(w, 0x208), c.count);
            EXPECT_EQ(half(w, 0x202) & 1u, c.ctrdir) << "TBSTS CTRDIR";
        }
        // Without its time-base clock the counter holds.
        half(w, 0x200) = 0x0000;
        half(w, 0x208) = 0;
        sim::poke("CONTROL_pwmss_ctrl", 0x0);
        EXPECT_EQ(half(w, 0x208), 0u);
        sim::advance_clock(5000);
        EXPECT_EQ(half(w, 0x208), 0u);
        sim::poke("CONTROL_pwmss_ctrl", 0x1);
        EXPECT_EQ(half(w, 0x208), 0u) << "counting again from here";
        sim::advance_clock(5000);
        EXPECT_EQ(half(w, 0x208), 500u);
    });
}
