// eCAP0 to eCAP2, the capture modules of the PWM subsystems (PWMSSn +
// 0x100): 32-bit time-stamp counter, phase and capture registers, 16-bit
// control, interrupt and flag registers. In APWM mode (ECCTL2 CAP_APWM)
// the module is a PWM generator on its own pin: CAP1 holds the period
// (CAP1 + 1 ticks of the 100 MHz SYSCLKOUT), CAP2 the compare (the output
// is active for CAP2 ticks of each period; APWMPOL inverts it), and CAP3 and
// CAP4 are their shadows, loaded at the next period start (here at once:
// the model keeps no time). Capture mode records no edges (nothing drives
// the input). The counter runs while the subsystem's module clock is on,
// CLKCONFIG requests the eCAP clock without stopping it, and TSCTRSTOP is
// set.
#include <cstdio>

#include "model.h"
#include "pwmss_subsystem.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t IN_PWMSS = 0x100;  // the module's offset in its subsystem
constexpr std::uint32_t BASE[3] = {PWMSS_BASE[0] + IN_PWMSS, PWMSS_BASE[1] + IN_PWMSS, PWMSS_BASE[2] + IN_PWMSS};
constexpr double SYSCLK_HZ = 100e6;

const Block kBlocks[] = {
    {"ECAP0", BASE[0], 0x80},
    {"ECAP1", BASE[1], 0x80},
    {"ECAP2", BASE[2], 0x80},
};

constexpr std::uint32_t TSCTR = 0x00;
constexpr std::uint32_t CTRPHS = 0x04;
constexpr std::uint32_t CAP1 = 0x08;
constexpr std::uint32_t CAP2 = 0x0C;
constexpr std::uint32_t CAP3 = 0x10;
constexpr std::uint32_t CAP4 = 0x14;
constexpr std::uint32_t ECCTL1 = 0x28;
constexpr std::uint32_t ECCTL2 = 0x2A;
constexpr std::uint32_t ECEINT = 0x2C;
constexpr std::uint32_t ECFLG = 0x2E;
constexpr std::uint32_t ECCLR = 0x30;
constexpr std::uint32_t ECFRC = 0x32;
constexpr std::uint32_t REVID = 0x5C;

const Register kRegs[] = {
    {TSCTR, 4, "TSCTR"},   {CTRPHS, 4, "CTRPHS"}, {CAP1, 4, "CAP1"},     {CAP2, 4, "CAP2"},
    {CAP3, 4, "CAP3"},     {CAP4, 4, "CAP4"},     {ECCTL1, 2, "ECCTL1"}, {ECCTL2, 2, "ECCTL2"},
    {ECEINT, 2, "ECEINT"}, {ECFLG, 2, "ECFLG"},   {ECCLR, 2, "ECCLR"},   {ECFRC, 2, "ECFRC"},
    {REVID, 4, "REVID"},
};

// ECCTL2 fields.
constexpr std::uint32_t TSCTRSTOP = 1u << 4;  // counter free-running
constexpr std::uint32_t CAP_APWM = 1u << 9;   // APWM mode
constexpr std::uint32_t APWMPOL = 1u << 10;   // output active low
constexpr std::uint16_t ECCTL2_RESET = 0x0006;  // STOP_WRAP: after the fourth event
// ECFLG: INT (bit 0) and the event flags; ECFRC cannot force INT.
constexpr std::uint16_t FLAGS = 0x00FF;
// PWMSS CLKCONFIG: eCAP clock request and stop.
constexpr std::uint32_t ECAP_CLK_EN = 1u << 0;
constexpr std::uint32_t ECAP_CLKSTOP = 1u << 1;

volatile std::uint32_t &reg(unsigned m, std::uint32_t offset)
{
    return *reg32(BASE[m] + offset);
}

volatile std::uint16_t &half(unsigned m, std::uint32_t offset)
{
    return *reg16(BASE[m] + offset);
}

void start(Start)
{
    for (unsigned m = 0; m < 3; ++m) {
        reg(m, REVID) = 0x44D22100;
        half(m, ECCTL2) = ECCTL2_RESET;
    }
}

bool access(unsigned m, const Register *r, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    if (!write) {
        switch (offset) {
        case ECCLR:
        case ECFRC:
            *value = 0;  // write-only strobes
            break;
        default:
            *value = r->width == 2 ? half(m, offset) : reg(m, offset);
        }
        return true;
    }
    const bool apwm = (half(m, ECCTL2) & CAP_APWM) != 0;
    switch (offset) {
    case ECFLG:
    case REVID:
        break;  // read-only
    case ECCLR:
        half(m, ECFLG) = static_cast<std::uint16_t>(half(m, ECFLG) & ~(*value & FLAGS));
        break;
    case ECFRC:
        half(m, ECFLG) = static_cast<std::uint16_t>(half(m, ECFLG) | (*value & FLAGS & ~1u));
        break;
    case CAP3:
    case CAP4:
        reg(m, offset) = *value;
        if (apwm)  // the shadow of the period or compare, in force from the next period
            reg(m, offset == CAP3 ? CAP1 : CAP2) = *value;
        break;
    default:
        if (r->width == 2)
            half(m, offset) = static_cast<std::uint16_t>(*value);
        else
            reg(m, offset) = *value;
    }
    return true;
}

PwmOutput generate(unsigned m, unsigned)
{
    PwmOutput o{};
    const std::uint32_t ecctl2 = half(m, ECCTL2);
    o.clocked = module_clock_on(kPwmssClocks[m].offset);
    const std::uint32_t clkconfig = *reg32(PWMSS_BASE[m] + PWMSS_CLKCONFIG);
    o.time_base = (clkconfig & ECAP_CLK_EN) != 0 && (clkconfig & ECAP_CLKSTOP) == 0;
    o.up_count = (ecctl2 & CAP_APWM) != 0;  // in capture mode the module drives nothing
    o.running = o.clocked && o.time_base && o.up_count && (ecctl2 & TSCTRSTOP) != 0;
    const double period = static_cast<double>(reg(m, CAP1)) + 1.0;
    o.hz = o.up_count ? SYSCLK_HZ / period : 0;
    const double compare = reg(m, CAP2);
    const double active = compare > period ? period : compare;
    const double high = (ecctl2 & APWMPOL) ? period - active : active;
    o.duty = o.up_count ? 100.0 * high / period : 0;
    return o;
}

const Generator kGenerators[] = {
    {"ECAP0", "ECAP0 APWM", 0, 0},
    {"ECAP1", "ECAP1 APWM", 1, 0},
    {"ECAP2", "ECAP2 APWM", 2, 0},
};

// An APWM output, once the module is in APWM mode.
void outputs(unsigned m, std::vector<std::string> &out)
{
    const PwmOutput o = generate(m, 0);
    if (!o.up_count)
        return;
    char line[128];
    if (!o.clocked)
        std::snprintf(line, sizeof line, "%s APWM: module clock off", kBlocks[m].name);
    else if (!o.time_base)
        std::snprintf(line, sizeof line, "%s APWM: eCAP clock off", kBlocks[m].name);
    else
        std::snprintf(line, sizeof line, "%s APWM: %.2f Hz, %.1f %% high, %s", kBlocks[m].name, o.hz, o.duty,
                      o.running ? "running" : "stopped");
    out.emplace_back(line);
}

void activity(unsigned m, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    if (a.offset != ECCTL2)
        return;
    const std::uint32_t phys = BASE[m] + ECCTL2;
    std::uint32_t before = ECCTL2_RESET;
    seen.get(phys, &before);
    if (a.write) {
        const std::string name = kBlocks[m].name;
        if ((before ^ a.value) & CAP_APWM)
            out.push_back(name + ((a.value & CAP_APWM) ? " APWM mode" : " capture mode"));
        if ((before ^ a.value) & TSCTRSTOP)
            out.push_back(name + ((a.value & TSCTRSTOP) ? " counter running" : " counter stopped"));
    }
    seen.set(phys, a.value);
}

}  // namespace

extern const Model ecap_model = {
    kBlocks, 3, kRegs, sizeof kRegs / sizeof kRegs[0], true,
    kPwmssClocks, "the subsystem's module clock", "no such eCAP register",
    start, access, activity, outputs,
    nullptr, kGenerators, sizeof kGenerators / sizeof kGenerators[0], generate,
};

}  // namespace larkspur_sim::detail
