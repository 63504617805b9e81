// Waiting for a module to wake after its clock is enabled.
#ifndef LARKSPUR_MODULE_CLOCK_H
#define LARKSPUR_MODULE_CLOCK_H

#include <cstdint>

#include "am335x_cm.h"

namespace board {

// After MODULEMODE turns a module on, its CLKCTRL's IDLEST passes through
// "transition" before the module answers; an access in between can end in
// an external abort. As the kernel does after each enable, poll IDLEST
// until the module is functional, or idle with its interface woken on
// access (IDLEST 2, which the kernel accepts too).
// Bound: 10000 reads. A read of a CM register takes some 0.1-0.3 us on the
// board, so 1-3 ms, about the kernel's 2 ms (MAX_MODULE_READY_TIME).
constexpr unsigned MODULE_READY_POLLS = 10000;

// True once the module is ready; false when the bound passed.
inline bool wait_module_ready(volatile std::uint32_t *clkctrl)
{
    for (unsigned i = 0; i < MODULE_READY_POLLS; ++i) {
        const std::uint32_t idlest = (*clkctrl & am335x::cm::CLKCTRL_IDLEST_MASK) >> am335x::cm::CLKCTRL_IDLEST_SHIFT;
        if (idlest == am335x::cm::CLKCTRL_IDLEST_FUNCTIONAL || idlest == am335x::cm::CLKCTRL_IDLEST_IDLE)
            return true;
    }
    return false;
}

}  // namespace board

#endif
