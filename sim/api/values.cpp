// Values a test asserts (larkspur_sim.h): header pin levels, pads, PWM
// outputs and analog inputs, read through what each block says it shows
// (model.h: Lines, Generator, AnalogInputs) and the one table of header
// pins and pads; and the board reset in place.
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim {

using namespace detail;

PinLevel pin_level(const std::string &header_pin)
{
    PinLevel out{};
    const HeaderPin *p = detail::header_pin(header_pin.c_str());
    const Model *m = line_model();
    if (p == nullptr || p->bank < 0 || m == nullptr)
        return out;
    out.known = true;
    const auto bank = static_cast<unsigned>(p->bank);
    const std::uint32_t bit = 1u << p->bit;
    ensure_board();
    BoardLock lock;
    // A GPIO output reaches the pin only while the pad selects the GPIO
    // function; in any other mode the bank's latch drives nothing there.
    const bool gpio_mode = p->pad == 0 || (*reg32(pad_address(header_pin)) & PAD_MUXMODE) == 7;
    out.driven = gpio_mode && (m->lines->driven(bank) & bit) != 0;
    // levels(): what the pin carries, the pads taken into account (the
    // bank's latch in GPIO mode, else the outside world's level or the pull).
    out.high = (m->lines->levels(bank) & bit) != 0;
    return out;
}

PadState pad_state(const std::string &header_pin)
{
    PadState out{};
    const std::uint32_t phys = pad_address(header_pin);
    if (phys == 0)
        return out;
    const std::uint32_t v = peek(phys);
    out.known = true;
    out.mode = v & PAD_MUXMODE;
    out.pull = (v & PAD_PULLUDEN) != 0 ? Pull::None : (v & PAD_PULLTYPESEL) != 0 ? Pull::Up : Pull::Down;
    out.rx = (v & PAD_RXACTIVE) != 0;
    out.slow = (v & PAD_SLEWCTRL) != 0;
    return out;
}

PwmValue pwm(const std::string &name)
{
    PwmValue out{};
    for (const GeneratorOf &g : generators()) {
        if (name != g.generator->name)
            continue;
        ensure_board();
        PwmOutput o;
        {
            BoardLock lock;
            o = g.model->generate(g.generator->instance, g.generator->index);
        }
        out.known = true;
        if (!o.clocked)
            out.state = PwmState::ClockOff;
        else if (!o.time_base)
            out.state = PwmState::TimeBaseOff;
        else if (!(o.hz > 0))
            out.state = PwmState::Off;
        else
            out.state = o.running ? PwmState::Running : PwmState::Stopped;
        if (out.state == PwmState::Off)
            return out;
        out.hz = o.hz;
        out.duty_known = o.up_count;
        out.duty = o.up_count ? o.duty : 0;
        return out;
    }
    return out;
}

std::vector<std::string> pwm_names()
{
    std::vector<std::string> out;
    for (const GeneratorOf &g : generators())
        out.emplace_back(g.generator->name);
    return out;
}

AinValue ain(unsigned channel)
{
    AinValue out{};
    const AnalogInputs *a = analog_inputs();
    if (a == nullptr || channel >= a->count)
        return out;
    ensure_board();
    BoardLock lock;
    out.known = true;
    out.code = a->code(channel);
    out.volts = a->full_scale_volts * out.code / 4095.0;
    return out;
}

void reset_board(Start start)
{
    ensure_board();
    pthread_mutex_lock(&g_api_mutex);
    {
        BoardLock lock;
        start_board(start);
        vcd_sample(board_now_us());
    }
    pthread_mutex_unlock(&g_api_mutex);
}

}  // namespace larkspur_sim
