// The simulated clock module: modules pass through "transition" after their
// clock is enabled, an access before the program has read them functional
// is a fault, and the power-reset registers are out of reach.
#include <csignal>
#include <cstdlib>

#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

constexpr std::uint32_t CM_PER = 0x44E00000;
constexpr std::uint32_t SPI0_CLKCTRL = 0x4C / 4;  // word index in the CM_PER window
constexpr std::uint32_t MCSPI0 = 0x48030000;
constexpr std::uint32_t MCSPI_SYSCONFIG = 0x110 / 4;

class Clocks : public test::FreshBoard {};

}  // namespace

// After MODULEMODE turns a module on, IDLEST reads "transition" a set number
// of times, then "functional"; IDLEST itself cannot be written. In memory
// mode too: the clock module is modelled in both.
TEST_P(Clocks, IdlestPassesThroughTransition)
{
    run([] {
        volatile std::uint32_t *cm = test::map_physical(CM_PER, 0x4000);
        ASSERT_NE(cm, nullptr);
        EXPECT_EQ(cm[SPI0_CLKCTRL], 0x30000u);  // disabled
        cm[SPI0_CLKCTRL] = 0x2;
        EXPECT_EQ(cm[SPI0_CLKCTRL], 0x10002u);
        EXPECT_EQ(cm[SPI0_CLKCTRL], 0x2u);
        cm[SPI0_CLKCTRL] = 0x30002;  // on again: no new transition; IDLEST kept
        EXPECT_EQ(cm[SPI0_CLKCTRL], 0x2u);
        cm[SPI0_CLKCTRL] = 0;
        EXPECT_EQ(cm[SPI0_CLKCTRL], 0x30000u);
        sim::set_clock_transition(3);
        cm[SPI0_CLKCTRL] = 0x2;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(cm[SPI0_CLKCTRL], 0x10002u) << i;
        EXPECT_EQ(cm[SPI0_CLKCTRL], 0x2u);
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, Clocks, testing::Values(Mode::Memory, Mode::Device), test::mode_name);

// An access to a module whose clock the program enabled, before it read
// IDLEST functional, ends the process with a report (an external abort on
// the board); one after it is served.
TEST(SimClocksDeathTest, AModuleTouchedBeforeItIsFunctionalFaults)
{
    const struct {
        const char *what;
        int idlest_reads;  // after the enable
        bool faults;
    } cases[] = {
        {"no read", 0, true},
        {"transition only", 1, true},
        {"functional seen", 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto body = [&c] {
            sim::fresh_board(Mode::Device);
            sim::require_simulator();
            volatile std::uint32_t *cm = test::map_physical(CM_PER, 0x4000);
            volatile std::uint32_t *spi = test::map_physical(MCSPI0, 0x1000);
            cm[SPI0_CLKCTRL] = 0x2;
            for (int i = 0; i < c.idlest_reads; ++i)
                (void)cm[SPI0_CLKCTRL];
            (void)spi[MCSPI_SYSCONFIG];
            std::exit(0);
        };
        if (c.faults)
            EXPECT_EXIT(body(), testing::KilledBySignal(SIGBUS),
                        "McSPI0\\+0x110: access before the program read CM_PER_SPI0_CLKCTRL functional");
        else
            EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
    }
}

// The clock and power-reset managers' other registers are refused: a store
// to PRM_RSTCTRL resets the board, which the simulator cannot do.
TEST(SimClocksDeathTest, UnnamedClockAndResetRegistersAreRefused)
{
    const struct {
        std::uint32_t offset;
        bool write;
        const char *report;
    } cases[] = {
        {0xF00, true, "CM_PER\\+0xf00: no clock-control register"},   // PRM_RSTCTRL
        {0x044, false, "CM_PER\\+0x44: no clock-control register"},   // CM_PER_LCDC_CLKCTRL
        {0x500, false, "CM_PER\\+0x500: no clock-control register"},  // CM_DPLL
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EXIT(
            {
                sim::fresh_board(Mode::Device);
                sim::require_simulator();
                volatile std::uint32_t *cm = test::map_physical(CM_PER, 0x4000);
                if (c.write)
                    cm[c.offset / 4] = 1;
                else
                    (void)cm[c.offset / 4];
                std::exit(0);
            },
            testing::KilledBySignal(SIGBUS), c.report);
    }
}
