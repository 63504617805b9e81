// The signals of the AM335x's PWM, SPI and I2C controllers that reach the P8
// and P9 headers, with the pad mux mode that routes each one to its pin
// (TI's pin multiplexing of the BeagleBone Black's balls). A pin carries the
// signal only while its pad is in that mode: the waveform file draws it
// there, and nowhere else.
#ifndef LARKSPUR_SIM_PAD_SIGNALS_H
#define LARKSPUR_SIM_PAD_SIGNALS_H

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "header_pins.h"

namespace larkspur_sim::detail {

struct PadSignal {
    const char *pin;     // "P9_14"
    std::uint8_t mode;   // MUXMODE that selects it
    const char *signal;  // a PWM generator ("EHRPWM1A", "ECAP0"), "SPI1_SCLK", "I2C2_SDA"
};

// clang-format off
inline constexpr PadSignal kPadSignals[] = {
    // ePWM outputs of PWMSS0-2 and the APWM outputs of eCAP0 and eCAP2.
    {"P8_13", 4, "EHRPWM2B"},  {"P8_19", 4, "EHRPWM2A"},  {"P8_34", 2, "EHRPWM1B"},
    {"P8_36", 2, "EHRPWM1A"},  {"P8_45", 3, "EHRPWM2A"},  {"P8_46", 3, "EHRPWM2B"},
    {"P9_14", 6, "EHRPWM1A"},  {"P9_16", 6, "EHRPWM1B"},  {"P9_21", 3, "EHRPWM0B"},
    {"P9_22", 3, "EHRPWM0A"},  {"P9_29", 1, "EHRPWM0B"},  {"P9_31", 1, "EHRPWM0A"},
    {"P9_42", 0, "ECAP0"},     {"P9_28", 4, "ECAP2"},
    // McSPI0 on spi0_*, McSPI1 on the mcasp0 balls and elsewhere.
    {"P9_17", 0, "SPI0_CS0"},  {"P9_18", 0, "SPI0_D1"},   {"P9_21", 0, "SPI0_D0"},
    {"P9_22", 0, "SPI0_SCLK"},
    {"P9_28", 3, "SPI1_CS0"},  {"P9_29", 3, "SPI1_D0"},   {"P9_30", 3, "SPI1_D1"},
    {"P9_31", 3, "SPI1_SCLK"}, {"P9_19", 4, "SPI1_CS1"},  {"P9_20", 4, "SPI1_CS0"},
    {"P9_42", 4, "SPI1_SCLK"}, {"P9_42", 2, "SPI1_CS1"},
    // I2C2: uart1_rtsn/ctsn (the booted board's setting) or spi0_sclk/d0.
    {"P9_19", 3, "I2C2_SCL"},  {"P9_20", 3, "I2C2_SDA"},  {"P9_21", 2, "I2C2_SCL"},
    {"P9_22", 2, "I2C2_SDA"},
};

// Functions the pads route that the simulator names but does not draw: the
// eMMC on the P8 header's gpmc balls, where a booted board leaves them.
struct PadFunction {
    const char *pin;
    std::uint8_t mode;
    const char *name;
};
inline constexpr PadFunction kPadFunctions[] = {
    {"P8_3", 1, "mmc1_dat6"},  {"P8_4", 1, "mmc1_dat7"},  {"P8_5", 1, "mmc1_dat2"},
    {"P8_6", 1, "mmc1_dat3"},  {"P8_20", 2, "mmc1_cmd"},  {"P8_21", 2, "mmc1_clk"},
    {"P8_22", 1, "mmc1_dat5"}, {"P8_23", 1, "mmc1_dat4"}, {"P8_24", 1, "mmc1_dat1"},
    {"P8_25", 1, "mmc1_dat0"},
};
// clang-format on

// What a header pin's pad routes to it in `mode`: "gpio1_18" in mode 7, the
// pad's own signal in mode 0 ("mcasp0_aclkx"), a signal of the tables above
// ("ehrpwm1a", "mmc1_dat6"), or "" for a mode the simulator does not name.
inline std::string function_in_mode(const HeaderPin &pin, unsigned mode)
{
    if (mode == 7 && pin.bank >= 0)
        return "gpio" + std::to_string(pin.bank) + "_" + std::to_string(pin.bit);
    if (mode == 0 && pin.pad_name != nullptr && std::strncmp(pin.pad_name, "conf_", 5) == 0)
        return pin.pad_name + 5;  // a pad is named after its mode-0 signal
    for (const PadSignal &s : kPadSignals)
        if (s.mode == mode && std::strcmp(s.pin, pin.name) == 0) {
            std::string name = s.signal;
            for (char &c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return name;
        }
    for (const PadFunction &f : kPadFunctions)
        if (f.mode == mode && std::strcmp(f.pin, pin.name) == 0)
            return f.name;
    return "";
}

// The mux mode that routes a pad's GPIO line to its pin.
constexpr unsigned MUXMODE_GPIO = 7;

// Why a GPIO line does not follow on its pin, in the words of --activity and
// the live page; "" where it does. `function` names what the pad routes in
// its mode ("" where unnamed); the two-argument forms take function_in_mode.
//
// The pad in another mode: "P8_45 is in mode 0 (lcd_data0): GPIO2_6 does
// not reach the pin".
inline std::string pad_mode_reason(const HeaderPin &pin, std::uint32_t pad, const std::string &function)
{
    const unsigned mode = pad & PAD_MUXMODE;
    if (mode == MUXMODE_GPIO || pin.bank < 0)
        return "";
    return std::string(pin.name) + " is in mode " + std::to_string(mode) +
           (function.empty() ? "" : " (" + function + ")") + ": GPIO" + std::to_string(pin.bank) + "_" +
           std::to_string(pin.bit) + " does not reach the pin";
}

inline std::string pad_mode_reason(const HeaderPin &pin, std::uint32_t pad)
{
    return pad_mode_reason(pin, pad, function_in_mode(pin, pad & PAD_MUXMODE));
}

// An input in GPIO mode whose receiver is off: "P8_14 has its receiver off
// (RXACTIVE 0): GPIO0_26 reads 0".
inline std::string receiver_off_reason(const HeaderPin &pin, std::uint32_t pad)
{
    if ((pad & PAD_MUXMODE) != MUXMODE_GPIO || (pad & PAD_RXACTIVE) || pin.bank < 0)
        return "";
    return std::string(pin.name) + " has its receiver off (RXACTIVE 0): GPIO" + std::to_string(pin.bank) + "_" +
           std::to_string(pin.bit) + " reads 0";
}

// A PWM output that runs while no pin of its signal carries it, for one of
// those pins: "PWMSS0 A runs, but P9_22 is in mode 7 (gpio0_2): the pin does
// not carry it". `label` names the generator ("PWMSS0 A", "ECAP0 APWM").
inline std::string uncarried_reason(const std::string &label, const HeaderPin &pin, std::uint32_t pad,
                                    const std::string &function)
{
    return label + " runs, but " + pin.name + " is in mode " + std::to_string(pad & PAD_MUXMODE) +
           (function.empty() ? "" : " (" + function + ")") + ": the pin does not carry it";
}

inline std::string uncarried_reason(const std::string &label, const HeaderPin &pin, std::uint32_t pad)
{
    return uncarried_reason(label, pin, pad, function_in_mode(pin, pad & PAD_MUXMODE));
}

}  // namespace larkspur_sim::detail

#endif
