// PWM subsystems (PWMSS0-2) of the AM335x: the subsystem registers and the
// 16-bit ePWM registers (byte offsets from a subsystem's base).
#ifndef LARKSPUR_AM335X_PWMSS_H
#define LARKSPUR_AM335X_PWMSS_H

#include <cstdint>

namespace am335x::pwmss {

constexpr std::uint32_t WINDOW_SIZE          = 0x1000;
constexpr std::uint32_t ECAP_OFFSET          = 0x100;
constexpr std::uint32_t EQEP_OFFSET          = 0x180;
constexpr std::uint32_t EPWM_OFFSET          = 0x200;

constexpr std::uint32_t PWMSS_CLKSTATUS      = 0x0C;   // 32-bit
constexpr std::uint32_t CLKSTATUS_ECAP_CLK_EN_ACK   = 1u << 0;
constexpr std::uint32_t CLKSTATUS_ECAP_CLKSTOP_ACK  = 1u << 1;
constexpr std::uint32_t CLKSTATUS_EQEP_CLK_EN_ACK   = 1u << 4;
constexpr std::uint32_t CLKSTATUS_EQEP_CLKSTOP_ACK  = 1u << 5;
constexpr std::uint32_t CLKSTATUS_EPWM_CLK_EN_ACK   = 1u << 8;
constexpr std::uint32_t CLKSTATUS_EPWM_CLKSTOP_ACK  = 1u << 9;

// ePWM registers, offsets from the ePWM base (window + EPWM_OFFSET); all 16 bits.
constexpr std::uint32_t TBCTL                = 0x00;
constexpr std::uint16_t TBCTL_CTRMODE_MASK   = 0x3u << 0;
constexpr std::uint16_t TBCTL_CTRMODE_UP     = 0x0u << 0;
constexpr std::uint16_t TBCTL_CTRMODE_FREEZE = 0x3u << 0;
constexpr unsigned      TBCTL_HSPCLKDIV_SHIFT = 7;     // bits 9:7
constexpr unsigned      TBCTL_CLKDIV_SHIFT   = 10;     // bits 12:10
constexpr std::uint32_t TBPRD                = 0x0A;
constexpr std::uint32_t CMPA                 = 0x12;
constexpr std::uint32_t CMPB                 = 0x14;
constexpr std::uint32_t AQCTLA               = 0x16;
constexpr std::uint16_t AQCTLA_ZRO_SET_CAU_CLEAR = 0x0012;  // high from zero to CMPA
constexpr std::uint32_t AQCTLB               = 0x18;
constexpr std::uint16_t AQCTLB_ZRO_SET_CBU_CLEAR = 0x0102;  // high from zero to CMPB

}  // namespace am335x::pwmss

namespace am335x::cm {

constexpr std::uint32_t CM_PER_EPWMSS1_CLKCTRL = 0xCC;
constexpr std::uint32_t CM_PER_EPWMSS0_CLKCTRL = 0xD4;
constexpr std::uint32_t CM_PER_EPWMSS2_CLKCTRL = 0xD8;
constexpr std::uint32_t CLKCTRL_MODULE_DISABLED = 0x3u << 16;  // MODULEMODE 0, IDLEST disabled

}  // namespace am335x::cm

namespace am335x::control {

constexpr std::uint32_t PWMSS_CTRL           = 0x664;  // bit n: time-base clock of PWMSSn

}  // namespace am335x::control

#endif
