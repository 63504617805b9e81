// eQEP0 to eQEP2, the quadrature encoder interfaces of the PWM subsystems
// (PWMSSn + 0x180): 32-bit position, unit-timer and latch registers, 16-bit
// control, status and capture registers. The position counter QPOSCNT
// holds what was last stored in it (SimBoard.poke("EQEP0_QPOSCNT", n)
// stands in for an encoder turned to n; no input pin is modelled), is
// loaded from QPOSINIT by a software initialisation (QEPCTL SWI), and shows
// in the activity and the outputs while QEPCTL enables it (QPEN). Flags are
// cleared through QCLR and forced through QFRC.
#include <cstdio>

#include "model.h"
#include "pwmss_subsystem.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t IN_PWMSS = 0x180;  // the module's offset in its subsystem
constexpr std::uint32_t BASE[3] = {PWMSS_BASE[0] + IN_PWMSS, PWMSS_BASE[1] + IN_PWMSS, PWMSS_BASE[2] + IN_PWMSS};

const Block kBlocks[] = {
    {"EQEP0", BASE[0], 0x80},
    {"EQEP1", BASE[1], 0x80},
    {"EQEP2", BASE[2], 0x80},
};

constexpr std::uint32_t QPOSCNT = 0x00;
constexpr std::uint32_t QPOSINIT = 0x04;
constexpr std::uint32_t QEPCTL = 0x2A;
constexpr std::uint32_t QFLG = 0x32;
constexpr std::uint32_t QCLR = 0x34;
constexpr std::uint32_t QFRC = 0x36;
constexpr std::uint32_t QEPSTS = 0x38;
constexpr std::uint32_t REVID = 0x5C;

const Register kRegs[] = {
    {QPOSCNT, 4, "QPOSCNT"},   {QPOSINIT, 4, "QPOSINIT"}, {0x08, 4, "QPOSMAX"},    {0x0C, 4, "QPOSCMP"},
    {0x10, 4, "QPOSILAT"},     {0x14, 4, "QPOSSLAT"},     {0x18, 4, "QPOSLAT"},    {0x1C, 4, "QUTMR"},
    {0x20, 4, "QUPRD"},        {0x24, 2, "QWDTMR"},       {0x26, 2, "QWDPRD"},     {0x28, 2, "QDECCTL"},
    {QEPCTL, 2, "QEPCTL"},     {0x2C, 2, "QCAPCTL"},      {0x2E, 2, "QPOSCTL"},    {0x30, 2, "QEINT"},
    {QFLG, 2, "QFLG"},         {QCLR, 2, "QCLR"},         {QFRC, 2, "QFRC"},       {QEPSTS, 2, "QEPSTS"},
    {0x3A, 2, "QCTMR"},        {0x3C, 2, "QCPRD"},        {0x3E, 2, "QCTMRLAT"},   {0x40, 2, "QCPRDLAT"},
    {REVID, 4, "REVID"},
};

// QEPCTL fields.
constexpr std::uint32_t QPEN = 1u << 3;  // position counter enabled
constexpr std::uint32_t SWI = 1u << 7;   // software initialisation: QPOSCNT = QPOSINIT
// QFLG: INT (bit 0) and the event flags (bits 1-11); QFRC cannot force INT.
constexpr std::uint16_t FLAGS = 0x0FFF;
// QEPSTS: the sticky bits software clears by writing 1 (UPEVNT, COEF, CDEF,
// FIMF); the others are read-only.
constexpr std::uint16_t STS_CLEARABLE = 0x008E;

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
    for (unsigned m = 0; m < 3; ++m)
        reg(m, REVID) = 0x44D31103;
}

bool access(unsigned m, const Register *r, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    if (!write) {
        *value = offset == QCLR || offset == QFRC ? 0 : r->width == 2 ? half(m, offset) : reg(m, offset);
        return true;
    }
    const std::uint16_t v16 = static_cast<std::uint16_t>(*value);
    switch (offset) {
    case QFLG:
    case REVID:
        break;  // read-only
    case QCLR:
        half(m, QFLG) = static_cast<std::uint16_t>(half(m, QFLG) & ~(v16 & FLAGS));
        break;
    case QFRC:
        half(m, QFLG) = static_cast<std::uint16_t>(half(m, QFLG) | (v16 & FLAGS & ~1u));
        break;
    case QEPSTS:
        half(m, QEPSTS) = static_cast<std::uint16_t>(half(m, QEPSTS) & ~(v16 & STS_CLEARABLE));
        break;
    case QEPCTL:
        if (v16 & SWI)
            reg(m, QPOSCNT) = reg(m, QPOSINIT);
        half(m, QEPCTL) = static_cast<std::uint16_t>(v16 & ~SWI);  // the initialisation is done at once
        break;
    default:
        if (r->width == 2)
            half(m, offset) = v16;
        else
            reg(m, offset) = *value;
    }
    return true;
}

// The position, while the counter is enabled.
void outputs(unsigned m, std::vector<std::string> &out)
{
    if (!(half(m, QEPCTL) & QPEN))
        return;
    char line[96];
    std::snprintf(line, sizeof line, "%s: position %u", kBlocks[m].name, static_cast<unsigned>(reg(m, QPOSCNT)));
    out.emplace_back(line);
}

void activity(unsigned m, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    if (a.offset != QEPCTL || !a.write)
        return;
    const std::uint32_t phys = BASE[m] + QEPCTL;
    std::uint32_t before = 0;
    seen.get(phys, &before);
    const std::string name = kBlocks[m].name;
    if ((before ^ a.value) & QPEN)
        out.push_back(name + ((a.value & QPEN) ? " position counter on" : " position counter off"));
    if (a.value & SWI)
        out.push_back(name + " position counter initialised");
    seen.set(phys, a.value & ~SWI);
}

}  // namespace

extern const Model eqep_model = {
    kBlocks, 3, kRegs, sizeof kRegs / sizeof kRegs[0], true,
    kPwmssClocks, "the subsystem's module clock", "no such eQEP register",
    start, access, activity, outputs,
};

}  // namespace larkspur_sim::detail
