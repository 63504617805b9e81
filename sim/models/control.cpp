// The control module: pad configuration and device control registers,
// plain storage. pwmss_ctrl holds the time-base clock enables of the PWM
// subsystems (read by pwmss.cpp).
#include "model.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t CONTROL = 0x44E10000;
constexpr std::uint32_t PWMSS_CTRL = 0x664;

const Block kBlocks[] = {{"CONTROL", CONTROL, 0x2000}};

const Register kRegs[] = {
    {PWMSS_CTRL, 4, "pwmss_ctrl"},
};

void start(Start start)
{
    // The kernel's PWM driver sets the three time-base enables when the PWM
    // overlay is loaded; they are clear from reset.
    *reg32(CONTROL + PWMSS_CTRL) = start == Start::Booted ? 0x7 : 0;
}

bool access(unsigned, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg32(CONTROL + offset);
    if (write)
        *r = *value;
    else
        *value = *r;
    return true;
}

}  // namespace

extern const Model control_model = {
    kBlocks, 1, kRegs, sizeof kRegs / sizeof kRegs[0], true, start, access, nullptr, nullptr,
};

}  // namespace larkspur_sim::detail
