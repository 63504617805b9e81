// CM_PER and CM_WKUP (one block; CM_WKUP at CM_PER + 0x400): the modules'
// clock-control registers, whose IDLEST follows MODULEMODE at once.
#include <cstring>

#include "model.h"

namespace larkspur_sim::detail {

namespace {

// Offsets in this file count from here, those of CM_WKUP included, so 0x4BC in the table below is
// physical address 0x44E004BC.
constexpr std::uint32_t CM_PER = 0x44E00000;

const Block kBlocks[] = {{"CM_PER", CM_PER, 0x4000}};

const Register kClkCtrl[] = {
    {0x04C, 4, "CM_PER_SPI0_CLKCTRL"},    {0x050, 4, "CM_PER_SPI1_CLKCTRL"},
    {0x0AC, 4, "CM_PER_GPIO1_CLKCTRL"},   {0x0B0, 4, "CM_PER_GPIO2_CLKCTRL"},
    {0x0B4, 4, "CM_PER_GPIO3_CLKCTRL"},   {0x0CC, 4, "CM_PER_EPWMSS1_CLKCTRL"},
    {0x0D4, 4, "CM_PER_EPWMSS0_CLKCTRL"}, {0x0D8, 4, "CM_PER_EPWMSS2_CLKCTRL"},
    {0x408, 4, "CM_WKUP_GPIO0_CLKCTRL"},  {0x4BC, 4, "CM_WKUP_ADC_TSC_CLKCTRL"},
};
// Indexed by GPIO bank. Bank 0 breaks the sequence because its register sits in the CM_WKUP part
// of the block.
constexpr std::uint32_t GPIO_CLKCTRL[4] = {0x408, 0x0AC, 0x0B0, 0x0B4};
constexpr std::uint32_t MODULEMODE_MASK = 0x3;
constexpr std::uint32_t MODULEMODE_ENABLE = 0x2;
constexpr std::uint32_t IDLEST_MASK = 0x3u << 16;
constexpr std::uint32_t IDLEST_DISABLED = 0x3u << 16;
constexpr std::uint32_t OPTFCLKEN_DEBOUNCE = 1u << 18;

bool is_clkctrl(std::uint32_t offset)
{
    for (const Register &r : kClkCtrl)
        if (r.offset == offset)
            return true;
    return false;
}

// The GPIO registers come first because the second loop fills only registers that still read 0.
// Both values the first loop can write, 0x2 and 0x30000, are nonzero, so a bank's state survives
// the second pass.
void start(Start start)
{
    for (int bank = 0; bank < 4; ++bank) {
        // Bank 0 sits in the wake-up domain and is clocked from reset; a
        // booted board has all four banks clocked.
        const bool on = bank == 0 || start == Start::Booted;
        *reg32(CM_PER + GPIO_CLKCTRL[bank]) = on ? MODULEMODE_ENABLE : IDLEST_DISABLED;
    }
    for (const Register &c : kClkCtrl) {
        volatile std::uint32_t *r = reg32(CM_PER + c.offset);
        if (*r == 0)
            *r = IDLEST_DISABLED;
    }
}

// Nothing is refused here: an offset outside the table acts as plain storage, and only the listed
// registers get a computed IDLEST.
bool access(unsigned, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg32(CM_PER + offset);
    if (!write) {
        *value = *r;
        return true;
    }
    // IDLEST bits in the written value are discarded, so a caller cannot set them. Writing 0x2
    // stores 0x2, writing 0 stores 0x30000, and writing 0x40002 keeps the debounce bit and stores
    // 0x40002.
    if (is_clkctrl(offset)) {
        // IDLEST follows MODULEMODE at once: functional when enabled, disabled otherwise.
        const std::uint32_t idlest = (*value & MODULEMODE_MASK) == MODULEMODE_ENABLE ? 0 : IDLEST_DISABLED;
        *r = (*value & ~IDLEST_MASK) | idlest;
    } else {
        *r = *value;
    }
    return true;
}

// A change can be reported only against an earlier value in `seen`, so the first write to a
// register with no earlier access is recorded silently.
void activity(unsigned, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    const Register *reg = nullptr;
    for (const Register &r : kClkCtrl)
        if (r.offset == a.offset)
            reg = &r;
    if (reg == nullptr)
        return;
    const std::uint32_t phys = CM_PER + a.offset;
    std::uint32_t before = 0;
    if (a.write && seen.get(phys, &before)) {
        // "CM_PER_GPIO1_CLKCTRL" -> "GPIO1"
        const std::string name = reg->name;
        // The search starts at index 3 to pass the underscore of "CM_", which makes it work for
        // both prefixes. In "CM_WKUP_GPIO0_CLKCTRL" it finds index 7, so the name starts at 8 and
        // runs 21 - 8 - 8 = 5 characters. Cutting only the suffix keeps the inner underscore of
        // "ADC_TSC".
        const std::size_t from = name.find('_', 3) + 1;
        const std::string module = name.substr(from, name.size() - std::strlen("_CLKCTRL") - from);
        if ((before & MODULEMODE_MASK) != (a.value & MODULEMODE_MASK))
            out.push_back(module + ((a.value & MODULEMODE_MASK) == MODULEMODE_ENABLE ? " module clock on"
                                                                                     : " module clock off"));
        else if ((a.value & MODULEMODE_MASK) == MODULEMODE_ENABLE && before == a.value)
            out.push_back(module + " module clock on (was on)");
        // Tested apart from MODULEMODE, so one write can give two lines: going from 0x30000 to
        // 0x40002 reports both the module clock and the debounce clock.
        if ((before ^ a.value) & OPTFCLKEN_DEBOUNCE)
            out.push_back(module + ((a.value & OPTFCLKEN_DEBOUNCE) ? " debounce clock on" : " debounce clock off"));
    }
    // Reads are recorded too, so the read in a read-modify-write supplies the value its write is
    // compared with.
    seen.set(phys, a.value);
}

}  // namespace

// The offset counts from CM_PER even for a CM_WKUP register. The GPIO and ADC_TSC models call this
// before serving an access, so they follow a clock write immediately.
bool module_clock_on(std::uint32_t clkctrl_offset)
{
    return (*reg32(CM_PER + clkctrl_offset) & MODULEMODE_MASK) == MODULEMODE_ENABLE;
}

extern const Model clocks_model = {
    kBlocks, 1, kClkCtrl, sizeof kClkCtrl / sizeof kClkCtrl[0], false, start, access, activity, nullptr,
};

}  // namespace larkspur_sim::detail
