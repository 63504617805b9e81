// Register models of the simulated AM335x: the blocks the library maps, the
// registers they hold, their start values and their side effects.
#include <cstdio>
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim {

namespace {

// CM_WKUP lies inside the CM_PER block, so its registers are reached by offsets from CM_PER: 0x408
// in the tables below is CM_WKUP + 0x8.
constexpr std::uint32_t CM_PER = 0x44E00000;
constexpr std::uint32_t CM_WKUP = CM_PER + 0x400;
constexpr std::uint32_t CONTROL = 0x44E10000;
constexpr std::uint32_t GPIO_BASE[4] = {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000};

// The ranges must not overlap, because block_at() returns the first entry that contains an
// address. The names matter too: live_after_access() recognises blocks by "GPIO" and "ADC_TSC" and
// takes the bank from the digit after "GPIO".
const std::vector<Block> kBlocks = {
    {"CM_PER", CM_PER, 0x4000},     // CM_WKUP is CM_PER + 0x400
    {"GPIO0", 0x44E07000, 0x1000},  {"GPIO1", 0x4804C000, 0x1000},
    {"GPIO2", 0x481AC000, 0x1000},  {"GPIO3", 0x481AE000, 0x1000},
    {"CONTROL", CONTROL, 0x2000},   {"ADC_TSC", 0x44E0D000, 0x2000},
    {"PWMSS0", 0x48300000, 0x1000}, {"PWMSS1", 0x48302000, 0x1000},
    {"PWMSS2", 0x48304000, 0x1000}, {"McSPI0", 0x48030000, 0x1000},
    {"McSPI1", 0x481A0000, 0x1000},
};

struct Named {
    std::uint32_t offset;
    const char *name;
};

// GPIO bank registers (TI names without the GPIO_ prefix).
constexpr Named kGpioRegs[] = {
    {0x000, "REVISION"},        {0x010, "SYSCONFIG"},       {0x020, "EOI"},
    {0x024, "IRQSTATUS_RAW_0"}, {0x028, "IRQSTATUS_RAW_1"}, {0x02C, "IRQSTATUS_0"},
    {0x030, "IRQSTATUS_1"},     {0x034, "IRQSTATUS_SET_0"}, {0x038, "IRQSTATUS_SET_1"},
    {0x03C, "IRQSTATUS_CLR_0"}, {0x040, "IRQSTATUS_CLR_1"}, {0x044, "IRQWAKEN_0"},
    {0x048, "IRQWAKEN_1"},      {0x114, "SYSSTATUS"},       {0x130, "CTRL"},
    {0x134, "OE"},              {0x138, "DATAIN"},          {0x13C, "DATAOUT"},
    {0x140, "LEVELDETECT0"},    {0x144, "LEVELDETECT1"},    {0x148, "RISINGDETECT"},
    {0x14C, "FALLINGDETECT"},   {0x150, "DEBOUNCENABLE"},   {0x154, "DEBOUNCINGTIME"},
    {0x190, "CLEARDATAOUT"},    {0x194, "SETDATAOUT"},
};
constexpr std::uint32_t GPIO_SYSSTATUS = 0x114;
constexpr std::uint32_t GPIO_OE = 0x134;
constexpr std::uint32_t GPIO_DATAIN = 0x138;
constexpr std::uint32_t GPIO_DATAOUT = 0x13C;
constexpr std::uint32_t GPIO_CLEARDATAOUT = 0x190;
constexpr std::uint32_t GPIO_SETDATAOUT = 0x194;

// Clock-control registers, offsets in the CM_PER block (CM_WKUP at 0x400).
constexpr Named kClkCtrl[] = {
    {0x04C, "CM_PER_SPI0_CLKCTRL"},     {0x050, "CM_PER_SPI1_CLKCTRL"},
    {0x0AC, "CM_PER_GPIO1_CLKCTRL"},    {0x0B0, "CM_PER_GPIO2_CLKCTRL"},
    {0x0B4, "CM_PER_GPIO3_CLKCTRL"},    {0x0CC, "CM_PER_EPWMSS1_CLKCTRL"},
    {0x0D4, "CM_PER_EPWMSS0_CLKCTRL"},  {0x0D8, "CM_PER_EPWMSS2_CLKCTRL"},
    {0x408, "CM_WKUP_GPIO0_CLKCTRL"},   {0x4BC, "CM_WKUP_ADC_TSC_CLKCTRL"},
};
// Indexed by GPIO bank. Bank 0 has the odd offset because its clock register belongs to CM_WKUP.
constexpr std::uint32_t GPIO_CLKCTRL[4] = {0x408, 0x0AC, 0x0B0, 0x0B4};
constexpr std::uint32_t MODULEMODE_MASK = 0x3;
constexpr std::uint32_t MODULEMODE_ENABLE = 0x2;
constexpr std::uint32_t IDLEST_MASK = 0x3u << 16;
constexpr std::uint32_t IDLEST_DISABLED = 0x3u << 16;

// A pin with bank -1 is found by name but has no GPIO line, while a pin absent from the table,
// such as P9_1, gives null. Callers of header_pin() have to allow for both.
constexpr detail::HeaderPin kHeader[] = {
    {"P8_1", -1, 0},  {"P8_2", -1, 0},  {"P8_3", 1, 6},   {"P8_4", 1, 7},   {"P8_5", 1, 2},
    {"P8_6", 1, 3},   {"P8_7", 2, 2},   {"P8_8", 2, 3},   {"P8_9", 2, 5},   {"P8_10", 2, 4},
    {"P8_11", 1, 13}, {"P8_12", 1, 12}, {"P8_13", 0, 23}, {"P8_14", 0, 26}, {"P8_15", 1, 15},
    {"P8_16", 1, 14}, {"P8_17", 0, 27}, {"P8_18", 2, 1},  {"P8_19", 0, 22}, {"P8_20", 1, 31},
    {"P8_21", 1, 30}, {"P8_22", 1, 5},  {"P8_23", 1, 4},  {"P8_24", 1, 1},  {"P8_25", 1, 0},
    {"P8_26", 1, 29}, {"P8_27", 2, 22}, {"P8_28", 2, 24}, {"P8_29", 2, 23}, {"P8_30", 2, 25},
    {"P8_31", 0, 10}, {"P8_32", 0, 11}, {"P8_33", 0, 9},  {"P8_34", 2, 17}, {"P8_35", 0, 8},
    {"P8_36", 2, 16}, {"P8_37", 2, 14}, {"P8_38", 2, 15}, {"P8_39", 2, 12}, {"P8_40", 2, 13},
    {"P8_41", 2, 10}, {"P8_42", 2, 11}, {"P8_43", 2, 8},  {"P8_44", 2, 9},  {"P8_45", 2, 6},
    {"P8_46", 2, 7},
    {"P9_11", 0, 30}, {"P9_12", 1, 28}, {"P9_13", 0, 31}, {"P9_14", 1, 18}, {"P9_15", 1, 16},
    {"P9_16", 1, 19}, {"P9_17", 0, 5},  {"P9_18", 0, 4},  {"P9_19", 0, 13}, {"P9_20", 0, 12},
    {"P9_21", 0, 3},  {"P9_22", 0, 2},  {"P9_23", 1, 17}, {"P9_25", 3, 21}, {"P9_27", 3, 19},
    {"P9_28", 3, 17}, {"P9_29", 3, 15}, {"P9_31", 3, 14}, {"P9_41", 0, 20}, {"P9_42", 0, 7},
};

// Input levels of the four banks' lines (what the outside world drives).
std::uint32_t g_input[4];

// Compares base addresses exactly, so it needs a whole Block and not an address within one. -1
// means the block is not a GPIO bank.
int gpio_bank_of(const Block &b)
{
    for (int i = 0; i < 4; ++i)
        if (b.phys == GPIO_BASE[i])
            return i;
    return -1;
}

// Reads the stored CLKCTRL word each time, so a write to it affects the very next GPIO access. A
// word of 0x2 counts as on; 0x30000 has MODULEMODE 0 and counts as off.
bool gpio_clock_on(int bank)
{
    return (*detail::reg_ptr(CM_PER + GPIO_CLKCTRL[bank]) & MODULEMODE_MASK) == MODULEMODE_ENABLE;
}

const Named *find(const Named *table, std::size_t n, std::uint32_t offset)
{
    for (std::size_t i = 0; i < n; ++i)
        if (table[i].offset == offset)
            return &table[i];
    return nullptr;
}

// Takes the length from the array type, so a row added to a table is searched without updating a
// count.
template <std::size_t N>
const Named *find(const Named (&table)[N], std::uint32_t offset)
{
    return find(table, N, offset);
}

// Passes all three arguments whatever the format uses; surplus ones are ignored by snprintf. Each
// format must therefore consume a string first, then b, then c. The constant false lets a caller
// report and fail in one return statement.
bool refuse(char *why, std::size_t size, const char *fmt, const char *a, std::uint32_t b = 0, unsigned c = 0)
{
    std::snprintf(why, size, fmt, a, b, c);
    return false;
}

// Relies on model_access() having checked the offset and the bank's clock, so it has no failure
// path of its own.
bool gpio_access(int bank, std::uint32_t offset, bool write, std::uint32_t *value)
{
    volatile std::uint32_t *r = detail::reg_ptr(GPIO_BASE[bank] + offset);
    volatile std::uint32_t *dataout = detail::reg_ptr(GPIO_BASE[bank] + GPIO_DATAOUT);
    volatile std::uint32_t *oe = detail::reg_ptr(GPIO_BASE[bank] + GPIO_OE);
    if (!write) {
        switch (offset) {
        // Computed at each read, so a change of direction shows at once. An OE bit of 1 means
        // input: with DATAOUT 0110, OE 1100 and g_input 1000, the outputs give 0010, the inputs
        // 1000, and the program reads 1010.
        case GPIO_DATAIN:
            *value = (*dataout & ~*oe) | (g_input[bank] & *oe);
            break;
        case GPIO_SETDATAOUT:
        case GPIO_CLEARDATAOUT:
            *value = *dataout;
            break;
        default:
            *value = *r;
        }
        return true;
    }
    switch (offset) {
    // Only the 1 bits act, and the result lives in DATAOUT alone. From DATAOUT 0x5, storing 0x2
    // here gives 0x7; storing 0x1 to CLEARDATAOUT then gives 0x6.
    case GPIO_SETDATAOUT:
        *dataout = *dataout | *value;
        break;
    case GPIO_CLEARDATAOUT:
        *dataout = *dataout & ~*value;
        break;
    // The store is dropped but still succeeds, so the program gets no fault, and SYSSTATUS keeps
    // the value from model_start().
    case GPIO_DATAIN:
    case GPIO_SYSSTATUS:
        break;  // read-only
    default:
        *r = *value;
    }
    return true;
}

}  // namespace

const std::vector<Block> &blocks()
{
    return kBlocks;
}

const Block *block_at(std::uint32_t phys)
{
    // Testing the lower bound first keeps the unsigned subtraction from wrapping. 0x4804C134 is
    // 0x134 into GPIO1 and matches; 0x4804D000 is 0x1000 in, equal to the length, and does not.
    for (const Block &b : kBlocks)
        if (phys >= b.phys && phys - b.phys < b.length)
            return &b;
    return nullptr;
}

namespace detail {

const HeaderPin *header_pin(const char *name)
{
    for (const HeaderPin &p : kHeader)
        if (std::strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

const HeaderPin *header_pin_of(unsigned bank, unsigned bit)
{
    for (const HeaderPin &p : kHeader)
        if (p.bank == static_cast<int>(bank) && p.bit == bit)
            return &p;
    return nullptr;
}

// Null covers both an unnamed offset and a block with no name table here, such as CONTROL. GPIO
// names come without their bank, clock names are complete.
const char *register_name(const Block &block, std::uint32_t offset)
{
    if (gpio_bank_of(block) >= 0) {
        const Named *n = find(kGpioRegs, offset);
        return n ? n->name : nullptr;
    }
    if (block.phys == CM_PER) {
        const Named *n = find(kClkCtrl, offset);
        return n ? n->name : nullptr;
    }
    return nullptr;
}

// For a write *value holds the bits to store, for a read it receives the result. On false, why
// holds the reason and *value is unchanged.
bool model_access(std::uint32_t phys, unsigned width, bool write, std::uint32_t *value, char *why,
                  std::size_t why_size)
{
    const Block *b = block_at(phys);
    if (b == nullptr)
        return refuse(why, why_size, "no block at physical address %s0x%08x", "", phys);
    const std::uint32_t offset = phys - b->phys;
    // Done before any register pointer is formed, since the store is accessed as aligned 32-bit
    // words. A 2-byte access at 0x134 and a 4-byte one at 0x136 are both refused.
    if (width != 4 || (offset & 3u) != 0)
        return refuse(why, why_size, "%s+0x%x: %u-byte access to a 32-bit register", b->name, offset, width);

    if (const int bank = gpio_bank_of(*b); bank >= 0) {
        if (find(kGpioRegs, offset) == nullptr)
            return refuse(why, why_size, "%s+0x%x: no such GPIO register", b->name, offset);
        // Applies to loads as well as stores. It follows the name check, so an unknown offset is
        // reported as such even when the clock is off.
        if (!gpio_clock_on(bank))
            return refuse(why, why_size, "%s+0x%x: access while the bank's module clock is off", b->name, offset);
        return gpio_access(bank, offset, write, value);
    }
    if (b->phys == CM_PER) {
        volatile std::uint32_t *r = reg_ptr(phys);
        if (!write) {
            *value = *r;
            return true;
        }
        // IDLEST bits in the stored value are discarded: 0x30002 is kept as 0x2, and 0 becomes
        // 0x30000. A program that enables a clock and polls IDLEST thus sees it ready on the first
        // read.
        if (find(kClkCtrl, offset) != nullptr) {
            // IDLEST follows MODULEMODE at once: functional when enabled, disabled otherwise.
            const std::uint32_t idlest = (*value & MODULEMODE_MASK) == MODULEMODE_ENABLE ? 0 : IDLEST_DISABLED;
            *r = (*value & ~IDLEST_MASK) | idlest;
        } else {
            *r = *value;
        }
        return true;
    }
    // Plain storage at every aligned offset, with no name check.
    if (b->phys == CONTROL) {
        volatile std::uint32_t *r = reg_ptr(phys);
        if (write)
            *r = *value;
        else
            *value = *r;
        return true;
    }
    // Reached by blocks that kBlocks lists but no branch above serves, such as PWMSS0; the access
    // fails instead of returning a made-up value.
    return refuse(why, why_size, "%s+0x%x: block not modelled", b->name, offset);
}

void model_start(Start start)
{
    for (int bank = 0; bank < 4; ++bank) {
        *reg_ptr(GPIO_BASE[bank] + 0x000) = 0x50600801;   // REVISION
        *reg_ptr(GPIO_BASE[bank] + GPIO_SYSSTATUS) = 1;   // RESETDONE
        *reg_ptr(GPIO_BASE[bank] + GPIO_OE) = 0xFFFFFFFF; // all inputs
        // Bank 0 sits in the wake-up domain and is clocked from reset; a
        // booted board has all four banks clocked.
        const bool on = bank == 0 || start == Start::Booted;
        *reg_ptr(CM_PER + GPIO_CLKCTRL[bank]) = on ? MODULEMODE_ENABLE : IDLEST_DISABLED;
    }
    // Must run after the bank loop: it fills only words still zero, so the GPIO clocks just set to
    // 0x2 stay enabled. The SPI, PWM and ADC clocks get the disabled state under either Start.
    for (const Named &c : kClkCtrl) {
        volatile std::uint32_t *r = reg_ptr(CM_PER + c.offset);
        if (*r == 0)
            *r = IDLEST_DISABLED;
    }
}

// The level is remembered even while the line is an output, and shows once OE makes it an input.
// The bank indexes the arrays directly and must be 0 to 3.
void model_set_input(unsigned bank, std::uint32_t bit_mask, bool high)
{
    if (high)
        g_input[bank] |= bit_mask;
    else
        g_input[bank] &= ~bit_mask;
    // In memory mode the program's loads hit the shared pages without passing through
    // gpio_access(), so the stored DATAIN word has to carry the new level itself.
    if (mode() == Mode::Memory) {
        volatile std::uint32_t *datain = reg_ptr(GPIO_BASE[bank] + GPIO_DATAIN);
        *datain = high ? (*datain | bit_mask) : (*datain & ~bit_mask);
    }
}

// Leaves every input line of the four banks low until model_set_input() raises it.
void model_reset_inputs()
{
    std::memset(g_input, 0, sizeof g_input);
}

}  // namespace detail
}  // namespace larkspur_sim
