// GPIO0 to GPIO3: direction, output latch with set and clear registers,
// input levels driven by the test, debounce; served only while the bank's
// module clock runs. The header pins' wiring lives here too.
#include <cstdio>
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

// The bank number indexes this array, kBlocks, GPIO_CLKCTRL and g_input alike, so all four must
// keep the same order.
constexpr std::uint32_t GPIO_BASE[4] = {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000};

const Block kBlocks[] = {
    {"GPIO0", GPIO_BASE[0], 0x1000},
    {"GPIO1", GPIO_BASE[1], 0x1000},
    {"GPIO2", GPIO_BASE[2], 0x1000},
    {"GPIO3", GPIO_BASE[3], 0x1000},
};

// GPIO bank registers (TI names without the GPIO_ prefix).
const Register kGpioRegs[] = {
    {0x000, 4, "REVISION"},        {0x010, 4, "SYSCONFIG"},       {0x020, 4, "EOI"},
    {0x024, 4, "IRQSTATUS_RAW_0"}, {0x028, 4, "IRQSTATUS_RAW_1"}, {0x02C, 4, "IRQSTATUS_0"},
    {0x030, 4, "IRQSTATUS_1"},     {0x034, 4, "IRQSTATUS_SET_0"}, {0x038, 4, "IRQSTATUS_SET_1"},
    {0x03C, 4, "IRQSTATUS_CLR_0"}, {0x040, 4, "IRQSTATUS_CLR_1"}, {0x044, 4, "IRQWAKEN_0"},
    {0x048, 4, "IRQWAKEN_1"},      {0x114, 4, "SYSSTATUS"},       {0x130, 4, "CTRL"},
    {0x134, 4, "OE"},              {0x138, 4, "DATAIN"},          {0x13C, 4, "DATAOUT"},
    {0x140, 4, "LEVELDETECT0"},    {0x144, 4, "LEVELDETECT1"},    {0x148, 4, "RISINGDETECT"},
    {0x14C, 4, "FALLINGDETECT"},   {0x150, 4, "DEBOUNCENABLE"},   {0x154, 4, "DEBOUNCINGTIME"},
    {0x190, 4, "CLEARDATAOUT"},    {0x194, 4, "SETDATAOUT"},
};
constexpr std::uint32_t GPIO_REVISION = 0x000;
constexpr std::uint32_t GPIO_SYSSTATUS = 0x114;
constexpr std::uint32_t GPIO_OE = 0x134;
constexpr std::uint32_t GPIO_DATAIN = 0x138;
constexpr std::uint32_t GPIO_DATAOUT = 0x13C;
constexpr std::uint32_t GPIO_DEBOUNCENABLE = 0x150;
constexpr std::uint32_t GPIO_DEBOUNCINGTIME = 0x154;
constexpr std::uint32_t GPIO_CLEARDATAOUT = 0x190;
constexpr std::uint32_t GPIO_SETDATAOUT = 0x194;
// These are offsets from CM_PER, not from a GPIO bank. They must match the table of the same name
// in clocks.cpp, whose registers module_clock_on reads.
constexpr std::uint32_t GPIO_CLKCTRL[4] = {0x408, 0x0AC, 0x0B0, 0x0B4};

// A bank of -1 marks a header pin with no GPIO line. Such a pin is still found by name, so a
// caller of header_pin must check the bank before using it as an index.
constexpr HeaderPin kHeader[] = {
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

// kGpioRegs alone decides which offsets a bank serves; a register handled in access but not listed
// there would be refused.
bool known(std::uint32_t offset)
{
    for (const Register &r : kGpioRegs)
        if (r.offset == offset)
            return true;
    return false;
}

// With OE all ones and the input levels cleared, every line reads low until a test drives it.
void start(Start)
{
    std::memset(g_input, 0, sizeof g_input);
    for (int bank = 0; bank < 4; ++bank) {
        *reg32(GPIO_BASE[bank] + GPIO_REVISION) = 0x50600801;
        *reg32(GPIO_BASE[bank] + GPIO_SYSSTATUS) = 1;    // RESETDONE
        *reg32(GPIO_BASE[bank] + GPIO_OE) = 0xFFFFFFFF;  // all inputs
    }
}

// The offset is checked before the clock, so an unknown register is reported as such even when the
// bank is unclocked. A refused access changes neither the registers nor `*value`.
bool access(unsigned bank, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &why)
{
    if (!known(offset))
        return why.refuse("%s+0x%x: no such GPIO register", kBlocks[bank].name, offset);
    if (!module_clock_on(GPIO_CLKCTRL[bank]))
        return why.refuse("%s+0x%x: access while the bank's module clock is off", kBlocks[bank].name, offset);
    volatile std::uint32_t *r = reg32(GPIO_BASE[bank] + offset);
    volatile std::uint32_t *dataout = reg32(GPIO_BASE[bank] + GPIO_DATAOUT);
    if (!write) {
        // DATAIN is worked out at the moment of the read, so it follows a change of direction,
        // latch or input level without any stored copy. The set and clear registers hold nothing
        // of their own and read back the output latch.
        switch (offset) {
        case GPIO_DATAIN:
            *value = gpio_levels(bank);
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
    // Set and clear touch only the bits written as 1. With the latch at 0x5, writing 0x2 to
    // SETDATAOUT gives 0x7, and then writing 0x4 to CLEARDATAOUT gives 0x3.
    switch (offset) {
    case GPIO_SETDATAOUT:
        *dataout = *dataout | *value;
        break;
    case GPIO_CLEARDATAOUT:
        *dataout = *dataout & ~*value;
        break;
    // The store is dropped, but the access still succeeds.
    case GPIO_DATAIN:
    case GPIO_SYSSTATUS:
        break;  // read-only
    default:
        *r = *value;
    }
    return true;
}

// A line on a header gives "P8_3 (GPIO1_6)"; one that reaches no header pin, such as bank 1 bit
// 21, gives just "GPIO1_21".
std::string line_name(unsigned bank, unsigned bit)
{
    char gpio[24];
    std::snprintf(gpio, sizeof gpio, "GPIO%u_%u", bank, bit);
    const HeaderPin *p = header_pin_of(bank, bit);
    return p != nullptr ? std::string(p->name) + " (" + gpio + ")" : std::string(gpio);
}

// Adds one entry per set bit, lowest bit first, and nothing for a zero mask, so callers can pass a
// difference of two values without testing it.
void each_bit(std::uint32_t bits, unsigned bank, const char *what, std::vector<std::string> &out)
{
    for (unsigned bit = 0; bit < 32; ++bit)
        if (bits & (1u << bit))
            out.push_back(line_name(bank, bit) + what);
}

// Direction and debounce enable are reported as changes against the value in `seen`. The set and
// clear registers are reported for each 1 bit written, even if the line already had that level.
void activity(unsigned bank, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    const std::uint32_t phys = GPIO_BASE[bank] + a.offset;
    std::uint32_t before = 0;
    switch (a.offset) {
    case GPIO_OE:
        if (a.write && seen.get(phys, &before)) {
            // A 0 in OE means output, so bits that fall become outputs. On bank 1, going from
            // 0xFFFFFFFF to 0xFFFFFFBF leaves 0x40, which gives "P8_3 (GPIO1_6) -> output".
            each_bit(before & ~a.value, bank, " -> output", out);
            each_bit(~before & a.value, bank, " -> input", out);
        }
        // Recorded for reads as well, which gives a later write its starting point.
        seen.set(phys, a.value);
        break;
    case GPIO_DEBOUNCENABLE:
        if (a.write && seen.get(phys, &before)) {
            each_bit(~before & a.value, bank, " debounce on", out);
            each_bit(before & ~a.value, bank, " debounce off", out);
        }
        seen.set(phys, a.value);
        break;
    case GPIO_SETDATAOUT:
        if (a.write)
            each_bit(a.value, bank, " -> high", out);
        break;
    case GPIO_CLEARDATAOUT:
        if (a.write)
            each_bit(a.value, bank, " -> low", out);
        break;
    case GPIO_DEBOUNCINGTIME:
        if (a.write) {
            char t[96];
            // The register counts in steps of 31 us, starting at one step: a value of 49 means 50
            // x 31 = 1550 us.
            std::snprintf(t, sizeof t, "GPIO%u debounce time %u ((%u + 1) x 31 us)", bank, a.value, a.value);
            out.push_back(t);
        }
        break;
    default:
        break;
    }
}

}  // namespace

// The name must match exactly, as in "P8_3"; anything else gives null. The result points into the
// constant table, so it stays valid and is not to be freed.
const HeaderPin *header_pin(const char *name)
{
    for (const HeaderPin &p : kHeader)
        if (std::strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

// The table's bank is signed to allow -1, hence the cast; pins without a GPIO line never match
// banks 0 to 3. Null means the line is not on a header.
const HeaderPin *header_pin_of(unsigned bank, unsigned bit)
{
    for (const HeaderPin &p : kHeader)
        if (p.bank == static_cast<int>(bank) && p.bit == bit)
            return &p;
    return nullptr;
}

std::uint32_t gpio_levels(unsigned bank)
{
    const std::uint32_t oe = *reg32(GPIO_BASE[bank] + GPIO_OE);
    return (*reg32(GPIO_BASE[bank] + GPIO_DATAOUT) & ~oe) | (g_input[bank] & oe);
}

// OE inverted, so a set bit here means the line is an output.
std::uint32_t gpio_outputs(unsigned bank)
{
    return ~*reg32(GPIO_BASE[bank] + GPIO_OE);
}

bool gpio_clock_on(unsigned bank)
{
    return module_clock_on(GPIO_CLKCTRL[bank]);
}

// Takes a full physical address, not an offset. `*bank` is written only when the result is true.
bool gpio_is_datain(std::uint32_t phys, unsigned *bank)
{
    for (unsigned b = 0; b < 4; ++b)
        if (phys == GPIO_BASE[b] + GPIO_DATAIN) {
            *bank = b;
            return true;
        }
    return false;
}

// The level is kept even while a line is an output; it has no effect on gpio_levels then, but
// shows as soon as the line is switched to input.
void gpio_set_input(unsigned bank, std::uint32_t bit_mask, bool high)
{
    if (high)
        g_input[bank] |= bit_mask;
    else
        g_input[bank] &= ~bit_mask;
    // Elsewhere DATAIN is computed in access and never stored. In Memory mode the backing register
    // is updated as well, so that a direct load from it sees the new level.
    if (mode() == Mode::Memory) {
        volatile std::uint32_t *datain = reg32(GPIO_BASE[bank] + GPIO_DATAIN);
        *datain = high ? (*datain | bit_mask) : (*datain & ~bit_mask);
    }
}

extern const Model gpio_model = {
    kBlocks, 4, kGpioRegs, sizeof kGpioRegs / sizeof kGpioRegs[0], true, start, access, activity, nullptr,
};

}  // namespace larkspur_sim::detail
