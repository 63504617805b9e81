// The simulated control module: header pads by their TI names, their start
// values, pad configurations set by a test, and offsets it does not serve.
#include <csignal>
#include <cstdlib>
#include <string>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

namespace {

constexpr std::uint32_t CONTROL = 0x44E10000;

volatile uint32_t *map_control()
{
    return test::map_physical(CONTROL, 0x2000);
}

std::string pin_name(int port, int pin)
{
    return "P" + std::to_string(port) + "_" + std::to_string(pin);
}

}  // namespace

TEST(SimControl, EveryHeaderPadHasItsName)
{
    sim::fresh_board(Mode::Memory);
    struct Case {
        const char *name;
        const char *pin;
        std::uint32_t offset;
    } cases[] = {
        {"CONTROL_conf_gpmc_ad12", "P8_12", 0x830}, {"CONTROL_conf_spi0_cs0", "P9_17", 0x95C},
        {"CONTROL_conf_ecap0_in_pwm0_out", "P9_42", 0x964}, {"CONTROL_conf_mcasp0_ahclkr", "P9_28", 0x99C},
        {"CONTROL_conf_lcd_ac_bias_en", "P8_30", 0x8EC}, {"CONTROL_pwmss_ctrl", nullptr, 0x664},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sim::reg_address(c.name), CONTROL + c.offset) << c.name;
        EXPECT_EQ(sim::reg_name(CONTROL + c.offset), c.name);
        if (c.pin != nullptr) {
            EXPECT_EQ(sim::pad_address(c.pin), CONTROL + c.offset) << c.pin;
        }
    }
    // Each pad of the library's header tables is a named register of the
    // pin it belongs to; a pin whose entry is a name has none.
    for (int port = 8; port <= 9; ++port)
        for (int pin = 1; pin <= 46; ++pin) {
            const std::uint32_t entry = ExpHeader_MODE0[port - 8][pin - 1];
            SCOPED_TRACE(pin_name(port, pin));
            if (entry & 0xF0000000u) {
                EXPECT_EQ(sim::pad_address(pin_name(port, pin)), 0u);
                continue;
            }
            EXPECT_EQ(sim::pad_address(pin_name(port, pin)), CONTROL + entry);
            EXPECT_EQ(sim::reg_name(CONTROL + entry).compare(0, 13, "CONTROL_conf_"), 0);
        }
}

TEST(SimControl, StartValuesAndTestSetPads)
{
    for (Mode mode : {Mode::Memory, Mode::Device}) {
        // A booted board: GPIO pads with the receiver on, eMMC, HDMI and I2C2
        // pads in their modes, no header pin muxed to SPI.
        sim::fresh_board(mode, Start::Booted);
        EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_ad12"), 0x27u);
        EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_ad6"), 0x31u);
        EXPECT_EQ(sim::peek("CONTROL_conf_lcd_data0"), 0x08u);
        EXPECT_EQ(sim::peek("CONTROL_conf_uart1_ctsn"), 0x73u);
        EXPECT_EQ(sim::peek("CONTROL_conf_spi0_sclk"), 0x27u);
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);
        sim::fresh_board(mode, Start::Reset);
        EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_ad6"), 0x27u);
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);

        struct Case {
            sim::PadConfig pad;
            std::uint32_t value;
        } cases[] = {
            {{0, true, true, true, false}, 0x30},   // spi0: receiver on, pull-up
            {{3, false, false, false, true}, 0x4B},  // slow, pull disabled, mode 3
            {{7, true, false, true, false}, 0x27},
            {{}, 0x27},
        };
        for (const Case &c : cases) {
            EXPECT_TRUE(sim::set_pad("P9_22", c.pad));
            EXPECT_EQ(sim::peek("CONTROL_conf_spi0_sclk"), c.value);
        }
        EXPECT_FALSE(sim::set_pad("P9_1", {}));
        EXPECT_FALSE(sim::set_pad("P8_18", {}));
        EXPECT_FALSE(sim::set_pad("P10_1", {}));
    }
}

TEST(SimControl, LibraryReadsTheConfiguredPad)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *w = map_control();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(sim::set_pad("P9_17", {0, true, true, true, false}));
        const uint32_t pad = w[0x95C / 4];
        EXPECT_EQ(pad, 0x30u);
        w[0x95C / 4] = 0x37;
        EXPECT_EQ(sim::format(sim::trace()), "R32 CONTROL_conf_spi0_cs0 0x00000030\n"
                                             "W32 CONTROL_conf_spi0_cs0 0x00000037\n");
    });
}

// The control module accepts writes in privileged mode only: from user space
// through /dev/mem, pads and pwmss_ctrl keep their values, and the activity
// words say why.
TEST(SimControl, WritesFromUserSpaceAreDropped)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *w = map_control();
        ASSERT_NE(w, nullptr);
        w[0x950 / 4] = 0x30;   // conf_spi0_sclk to spi0_sclk
        w[0x664 / 4] = 0x7;    // pwmss_ctrl: every time base on
        EXPECT_EQ(w[0x950 / 4], 0x27u);
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>(
                      {"write to conf_spi0_sclk ignored: the control module accepts writes from privileged mode only",
                       "write to pwmss_ctrl ignored: the control module accepts writes from privileged mode only"}));
    });
}

// The device identification is there to be read (a program may check the
// silicon it runs on); a store leaves it as it is.
TEST(SimControl, DeviceIdentificationReads)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *w = map_control();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w[0x600 / 4], 0x2B94402Eu);  // AM335x, silicon revision 2.1
        w[0x600 / 4] = 0;
        EXPECT_EQ(w[0x600 / 4], 0x2B94402Eu);
        EXPECT_EQ(sim::reg_name(CONTROL + 0x600), "CONTROL_device_id");
    });
}

TEST(SimControlDeathTest, OffsetsNoPadUsesAreReported)
{
    // conf_spi0_cs1 is a pad of the chip, but of no header pin.
    for (std::uint32_t offset : {0x960u, 0x000u, 0x1FFCu}) {
        EXPECT_EXIT(
            {
                sim::fresh_board(Mode::Device);
                const uint32_t v = map_control()[offset / 4];
                (void)v;
                std::exit(0);
            },
            testing::KilledBySignal(SIGBUS), "no header pad or control register the library uses");
    }
}
