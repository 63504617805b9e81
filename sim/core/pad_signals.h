// The signals of the AM335x's PWM, SPI and I2C controllers that reach the P8
// and P9 headers, with the pad mux mode that routes each one to its pin
// (TI's pin multiplexing of the BeagleBone Black's balls). A pin carries the
// signal only while its pad is in that mode: the waveform file draws it
// there, and nowhere else.
#ifndef LARKSPUR_SIM_PAD_SIGNALS_H
#define LARKSPUR_SIM_PAD_SIGNALS_H

#include <cstdint>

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
// clang-format on

}  // namespace larkspur_sim::detail

#endif
