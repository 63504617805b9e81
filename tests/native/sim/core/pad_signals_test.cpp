// The sentences that say why a pin does not follow its block: one builder
// for --activity, the trace's report and the live page, so each reads the
// same wherever it is shown.
#include <gtest/gtest.h>

#include <string>

#include "pad_signals.h"

namespace sim = larkspur_sim::detail;

namespace {

const sim::HeaderPin &pin(const char *name)
{
    const sim::HeaderPin *p = sim::header_pin(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

TEST(SimPadSignals, APadInAnotherModeOrWithItsReceiverOffIsNamedInWords)
{
    const struct {
        const char *pin;
        std::uint32_t pad;
        std::string mode_reason, receiver_reason;
    } cases[] = {
        {"P8_45", 0x08, "P8_45 is in mode 0 (lcd_data0): GPIO2_6 does not reach the pin", ""},
        {"P9_23", 0x23, "P9_23 is in mode 3: GPIO1_17 does not reach the pin", ""},  // unnamed mode
        {"P9_14", 0x26, "P9_14 is in mode 6 (ehrpwm1a): GPIO1_18 does not reach the pin", ""},
        {"P8_14", 0x37 & ~sim::PAD_RXACTIVE, "", "P8_14 has its receiver off (RXACTIVE 0): GPIO0_26 reads 0"},
        {"P8_14", 0x37, "", ""},  // GPIO mode, receiver on: the pin follows
        {"P9_1", 0x00, "", ""},   // GND: no GPIO line
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sim::pad_mode_reason(pin(c.pin), c.pad), c.mode_reason) << c.pin;
        EXPECT_EQ(sim::receiver_off_reason(pin(c.pin), c.pad), c.receiver_reason) << c.pin;
    }
    // The live page names the mode from the library's table of the header's signals too.
    EXPECT_EQ(sim::pad_mode_reason(pin("P9_21"), 0x01, "uart2_txd"),
              "P9_21 is in mode 1 (uart2_txd): GPIO0_3 does not reach the pin");
}

TEST(SimPadSignals, ARunningPwmOutputNoPinCarriesIsNamedPerPin)
{
    EXPECT_EQ(sim::uncarried_reason("PWMSS0 A", pin("P9_22"), 0x37),
              "PWMSS0 A runs, but P9_22 is in mode 7 (gpio0_2): the pin does not carry it");
    EXPECT_EQ(sim::uncarried_reason("PWMSS0 A", pin("P9_31"), 0x00),
              "PWMSS0 A runs, but P9_31 is in mode 0 (mcasp0_aclkx): the pin does not carry it");
    EXPECT_EQ(sim::uncarried_reason("ECAP0 APWM", pin("P9_42"), 0x05),
              "ECAP0 APWM runs, but P9_42 is in mode 5: the pin does not carry it");
}

}  // namespace
