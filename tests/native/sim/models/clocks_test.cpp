// The simulated clock-control registers (CM_PER, CM_WKUP at + 0x400): each
// model's declared clock served by name, start values per start, IDLEST
// following MODULEMODE, the gate it puts on its module, and its activity.
#include <csignal>
#include <cstdlib>

#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

namespace {

constexpr std::uint32_t CM_PER = 0x44E00000;
constexpr std::uint32_t FUNCTIONAL = 0x2;          // MODULEMODE enabled, IDLEST functional
constexpr std::uint32_t DISABLED = 0x3u << 16;     // IDLEST disabled, MODULEMODE off

struct Clock {
    const char *name;
    std::uint32_t offset;
    bool from_reset;  // clocked in both starts; else only on a booted board
    bool booted;
};

// Every clock a model gates its module with.
constexpr Clock kClocks[] = {
    {"CM_WKUP_GPIO0_CLKCTRL", 0x408, true, true},     {"CM_PER_GPIO1_CLKCTRL", 0x0AC, false, true},
    {"CM_PER_GPIO2_CLKCTRL", 0x0B0, false, true},     {"CM_PER_GPIO3_CLKCTRL", 0x0B4, false, true},
    {"CM_PER_EPWMSS0_CLKCTRL", 0x0D4, false, false},  {"CM_PER_EPWMSS1_CLKCTRL", 0x0CC, false, false},
    {"CM_PER_EPWMSS2_CLKCTRL", 0x0D8, false, false},  {"CM_WKUP_ADC_TSC_CLKCTRL", 0x4BC, false, false},
    {"CM_PER_SPI0_CLKCTRL", 0x04C, false, false},     {"CM_PER_SPI1_CLKCTRL", 0x050, false, false},
};

}  // namespace

TEST(SimClocks, EveryModuleClockByNameAndStart)
{
    for (const Start start : {Start::Booted, Start::Reset})
        test::in_fresh_process(
            Mode::Memory,
            [start] {
                for (const Clock &c : kClocks) {
                    SCOPED_TRACE(c.name);
                    EXPECT_EQ(sim::reg_address(c.name), CM_PER + c.offset);
                    EXPECT_EQ(sim::reg_name(CM_PER + c.offset), c.name);
                    const bool on = start == Start::Booted ? c.booted : c.from_reset;
                    EXPECT_EQ(sim::peek(c.name), on ? FUNCTIONAL : DISABLED);
                }
            },
            start);
}

TEST(SimClocks, IdlestFollowsModulemode)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile std::uint32_t *cm = test::map_physical(CM_PER, 0x4000);
        ASSERT_NE(cm, nullptr);
        volatile std::uint32_t &spi0 = cm[0x04C / 4];
        spi0 = 0x2;
        const std::uint32_t waking = spi0;
        const std::uint32_t awake = spi0;
        EXPECT_EQ(waking, 0x10002u) << "IDLEST transition, once";
        EXPECT_EQ(awake, FUNCTIONAL);
        spi0 = 0x2;
        spi0 = 0x30002;  // IDLEST is the module's, not the writer's
        const std::uint32_t still = spi0;
        EXPECT_EQ(still, FUNCTIONAL);
        spi0 = 0x0;
        const std::uint32_t off = spi0;
        EXPECT_EQ(off, DISABLED);
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"SPI0 module clock on (was on)", "SPI0 module clock off"}))
            << "the first store has no earlier value to compare with";
    });
}

// A module answers only while its clock runs: McSPI0 refuses before the
// clock is on, and serves once it is.
TEST(SimClocksDeathTest, TheClockGatesItsModule)
{
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device);
            volatile std::uint32_t *spi = test::map_physical(0x48030000, 0x1000);
            (void)spi[0];
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "McSPI0\\+0x0: access while the module clock is off");
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device);
            sim::poke("CM_PER_SPI0_CLKCTRL", 2);
            volatile std::uint32_t *spi = test::map_physical(0x48030000, 0x1000);
            std::exit(spi[0] == 0x40300A0Bu ? 0 : 1);  // REVISION
        },
        testing::ExitedWithCode(0), "");
}
