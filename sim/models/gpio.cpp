// GPIO0 to GPIO3: direction, output latch with set and clear registers,
// input levels driven by the test, debounce; served only while the bank's
// module clock runs. Its lines are the pin levels the observers show.
//
// The pad decides what reaches a header pin, as on the board: the bank
// drives and reads a pin only while its pad is in mode 7 (gpio); with
// RXACTIVE 0 the input path is off and DATAIN reads 0; a pin nothing drives
// reads its pull (pull-up 1, pull-down 0), and 0 with the pull disabled
// (the pin floats on the board: no level can be relied on). A line without
// a pad on the header keeps the plain rule: outputs read their latch,
// inputs what the outside world drives.
#include <cstdio>
#include <cstring>

#include "model.h"
#include "pad_signals.h"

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
// Bank 0 sits in the wake-up domain and is clocked from reset; a booted
// board has all four banks clocked.
const Clock kClocks[] = {
    {0x408, "CM_WKUP_GPIO0_CLKCTRL", ON_FROM_RESET | ON_WHEN_BOOTED},
    {0x0AC, "CM_PER_GPIO1_CLKCTRL", ON_WHEN_BOOTED},
    {0x0B0, "CM_PER_GPIO2_CLKCTRL", ON_WHEN_BOOTED},
    {0x0B4, "CM_PER_GPIO3_CLKCTRL", ON_WHEN_BOOTED},
};

// Input levels of the four banks' lines (what the outside world drives),
// and which lines the outside world drives at all.
std::uint32_t g_input[4];
std::uint32_t g_external[4];

constexpr std::uint32_t GPIO_MODE = 7;

// The pad register (control module offset) of each line on the header, 0
// for a line without one.
struct PadMap {
    std::uint32_t pad[4][32] = {};
    constexpr PadMap()
    {
        for (const HeaderPin &p : kHeaderPins)
            if (p.bank >= 0 && p.pad != 0)
                pad[p.bank][p.bit] = p.pad;
    }
};
constexpr PadMap kPadOf;

std::uint32_t pad_value(unsigned bank, unsigned bit)
{
    return *reg32(CONTROL + kPadOf.pad[bank][bit]);
}

void start(Start)
{
    std::memset(g_input, 0, sizeof g_input);
    std::memset(g_external, 0, sizeof g_external);
    for (int bank = 0; bank < 4; ++bank) {
        *reg32(GPIO_BASE[bank] + GPIO_REVISION) = 0x50600801;
        *reg32(GPIO_BASE[bank] + GPIO_SYSSTATUS) = 1;    // RESETDONE
        *reg32(GPIO_BASE[bank] + GPIO_OE) = 0xFFFFFFFF;  // all inputs
    }
}

// The level of each pin, and (in *datain) what the bank's input path reads.
std::uint32_t pins(unsigned bank, std::uint32_t *datain)
{
    const std::uint32_t oe = *reg32(GPIO_BASE[bank] + GPIO_OE);
    const std::uint32_t out = *reg32(GPIO_BASE[bank] + GPIO_DATAOUT) & ~oe;
    // Lines without a pad: the plain rule.
    std::uint32_t level = out | (g_input[bank] & oe);
    std::uint32_t in = level;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (kPadOf.pad[bank][bit] == 0)
            continue;
        const std::uint32_t m = 1u << bit;
        const std::uint32_t pad = pad_value(bank, bit);
        const bool gpio = (pad & PAD_MUXMODE) == GPIO_MODE;
        bool high;
        if (gpio && (out & m) == 0 && (~oe & m))
            high = false;  // driven low by the bank
        else if (gpio && (out & m))
            high = true;
        else if (g_external[bank] & m)
            high = (g_input[bank] & m) != 0;
        else
            high = (pad & PAD_PULLUDEN) == 0 && (pad & PAD_PULLTYPESEL) != 0;  // the pull, or floating: 0
        level = high ? level | m : level & ~m;
        const bool received = gpio && (pad & PAD_RXACTIVE) != 0;
        in = received && high ? in | m : in & ~m;
    }
    if (datain != nullptr)
        *datain = in;
    return level;
}

std::uint32_t levels(unsigned bank)
{
    return pins(bank, nullptr);
}

std::uint32_t datain_of(unsigned bank)
{
    std::uint32_t in = 0;
    pins(bank, &in);
    return in;
}

bool access(unsigned bank, const Register *, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg32(GPIO_BASE[bank] + offset);
    volatile std::uint32_t *dataout = reg32(GPIO_BASE[bank] + GPIO_DATAOUT);
    if (!write) {
        switch (offset) {
        case GPIO_DATAIN:
            *value = datain_of(bank);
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
    case GPIO_SETDATAOUT:
        *dataout = *dataout | *value;
        break;
    case GPIO_CLEARDATAOUT:
        *dataout = *dataout & ~*value;
        break;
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

// Why a line the program drives or reads does not follow on its pin: the
// pad in another mode ("P8_45 is in mode 0 (lcd_data0): GPIO2_6 does not
// reach the pin"), or an input whose receiver is off.
void pad_reasons(std::uint32_t bits, unsigned bank, bool input, std::vector<std::string> &out)
{
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!(bits & (1u << bit)) || kPadOf.pad[bank][bit] == 0)
            continue;
        const HeaderPin *p = header_pin_of(bank, bit);
        const std::uint32_t pad = pad_value(bank, bit);
        std::string why = pad_mode_reason(*p, pad);
        if (why.empty() && input)
            why = receiver_off_reason(*p, pad);
        if (!why.empty())
            out.push_back(why);
    }
}

void activity(unsigned bank, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    const std::uint32_t phys = GPIO_BASE[bank] + a.offset;
    std::uint32_t before = 0;
    switch (a.offset) {
    case GPIO_OE:
        if (a.write && seen.get(phys, &before)) {
            each_bit(before & ~a.value, bank, " -> output", out);
            pad_reasons(before & ~a.value, bank, false, out);
            each_bit(~before & a.value, bank, " -> input", out);
            pad_reasons(~before & a.value, bank, true, out);
        }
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
    case GPIO_CLEARDATAOUT:
        if (a.write) {
            // The latch changes for every bit, the pin only where OE makes
            // it an output: OE as the trace last wrote it, or (a trace
            // cleared since) as it is now.
            std::uint32_t oe = 0;
            if (!seen.get(GPIO_BASE[bank] + GPIO_OE, &oe))
                oe = *reg32(GPIO_BASE[bank] + GPIO_OE);
            const bool set = a.offset == GPIO_SETDATAOUT;
            each_bit(a.value & ~oe, bank, set ? " -> high" : " -> low", out);
            each_bit(a.value & oe, bank,
                     set ? " output latch high, not driven: the pin is an input"
                         : " output latch low, not driven: the pin is an input",
                     out);
            pad_reasons(a.value & ~oe, bank, false, out);
        }
        break;
    case GPIO_DEBOUNCINGTIME:
        if (a.write) {
            char t[96];
            std::snprintf(t, sizeof t, "GPIO%u debounce time %u ((%u + 1) x 31 us)", bank, a.value, a.value);
            out.push_back(t);
        }
        break;
    default:
        break;
    }
}

std::uint32_t driven(unsigned bank)
{
    return ~*reg32(GPIO_BASE[bank] + GPIO_OE);
}

void drive(unsigned bank, std::uint32_t bit_mask, bool high)
{
    if (high)
        g_input[bank] |= bit_mask;
    else
        g_input[bank] &= ~bit_mask;
    g_external[bank] |= bit_mask;
    if (mode() == Mode::Memory) {
        volatile std::uint32_t *datain = reg32(GPIO_BASE[bank] + GPIO_DATAIN);
        *datain = high ? (*datain | bit_mask) : (*datain & ~bit_mask);
    }
}

const Lines kLines = {levels, driven, drive, GPIO_DATAIN};

}  // namespace

extern const Model gpio_model = {
    kBlocks, 4, kGpioRegs, sizeof kGpioRegs / sizeof kGpioRegs[0], true,
    kClocks, "the bank's module clock", "no such GPIO register",
    start, access, activity, nullptr,
    &kLines,
};

}  // namespace larkspur_sim::detail
