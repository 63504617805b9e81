// Clock module (CM_PER, CM_WKUP) and control module of the AM335x.
#ifndef LARKSPUR_AM335X_CM_H
#define LARKSPUR_AM335X_CM_H

#include <cstdint>

namespace am335x::cm {

constexpr std::uint32_t CM_PER_BASE                 = 0x44E00000;
constexpr std::uint32_t CM_PER_WINDOW_SIZE          = 0x4000;
constexpr std::uint32_t CM_WKUP_OFFSET              = 0x400;   // CM_WKUP inside the CM_PER window

// CM_PER, offsets from CM_PER_BASE
constexpr std::uint32_t CM_PER_L4LS_CLKSTCTRL       = 0x00;
constexpr std::uint32_t CM_PER_SPI0_CLKCTRL         = 0x4C;
constexpr std::uint32_t CM_PER_SPI1_CLKCTRL         = 0x50;
constexpr std::uint32_t CM_PER_GPIO1_CLKCTRL        = 0xAC;
constexpr std::uint32_t CM_PER_GPIO2_CLKCTRL        = 0xB0;
constexpr std::uint32_t CM_PER_GPIO3_CLKCTRL        = 0xB4;
// CM_WKUP, offsets from CM_PER_BASE + CM_WKUP_OFFSET
constexpr std::uint32_t CM_WKUP_GPIO0_CLKCTRL       = 0x08;
constexpr std::uint32_t CM_WKUP_ADC_TSC_CLKCTRL     = 0xBC;

// Fields of the GPIOx_CLKCTRL registers
constexpr std::uint32_t CLKCTRL_MODULEMODE_MASK     = 0x3u << 0;
constexpr std::uint32_t CLKCTRL_MODULEMODE_ENABLE   = 0x2u << 0;
constexpr std::uint32_t CLKCTRL_IDLEST_MASK         = 0x3u << 16;
constexpr std::uint32_t CLKCTRL_OPTFCLKEN_GDBCLK    = 1u << 18;  // debounce clock
constexpr unsigned      CLKCTRL_IDLEST_SHIFT        = 16;
constexpr std::uint32_t CLKCTRL_IDLEST_FUNCTIONAL   = 0x0;      // IDLEST values
constexpr std::uint32_t CLKCTRL_IDLEST_TRANSITION   = 0x1;
constexpr std::uint32_t CLKCTRL_IDLEST_IDLE         = 0x2;
constexpr std::uint32_t CLKCTRL_IDLEST_DISABLED     = 0x3;
constexpr unsigned      CLKCTRL_OPTFCLKEN_SHIFT     = 18;

}  // namespace am335x::cm

namespace am335x::control {

constexpr std::uint32_t CONTROL_BASE                = 0x44E10000;
constexpr std::uint32_t CONTROL_WINDOW_SIZE         = 0x2000;
constexpr std::uint32_t CONF_PAD_FIRST              = 0x800;
constexpr std::uint32_t CONF_PAD_LAST               = 0x9B4;

// Fields of a pad configuration register (conf_<pad>)
constexpr std::uint32_t CONF_SLEWCTRL               = 1u << 6;   // 1: slow slew
constexpr std::uint32_t CONF_RXACTIVE               = 1u << 5;   // 1: receiver enabled
constexpr std::uint32_t CONF_PULLTYPESEL            = 1u << 4;   // 1: pull-up
constexpr std::uint32_t CONF_PULLUDEN               = 1u << 3;   // 1: pull disabled
constexpr std::uint32_t CONF_MUXMODE_MASK           = 0x7u << 0;

}  // namespace am335x::control

#endif
