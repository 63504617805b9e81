// CM_PER and CM_WKUP (one block; CM_WKUP at CM_PER + 0x400): the modules'
// clock-control registers, whose IDLEST follows MODULEMODE at once. Each
// model declares the clock of its instances; the registry serves them all
// here.
#include <cstring>

#include "model.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t CM_PER = 0x44E00000;

const Block kBlocks[] = {{"CM_PER", CM_PER, 0x4000}};

constexpr std::uint32_t MODULEMODE_MASK = 0x3;
constexpr std::uint32_t MODULEMODE_ENABLE = 0x2;
constexpr std::uint32_t IDLEST_MASK = 0x3u << 16;
constexpr std::uint32_t IDLEST_DISABLED = 0x3u << 16;
constexpr std::uint32_t OPTFCLKEN_DEBOUNCE = 1u << 18;

void start(Start start)
{
    const std::uint8_t wanted = start == Start::Booted ? ON_WHEN_BOOTED : ON_FROM_RESET;
    for (const Model *m : models())
        for (std::size_t i = 0; m->clocks != nullptr && i < m->block_count; ++i)
            *reg32(CM_PER + m->clocks[i].offset) = (m->clocks[i].on & wanted) ? MODULEMODE_ENABLE : IDLEST_DISABLED;
}

bool access(unsigned, const Register *reg, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg32(CM_PER + offset);
    if (!write) {
        *value = *r;
        return true;
    }
    if (reg != nullptr) {
        // IDLEST follows MODULEMODE at once: functional when enabled, disabled otherwise.
        const std::uint32_t idlest = (*value & MODULEMODE_MASK) == MODULEMODE_ENABLE ? 0 : IDLEST_DISABLED;
        *r = (*value & ~IDLEST_MASK) | idlest;
    } else {
        *r = *value;
    }
    return true;
}

void activity(unsigned, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    const Register *reg = register_at(kBlocks[0], a.offset);
    if (reg == nullptr)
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

bool module_clock_on(std::uint32_t clkctrl_offset)
{
    return (*reg32(CM_PER + clkctrl_offset) & MODULEMODE_MASK) == MODULEMODE_ENABLE;
}

extern const Model clocks_model = {
    kBlocks, 1, nullptr, 0, false,
    nullptr, nullptr, nullptr,  // no clock of its own; any offset served
    start, access, activity, nullptr,
    nullptr, nullptr, 0, nullptr, nullptr,
    true,  // serves the clock-control registers the models declare
};

}  // namespace larkspur_sim::detail
