// The AM335x's three PWM subsystems, PWMSS0 to PWMSS2: where each lies, its
// CLKCONFIG register (the clock requests of its ePWM, eCAP and eQEP), and
// the module clock in CM_PER that those three modules share. The pwmss,
// ecap and eqep models each declare that clock for their instances (the
// registry serves a shared clock-control register once); the boot
// configuration's "timebase PWMSSn" names a subsystem by its number.
#ifndef LARKSPUR_SIM_PWMSS_SUBSYSTEM_H
#define LARKSPUR_SIM_PWMSS_SUBSYSTEM_H

#include <cstdint>

#include "model.h"

namespace larkspur_sim::detail {

constexpr unsigned PWMSS_COUNT = 3;
constexpr std::uint32_t PWMSS_BASE[PWMSS_COUNT] = {0x48300000, 0x48302000, 0x48304000};
constexpr std::uint32_t PWMSS_CLKCONFIG = 0x008;  // in the subsystem

inline constexpr Clock kPwmssClocks[PWMSS_COUNT] = {
    {0x0D4, "CM_PER_EPWMSS0_CLKCTRL", 0},
    {0x0CC, "CM_PER_EPWMSS1_CLKCTRL", 0},
    {0x0D8, "CM_PER_EPWMSS2_CLKCTRL", 0},
};

}  // namespace larkspur_sim::detail

#endif
