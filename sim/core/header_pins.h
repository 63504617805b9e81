// The P8 and P9 headers of the BeagleBone Black as the simulator wires them:
// for each of the 92 pins its GPIO line, its pad in the control module and
// what a booted board's stock device tree leaves in that pad, or what the
// pin is when it has neither. One table for every part of the simulator
// (the GPIO and control-module models, the waveform file, stimuli, the live
// view, the test API); the library keeps its own tables, which the tests
// compare with this one.
#ifndef LARKSPUR_SIM_HEADER_PINS_H
#define LARKSPUR_SIM_HEADER_PINS_H

#include <cstdint>
#include <cstring>

namespace larkspur_sim::detail {

// The control module: its base, holding the pads' conf_<pad> registers
// (the offsets in the table below) and pwmss_ctrl, the time-base clock
// enables of the PWM subsystems (bit n: PWMSSn).
constexpr std::uint32_t CONTROL = 0x44E10000;
constexpr std::uint32_t PWMSS_CTRL = 0x664;

// Pad register fields (control module conf_<pad>).
constexpr std::uint32_t PAD_SLEWCTRL = 1u << 6;     // slow
constexpr std::uint32_t PAD_RXACTIVE = 1u << 5;     // receiver enabled
constexpr std::uint32_t PAD_PULLTYPESEL = 1u << 4;  // pull-up
constexpr std::uint32_t PAD_PULLUDEN = 1u << 3;     // pull disabled
constexpr std::uint32_t PAD_MUXMODE = 0x7;

namespace booted {
// What a booted BeagleBone Black with its stock device tree leaves in a pad.
constexpr std::uint32_t GPIO_IN = PAD_RXACTIVE | 7;                     // 0x27: GPIO, pull-down
constexpr std::uint32_t GPIO_IN_UP = PAD_RXACTIVE | PAD_PULLTYPESEL | 7;  // 0x37: GPIO, pull-up
constexpr std::uint32_t EMMC = PAD_RXACTIVE | PAD_PULLTYPESEL | 1;        // 0x31: mmc1 data, pull-up
constexpr std::uint32_t EMMC_CMD = PAD_RXACTIVE | PAD_PULLTYPESEL | 2;    // 0x32: mmc1 clock and command
constexpr std::uint32_t HDMI = PAD_PULLUDEN;                              // 0x08: lcd (HDMI framer), mode 0
constexpr std::uint32_t I2C2 = PAD_SLEWCTRL | PAD_RXACTIVE | PAD_PULLTYPESEL | 3;  // 0x73: i2c2, pull-up
constexpr std::uint32_t AUDIO = PAD_RXACTIVE | PAD_PULLUDEN;              // 0x28: mcasp0 (HDMI audio), mode 0
}  // namespace booted

struct HeaderPin {
    const char *name;        // "P8_12"
    std::int8_t bank;        // GPIO bank, -1: no GPIO line
    std::uint8_t bit;
    std::uint32_t pad;       // pad register offset in the control module, 0: none
    const char *pad_name;    // "conf_gpmc_ad12"
    std::uint32_t booted;    // the pad on a booted board
    const char *label;       // a pin with neither: "GND", "AIN0", ...
};

// P8_1 to P8_46, then P9_1 to P9_46.
constexpr unsigned HEADER_PIN_COUNT = 92;
// clang-format off
inline constexpr HeaderPin kHeaderPins[HEADER_PIN_COUNT] = {
    // name, bank, bit, pad, pad name, booted, label
    {"P8_1", -1, 0, 0, nullptr, 0, "GND"},
    {"P8_2", -1, 0, 0, nullptr, 0, "GND"},
    {"P8_3", 1, 6, 0x818, "conf_gpmc_ad6", booted::EMMC, nullptr},
    {"P8_4", 1, 7, 0x81C, "conf_gpmc_ad7", booted::EMMC, nullptr},
    {"P8_5", 1, 2, 0x808, "conf_gpmc_ad2", booted::EMMC, nullptr},
    {"P8_6", 1, 3, 0x80C, "conf_gpmc_ad3", booted::EMMC, nullptr},
    {"P8_7", 2, 2, 0x890, "conf_gpmc_advn_ale", booted::GPIO_IN_UP, nullptr},
    {"P8_8", 2, 3, 0x894, "conf_gpmc_oen_ren", booted::GPIO_IN_UP, nullptr},
    {"P8_9", 2, 5, 0x89C, "conf_gpmc_be0n_cle", booted::GPIO_IN_UP, nullptr},
    {"P8_10", 2, 4, 0x898, "conf_gpmc_wen", booted::GPIO_IN_UP, nullptr},
    {"P8_11", 1, 13, 0x834, "conf_gpmc_ad13", booted::GPIO_IN, nullptr},
    {"P8_12", 1, 12, 0x830, "conf_gpmc_ad12", booted::GPIO_IN, nullptr},
    {"P8_13", 0, 23, 0x824, "conf_gpmc_ad9", booted::GPIO_IN, nullptr},
    {"P8_14", 0, 26, 0x828, "conf_gpmc_ad10", booted::GPIO_IN, nullptr},
    {"P8_15", 1, 15, 0x83C, "conf_gpmc_ad15", booted::GPIO_IN, nullptr},
    {"P8_16", 1, 14, 0x838, "conf_gpmc_ad14", booted::GPIO_IN, nullptr},
    {"P8_17", 0, 27, 0x82C, "conf_gpmc_ad11", booted::GPIO_IN, nullptr},
    {"P8_18", 2, 1, 0, nullptr, 0, nullptr},
    {"P8_19", 0, 22, 0x820, "conf_gpmc_ad8", booted::GPIO_IN, nullptr},
    {"P8_20", 1, 31, 0x884, "conf_gpmc_csn2", booted::EMMC_CMD, nullptr},
    {"P8_21", 1, 30, 0x880, "conf_gpmc_csn1", booted::EMMC_CMD, nullptr},
    {"P8_22", 1, 5, 0x814, "conf_gpmc_ad5", booted::EMMC, nullptr},
    {"P8_23", 1, 4, 0x810, "conf_gpmc_ad4", booted::EMMC, nullptr},
    {"P8_24", 1, 1, 0x804, "conf_gpmc_ad1", booted::EMMC, nullptr},
    {"P8_25", 1, 0, 0x800, "conf_gpmc_ad0", booted::EMMC, nullptr},
    {"P8_26", 1, 29, 0x87C, "conf_gpmc_csn0", booted::GPIO_IN_UP, nullptr},
    {"P8_27", 2, 22, 0x8E0, "conf_lcd_vsync", booted::HDMI, nullptr},
    {"P8_28", 2, 24, 0x8E8, "conf_lcd_pclk", booted::HDMI, nullptr},
    {"P8_29", 2, 23, 0x8E4, "conf_lcd_hsync", booted::HDMI, nullptr},
    {"P8_30", 2, 25, 0x8EC, "conf_lcd_ac_bias_en", booted::HDMI, nullptr},
    {"P8_31", 0, 10, 0x8D8, "conf_lcd_data14", booted::HDMI, nullptr},
    {"P8_32", 0, 11, 0x8DC, "conf_lcd_data15", booted::HDMI, nullptr},
    {"P8_33", 0, 9, 0x8D4, "conf_lcd_data13", booted::HDMI, nullptr},
    {"P8_34", 2, 17, 0x8CC, "conf_lcd_data11", booted::HDMI, nullptr},
    {"P8_35", 0, 8, 0x8D0, "conf_lcd_data12", booted::HDMI, nullptr},
    {"P8_36", 2, 16, 0x8C8, "conf_lcd_data10", booted::HDMI, nullptr},
    {"P8_37", 2, 14, 0x8C0, "conf_lcd_data8", booted::HDMI, nullptr},
    {"P8_38", 2, 15, 0x8C4, "conf_lcd_data9", booted::HDMI, nullptr},
    {"P8_39", 2, 12, 0x8B8, "conf_lcd_data6", booted::HDMI, nullptr},
    {"P8_40", 2, 13, 0x8BC, "conf_lcd_data7", booted::HDMI, nullptr},
    {"P8_41", 2, 10, 0x8B0, "conf_lcd_data4", booted::HDMI, nullptr},
    {"P8_42", 2, 11, 0x8B4, "conf_lcd_data5", booted::HDMI, nullptr},
    {"P8_43", 2, 8, 0x8A8, "conf_lcd_data2", booted::HDMI, nullptr},
    {"P8_44", 2, 9, 0x8AC, "conf_lcd_data3", booted::HDMI, nullptr},
    {"P8_45", 2, 6, 0x8A0, "conf_lcd_data0", booted::HDMI, nullptr},
    {"P8_46", 2, 7, 0x8A4, "conf_lcd_data1", booted::HDMI, nullptr},
    {"P9_1", -1, 0, 0, nullptr, 0, "GND"},
    {"P9_2", -1, 0, 0, nullptr, 0, "GND"},
    {"P9_3", -1, 0, 0, nullptr, 0, "DC_33V"},
    {"P9_4", -1, 0, 0, nullptr, 0, "DC_33V"},
    {"P9_5", -1, 0, 0, nullptr, 0, "CDD_5V"},
    {"P9_6", -1, 0, 0, nullptr, 0, "CDD_5V"},
    {"P9_7", -1, 0, 0, nullptr, 0, "SYS_5V"},
    {"P9_8", -1, 0, 0, nullptr, 0, "SYS_5V"},
    {"P9_9", -1, 0, 0, nullptr, 0, "PWR_BUT"},
    {"P9_10", -1, 0, 0, nullptr, 0, "SYS_RESET"},
    {"P9_11", 0, 30, 0x870, "conf_gpmc_wait0", booted::GPIO_IN_UP, nullptr},
    {"P9_12", 1, 28, 0, nullptr, 0, nullptr},
    {"P9_13", 0, 31, 0x874, "conf_gpmc_wpn", booted::GPIO_IN_UP, nullptr},
    {"P9_14", 1, 18, 0x848, "conf_gpmc_a2", booted::GPIO_IN, nullptr},
    {"P9_15", 1, 16, 0x840, "conf_gpmc_a0", booted::GPIO_IN, nullptr},
    {"P9_16", 1, 19, 0x84C, "conf_gpmc_a3", booted::GPIO_IN, nullptr},
    {"P9_17", 0, 5, 0x95C, "conf_spi0_cs0", booted::GPIO_IN, nullptr},
    {"P9_18", 0, 4, 0x958, "conf_spi0_d1", booted::GPIO_IN, nullptr},
    {"P9_19", 0, 13, 0x97C, "conf_uart1_rtsn", booted::I2C2, nullptr},
    {"P9_20", 0, 12, 0x978, "conf_uart1_ctsn", booted::I2C2, nullptr},
    {"P9_21", 0, 3, 0x954, "conf_spi0_d0", booted::GPIO_IN, nullptr},
    {"P9_22", 0, 2, 0x950, "conf_spi0_sclk", booted::GPIO_IN, nullptr},
    {"P9_23", 1, 17, 0x844, "conf_gpmc_a1", booted::GPIO_IN, nullptr},
    {"P9_24", -1, 0, 0x984, "conf_uart1_txd", booted::GPIO_IN_UP, nullptr},
    {"P9_25", 3, 21, 0x9AC, "conf_mcasp0_ahclkx", booted::AUDIO, nullptr},
    {"P9_26", -1, 0, 0x980, "conf_uart1_rxd", booted::GPIO_IN_UP, nullptr},
    {"P9_27", 3, 19, 0x9A4, "conf_mcasp0_fsr", booted::GPIO_IN, nullptr},
    {"P9_28", 3, 17, 0x99C, "conf_mcasp0_ahclkr", booted::GPIO_IN, nullptr},
    {"P9_29", 3, 15, 0x994, "conf_mcasp0_fsx", booted::AUDIO, nullptr},
    {"P9_30", -1, 0, 0x998, "conf_mcasp0_axr0", booted::GPIO_IN, nullptr},
    {"P9_31", 3, 14, 0x990, "conf_mcasp0_aclkx", booted::AUDIO, nullptr},
    {"P9_32", -1, 0, 0, nullptr, 0, "VADC"},
    {"P9_33", -1, 0, 0, nullptr, 0, "AIN4"},
    {"P9_34", -1, 0, 0, nullptr, 0, "AGND"},
    {"P9_35", -1, 0, 0, nullptr, 0, "AIN6"},
    {"P9_36", -1, 0, 0, nullptr, 0, "AIN5"},
    {"P9_37", -1, 0, 0, nullptr, 0, "AIN2"},
    {"P9_38", -1, 0, 0, nullptr, 0, "AIN3"},
    {"P9_39", -1, 0, 0, nullptr, 0, "AIN0"},
    {"P9_40", -1, 0, 0, nullptr, 0, "AIN1"},
    {"P9_41", 0, 20, 0x9B4, "conf_xdma_event_intr1", booted::GPIO_IN, nullptr},
    {"P9_42", 0, 7, 0x964, "conf_ecap0_in_pwm0_out", booted::GPIO_IN, nullptr},
    {"P9_43", -1, 0, 0, nullptr, 0, "GND"},
    {"P9_44", -1, 0, 0, nullptr, 0, "GND"},
    {"P9_45", -1, 0, 0, nullptr, 0, "GND"},
    {"P9_46", -1, 0, 0, nullptr, 0, "GND"},
};
// clang-format on

// Index of a header pin in kHeaderPins (port 8 or 9, pin 1-46).
constexpr unsigned header_index(int port, int pin)
{
    return static_cast<unsigned>((port - 8) * 46 + pin - 1);
}

inline const HeaderPin *header_pin(const char *name)
{
    for (const HeaderPin &p : kHeaderPins)
        if (std::strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

// The header pin of a GPIO line, or null.
inline const HeaderPin *header_pin_of(unsigned bank, unsigned bit)
{
    for (const HeaderPin &p : kHeaderPins)
        if (p.bank == static_cast<int>(bank) && p.bit == bit)
            return &p;
    return nullptr;
}

}  // namespace larkspur_sim::detail

#endif
