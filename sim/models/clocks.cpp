// CM_PER and CM_WKUP (one block; CM_WKUP at CM_PER + 0x400, the PRM behind
// them): the modules' clock-control registers. Each model declares the
// clock of its instances; the registry serves them all here. After
// MODULEMODE turns a module on, IDLEST reads "transition" (a set number of
// reads, one unless a test asks for more) before "functional", as the
// module wakes; the kernel polls IDLEST before it touches a module, since an
// access to a module in transition can end in an external abort. Until the
// program has read "functional", the registry refuses accesses to the
// module as faults of the code under test. Any other register of the clock
// and power-reset managers is refused: a store into one (PRM_RSTCTRL, say)
// would reset the board.
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

// Offsets in this file count from here, those of CM_WKUP included, so 0x4BC in the table below is
// physical address 0x44E004BC.
constexpr std::uint32_t CM_PER = 0x44E00000;

const Block kBlocks[] = {{"CM_PER", CM_PER, 0x4000}};

constexpr std::uint32_t MODULEMODE_MASK = 0x3;
constexpr std::uint32_t MODULEMODE_ENABLE = 0x2;
constexpr std::uint32_t IDLEST_MASK = 0x3u << 16;
constexpr std::uint32_t IDLEST_TRANSITION = 0x1u << 16;
constexpr std::uint32_t IDLEST_DISABLED = 0x3u << 16;
constexpr std::uint32_t OPTFCLKEN_DEBOUNCE = 1u << 18;
constexpr std::uint32_t L4LS_CLKSTCTRL = 0x000;

// The clock domain of the L4 peripherals, which the library's report reads;
// the modules' clock-control registers come from the models.
const Register kOwn[] = {{L4LS_CLKSTCTRL, 4, "CM_PER_L4LS_CLKSTCTRL"}};

// Per clock-control register: reads of IDLEST still to show "transition",
// and whether the program enabled the module and has not yet read it
// functional.
struct Transition {
    std::uint32_t offset = 0;
    unsigned reads_left = 0;
    bool awaiting = false;
};
constexpr std::size_t MAX_CLOCKS = 32;
Transition g_transition[MAX_CLOCKS];
unsigned g_transition_reads = 1;
constexpr unsigned FOREVER = ~0u;

// The state of a clock-control register; null for the domain's CLKSTCTRL.
Transition *transition_of(std::uint32_t offset)
{
    if (offset == L4LS_CLKSTCTRL)
        return nullptr;
    for (Transition &t : g_transition)
        if (t.offset == offset)
            return &t;
    for (Transition &t : g_transition)
        if (t.offset == 0) {
            t.offset = offset;
            return &t;
        }
    return nullptr;
}

void start(Start start)
{
    const std::uint8_t wanted = start == Start::Booted ? ON_WHEN_BOOTED : ON_FROM_RESET;
    for (const Model *m : models())
        for (std::size_t i = 0; m->clocks != nullptr && i < m->block_count; ++i)
            *reg32(CM_PER + m->clocks[i].offset) = (m->clocks[i].on & wanted) ? MODULEMODE_ENABLE : IDLEST_DISABLED;
    for (Transition &t : g_transition)
        t = Transition{};
}

bool access(unsigned, const Register *, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg32(CM_PER + offset);
    Transition *t = transition_of(offset);
    if (!write) {
        *value = *r;
        if (t == nullptr)
            return true;
        if (t->reads_left > 0) {
            *value = (*r & ~IDLEST_MASK) | IDLEST_TRANSITION;
            if (t->reads_left != FOREVER && --t->reads_left == 0)
                *r = *r & ~IDLEST_MASK;  // functional from the next read on
        } else if ((*value & IDLEST_MASK) == 0) {
            t->awaiting = false;
        }
        return true;
    }
    if (t == nullptr) {
        *r = *value;
        return true;
    }
    // IDLEST is read-only: it follows MODULEMODE through a transition.
    const bool was_on = (*r & MODULEMODE_MASK) == MODULEMODE_ENABLE;
    const bool on = (*value & MODULEMODE_MASK) == MODULEMODE_ENABLE;
    std::uint32_t idlest = *r & IDLEST_MASK;
    if (on && !was_on) {
        t->reads_left = g_transition_reads;
        t->awaiting = true;
        idlest = t->reads_left > 0 ? IDLEST_TRANSITION : 0;
    } else if (!on) {
        t->reads_left = 0;
        t->awaiting = false;
        idlest = IDLEST_DISABLED;
    }
    *r = (*value & ~IDLEST_MASK) | idlest;
    return true;
}

void activity(unsigned, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    const Register *reg = register_at(kBlocks[0], a.offset);
    if (reg == nullptr || a.offset == L4LS_CLKSTCTRL)
        return;
    const std::uint32_t phys = CM_PER + a.offset;
    std::uint32_t before = 0;
    if (a.write && seen.get(phys, &before)) {
        // "CM_PER_GPIO1_CLKCTRL" -> "GPIO1"
        const std::string name = reg->name;
        const std::size_t from = name.find('_', 3) + 1;
        const std::string module = name.substr(from, name.size() - std::strlen("_CLKCTRL") - from);
        if ((before & MODULEMODE_MASK) != (a.value & MODULEMODE_MASK))
            out.push_back(module + ((a.value & MODULEMODE_MASK) == MODULEMODE_ENABLE ? " module clock on"
                                                                                     : " module clock off"));
        else if ((a.value & MODULEMODE_MASK) == MODULEMODE_ENABLE && before == a.value)
            out.push_back(module + " module clock on (was on)");
        if ((before ^ a.value) & OPTFCLKEN_DEBOUNCE)
            out.push_back(module + ((a.value & OPTFCLKEN_DEBOUNCE) ? " debounce clock on" : " debounce clock off"));
    }
    seen.set(phys, a.value);
}

}  // namespace

// The offset counts from CM_PER even for a CM_WKUP register. The GPIO and ADC_TSC models call this
// before serving an access, so they follow a clock write immediately.
bool module_clock_on(std::uint32_t clkctrl_offset)
{
    return (*reg32(CM_PER + clkctrl_offset) & MODULEMODE_MASK) == MODULEMODE_ENABLE;
}

bool module_seen_functional(std::uint32_t clkctrl_offset)
{
    for (const Transition &t : g_transition)
        if (t.offset == clkctrl_offset)
            return !t.awaiting;
    return true;
}

extern const Model clocks_model = {
    kBlocks, 1, kOwn, 1, false,
    nullptr, nullptr, "no clock-control register of a module the library uses",
    start, access, activity, nullptr,
    nullptr, nullptr, 0, nullptr, nullptr,
    true,  // serves the clock-control registers the models declare
};

}  // namespace larkspur_sim::detail

namespace larkspur_sim {

void set_clock_transition(unsigned reads)
{
    detail::BoardLock lock;
    detail::g_transition_reads = reads;
}

}  // namespace larkspur_sim
