// The control module: the pad configuration registers of the header pins
// (conf_<pad>, TI's pad names), the device control registers the library
// uses, and the device identification a program may read (device_id).
// pwmss_ctrl holds the time-base clock enables of the PWM subsystems (read
// by pwmss.cpp). Any other offset is refused.
//
// The control module accepts writes in privileged mode only: a store from
// user space through /dev/mem is silently dropped, as on the board. Pads and
// pwmss_ctrl come from the boot configuration (boot_config.cpp) and the
// test API, as a device tree and the kernel's drivers set them.
#include <cstring>

#include "larkspur_sim_internal.h"
#include "model.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t DEVICE_ID = 0x600;
// AM335x silicon revision 2.1 (DEVREV 2), part number 0xB944, maker 0x017.
constexpr std::uint32_t DEVICE_ID_AM335X_2_1 = 0x2B94402E;

const Block kBlocks[] = {{"CONTROL", CONTROL, 0x2000}};

// From reset the pads are GPIO inputs with the pull-down (TI's reset value of
// these pads' MUXMODE is 7).
constexpr std::uint32_t RESET_PAD = PAD_RXACTIVE | 7;

// The pads of the header pins (header_pins.h), then the device control
// registers.
constexpr std::size_t pad_count()
{
    std::size_t n = 0;
    for (const HeaderPin &p : kHeaderPins)
        n += p.pad != 0;
    return n;
}
constexpr std::size_t PAD_COUNT = pad_count();

// The table the registry serves: every pad, then the device control
// registers.
struct Registers {
    Register all[PAD_COUNT + 2];
    constexpr Registers() : all{}
    {
        std::size_t i = 0;
        for (const HeaderPin &p : kHeaderPins)
            if (p.pad != 0)
                all[i++] = {p.pad, 4, p.pad_name};
        all[PAD_COUNT] = {PWMSS_CTRL, 4, "pwmss_ctrl"};
        all[PAD_COUNT + 1] = {DEVICE_ID, 4, "device_id"};
    }
};
constexpr Registers kRegs;

void start(Start start)
{
    for (const HeaderPin &p : kHeaderPins)
        if (p.pad != 0)
            *reg32(CONTROL + p.pad) = start == Start::Booted ? p.booted : RESET_PAD;
    // The kernel's PWM driver sets a subsystem's time-base enable only while
    // one of its channels is enabled: clear on a booted board until the boot
    // configuration says otherwise, and from reset.
    *reg32(CONTROL + PWMSS_CTRL) = 0;
    (void)start;
    *reg32(CONTROL + DEVICE_ID) = DEVICE_ID_AM335X_2_1;
}

bool access(unsigned, const Register *, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    // A store from user space is dropped (the trace keeps it, and the
    // activity words say so).
    if (!write)
        *value = *reg32(CONTROL + offset);
    return true;
}

void activity(unsigned, const Access &a, Seen &, std::vector<std::string> &out)
{
    if (!a.write)
        return;
    for (const Register &r : kRegs.all)
        if (r.offset == a.offset)
            out.push_back(std::string("write to ") + r.name +
                          " ignored: the control module accepts writes from privileged mode only");
}

}  // namespace

extern const Model control_model = {
    kBlocks, 1, kRegs.all, PAD_COUNT + 2, true,
    nullptr, nullptr, "no header pad or control register the library uses",
    start, access, activity, nullptr,
};

}  // namespace larkspur_sim::detail

namespace larkspur_sim {

std::uint32_t pad_address(const std::string &header_pin)
{
    const detail::HeaderPin *p = detail::header_pin(header_pin.c_str());
    return p != nullptr && p->pad != 0 ? detail::CONTROL + p->pad : 0;
}

bool set_pad(const std::string &header_pin, const PadConfig &pad)
{
    const std::uint32_t phys = pad_address(header_pin);
    if (phys == 0)
        return false;
    using namespace detail;
    poke(phys, (pad.slow ? PAD_SLEWCTRL : 0) | (pad.receiver ? PAD_RXACTIVE : 0) |
                   (pad.pull_up ? PAD_PULLTYPESEL : 0) | (pad.pull_enabled ? 0 : PAD_PULLUDEN) |
                   (pad.mux & PAD_MUXMODE));
    return true;
}

}  // namespace larkspur_sim
