// The simulated GPIO banks on their own: direction, the output latch with
// its set and clear registers, the levels GPIO_DATAIN reads, read-only
// registers, the module clock gate and offsets it does not serve.
#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

namespace {

constexpr std::uint32_t GPIO_BASE[4] = {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000};
constexpr std::uint32_t OE = 0x134, DATAIN = 0x138, DATAOUT = 0x13C, CLEARDATAOUT = 0x190, SETDATAOUT = 0x194;

volatile std::uint32_t &at(volatile std::uint32_t *bank, std::uint32_t offset)
{
    return bank[offset / 4];
}

}  // namespace

TEST(SimGpio, StartValuesOfEveryBank)
{
    test::in_fresh_process(Mode::Memory, [] {
        for (unsigned bank = 0; bank < 4; ++bank) {
            const std::string b = "GPIO" + std::to_string(bank);
            SCOPED_TRACE(b);
            EXPECT_EQ(sim::peek(b + "_REVISION"), 0x50600801u);
            EXPECT_EQ(sim::peek(b + "_SYSSTATUS"), 1u) << "RESETDONE";
            EXPECT_EQ(sim::peek(b + "_OE"), 0xFFFFFFFFu) << "every line an input";
            EXPECT_EQ(sim::reg_address(b + "_SETDATAOUT"), GPIO_BASE[bank] + SETDATAOUT);
        }
    });
}

// The latch, set and clear, on bank 2 (each bank is the same model).
TEST(SimGpio, SetAndClearWorkOnTheLatch)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile std::uint32_t *g = test::map_physical(GPIO_BASE[2], 0x1000);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(at(g, OE), 0xFFFFFFFFu);  // read first: the activity then knows the direction before
        at(g, OE) = 0xFFFFFF00;              // lines 0-7 outputs
        at(g, SETDATAOUT) = 0x00000011;
        at(g, SETDATAOUT) = 0x00000100;
        at(g, CLEARDATAOUT) = 0x00000001;
        EXPECT_EQ(at(g, DATAOUT), 0x00000110u);
        EXPECT_EQ(at(g, SETDATAOUT), 0x00000110u) << "set and clear read back the latch";
        EXPECT_EQ(at(g, CLEARDATAOUT), 0x00000110u);
        EXPECT_EQ(at(g, DATAIN), 0x00000010u) << "outputs read back what they drive, inputs the pin (low)";
        at(g, DATAIN) = 0xFFFFFFFF;  // read-only
        at(g, 0x114) = 0;             // SYSSTATUS: read-only
        EXPECT_EQ(at(g, DATAIN), 0x00000010u);
        EXPECT_EQ(at(g, 0x114), 1u);
        EXPECT_EQ(sim::pin_activity(sim::trace("GPIO2")),
                  std::vector<std::string>({"GPIO2_0 -> output", "P8_18 (GPIO2_1) -> output", "P8_7 (GPIO2_2) -> output",
                                            "P8_8 (GPIO2_3) -> output", "P8_10 (GPIO2_4) -> output",
                                            "P8_9 (GPIO2_5) -> output", "P8_45 (GPIO2_6) -> output",
                                            "P8_46 (GPIO2_7) -> output",
                                            "P8_45 is in mode 0 (lcd_data0): GPIO2_6 does not reach the pin",
                                            "P8_46 is in mode 0 (lcd_data1): GPIO2_7 does not reach the pin",
                                            "GPIO2_0 -> high", "P8_10 (GPIO2_4) -> high",
                                            "P8_43 (GPIO2_8) output latch high, not driven: the pin is an input",
                                            "GPIO2_0 -> low"}))
            << "a line without a header pin goes by its GPIO name; a pad in another mode says so";
    });
}

// The levels the outside world drives reach DATAIN only on lines that are
// inputs: an output line reads what its latch drives, whatever level is
// applied to the pin, and turning it back into an input shows that level.
TEST(SimGpio, AnOutputsInputLevelNeverReachesDatain)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile std::uint32_t *g = test::map_physical(GPIO_BASE[1], 0x1000);
        ASSERT_NE(g, nullptr);
        constexpr std::uint32_t P8_12 = 1u << 12, P9_15 = 1u << 16;
        at(g, OE) = ~P8_12;  // P8_12 an output, P9_15 an input
        const struct {
            bool latch, outside;
        } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string("latch ") + (c.latch ? "high" : "low") + ", pin driven " +
                         (c.outside ? "high" : "low"));
            at(g, c.latch ? SETDATAOUT : CLEARDATAOUT) = P8_12;
            ASSERT_TRUE(sim::set_input("P8_12", c.outside));
            ASSERT_TRUE(sim::set_input("P9_15", !c.outside));
            const std::uint32_t datain = at(g, DATAIN);
            EXPECT_EQ(datain & P8_12, c.latch ? P8_12 : 0u);
            EXPECT_EQ(datain & P9_15, c.outside ? 0u : P9_15);
        }
        // Back to an input: now the level applied shows, the latch does not.
        at(g, SETDATAOUT) = P8_12;
        ASSERT_TRUE(sim::set_input("P8_12", false));
        at(g, OE) = 0xFFFFFFFF;
        EXPECT_EQ(at(g, DATAIN) & P8_12, 0u);
    });
}

TEST(SimGpioDeathTest, AccessesTheBankRefuses)
{
    const struct {
        const char *what;
        unsigned bank;
        std::uint32_t offset;
        Start start;
        const char *report;
    } cases[] = {
        {"no register", 1, 0x100, Start::Booted, "GPIO1\\+0x100: no such GPIO register"},
        {"module clock off", 3, OE, Start::Reset, "GPIO3\\+0x134: access while the bank's module clock is off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                sim::fresh_board(Mode::Device, c.start);
                volatile std::uint32_t *g = test::map_physical(GPIO_BASE[c.bank], 0x1000);
                const std::uint32_t v = at(g, c.offset);
                std::exit(static_cast<int>(v & 0));
            },
            testing::KilledBySignal(SIGBUS), c.report);
    }
}

// The pad decides what reaches a pin: the bank drives and reads it only in
// mode 7, with RXACTIVE 0 the input path reads 0, and a pin nothing drives
// reads its pull (0 when the pull is off: on the board it floats).
TEST(SimGpio, ThePadDecidesWhatReachesThePin)
{
    const struct {
        const char *pad;  // boot configuration of P9_15 (GPIO1_16)
        int output;       // 1: the program drives it high; 0: an input
        int outside;      // input: -1 nothing drives it, else the level driven
        int reads;        // what is_high answers
    } kCases[] = {
        {"mode 7 rx pull-up", 0, -1, 1},   {"mode 7 rx pull-down", 0, -1, 0}, {"mode 7 rx no-pull", 0, -1, 0},
        {"mode 7 rx pull-down", 0, 1, 1},  {"mode 7 rx pull-up", 0, 0, 0},    {"mode 7 pull-up", 0, 1, 0},
        {"mode 2 rx pull-up", 0, 1, 0},    {"mode 7 rx", 1, -1, 1},           {"mode 7", 1, -1, 0},
        {"mode 0 rx", 1, -1, 0},
    };
    for (const auto &c : kCases) {
        test::in_fresh_process(Mode::Device, [&c] {
            ASSERT_TRUE(sim::boot_config(std::string("pad P9_15 ") + c.pad));
            test::map_board();
            if (c.output) {
                test::stdout_of([] { iolib_setdir(9, 15, 1); });
                pin_high(9, 15);
            } else if (c.outside >= 0) {
                sim::set_input("P9_15", c.outside == 1);
            }
            EXPECT_EQ(is_high(9, 15), c.reads) << c.pad << " output " << c.output << " outside " << c.outside;
        });
    }
}

// --activity says why a pin does not follow.
TEST(SimGpio, ActivitySaysWhyAPinDoesNotFollow)
{
    test::in_fresh_process(Mode::Device, [] {
        ASSERT_TRUE(sim::boot_config("pad P9_15 mode 7 pull-up\npad P9_14 mode 6\npad P9_23 mode 3"));
        test::map_board();
        sim::clear_trace();
        test::stdout_of([] {
            iolib_setdir(8, 45, 1);  // lcd_data0 on a booted board (the HDMI framer's)
            iolib_setdir(8, 3, 1);   // the eMMC's mmc1_dat6
            iolib_setdir(9, 14, 1);  // EHRPWM1A
            iolib_setdir(9, 23, 1);  // a mode the simulator does not name
            iolib_setdir(9, 15, 1);
            iolib_setdir(9, 15, 0);
        });
        pin_high(8, 45);
        const auto words = sim::pin_activity(sim::trace());
        for (const char *line : {"P8_45 is in mode 0 (lcd_data0): GPIO2_6 does not reach the pin",
                                 "P8_3 is in mode 1 (mmc1_dat6): GPIO1_6 does not reach the pin",
                                 "P9_14 is in mode 6 (ehrpwm1a): GPIO1_18 does not reach the pin",
                                 "P9_23 is in mode 3: GPIO1_17 does not reach the pin",
                                 "P9_15 has its receiver off (RXACTIVE 0): GPIO1_16 reads 0"})
            EXPECT_NE(std::find(words.begin(), words.end(), line), words.end()) << line;
    });
}
