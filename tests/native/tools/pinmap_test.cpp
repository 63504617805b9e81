// The pin map: the committed picture is what the generator draws from the
// library's tables now, and what it draws for a pin comes from those tables.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "Daroderu.h"
#include "header_functions.h"
#include "pinmap.h"

namespace {

std::string committed_map()
{
    std::ifstream in(LARKSPUR_SOURCE_DIR "/docs/pinmap.svg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PinMap, CommittedPictureIsWhatTheGeneratorDraws)
{
    const std::string committed = committed_map();
    ASSERT_FALSE(committed.empty()) << "docs/pinmap.svg is missing";
    EXPECT_TRUE(committed == pinmap::svg())
        << "docs/pinmap.svg differs from what build/host/larkspur-pinmap draws now: run make pinmap and commit it";
}

TEST(PinMap, PictureRendersInAnOutsideSvgRenderer)
{
    // librsvg refuses a document that is not well-formed SVG.
    const std::string command = "rsvg-convert '" LARKSPUR_SOURCE_DIR "/docs/pinmap.svg' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(PinMap, EachPinShowsItsRoleFromTheHeaderTables)
{
    const std::string map = pinmap::svg();
    // The tooltip of each pin, as the picture carries it.
    const char *expected[] = {
        "<title>P8_12: GPIO1_12, pad 0x830</title>",
        "<title>P8_18: GPIO2_1</title>",  // GPIO without a pad entry
        "<title>P8_1: GND</title>",
        "<title>P9_3: DC_33V</title>",
        "<title>P9_39: AIN0</title>",
        "<title>P9_10: SYS_RESET</title>",
        "<title>P9_24: no GPIO, pad 0x984; UART1_TXD (mode 0), I2C1_SCL (mode 3)</title>",
        "<title>P9_22: GPIO0_2, pad 0x950; SPI0_SCLK (mode 0), UART2_RXD (mode 1), I2C2_SDA (mode 2), "
        "EHRPWM0A (mode 3)</title>",
        "<title>P8_13: GPIO0_23, pad 0x824; EHRPWM2B (mode 4)</title>",
    };
    for (const char *e : expected)
        EXPECT_NE(map.find(e), std::string::npos) << e;
}

TEST(PinMap, OtherFunctionsSitOnPadsInMuxModesBelowGpio)
{
    const board::HeaderFunction *previous = nullptr;
    for (const board::HeaderFunction &f : board::kHeaderFunctions) {
        SCOPED_TRACE(f.signal);
        ASSERT_TRUE(f.port == 8 || f.port == 9);
        ASSERT_TRUE(f.pin >= 1 && f.pin <= 46);
        // A signal reaches the pin only through its pad register.
        EXPECT_EQ(ExpHeader_MODE0[f.port - 8][f.pin - 1] & 0xF0000000u, 0u);
        EXPECT_LT(f.mode, 7);  // mode 7 is the GPIO line
        if (previous != nullptr) {
            EXPECT_LT(std::make_tuple(previous->port, previous->pin, previous->mode),
                      std::make_tuple(f.port, f.pin, f.mode));
        }
        previous = &f;
    }
}
