// larkspur-sim --serve, the program's side: the board's state published into
// the shared state file of live.h after every emulated access, and the
// page's inputs applied before one. Nothing here runs on its own: no
// thread, no timer, no signal, and no descriptor stays open (the file is
// mapped, then closed), so the program cannot tell that it is watched.
// An input reaches the program no later than the access that could show it
// (a read of GPIO_DATAIN or of an ADC FIFO), which is when it would notice
// it on a board.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "live.h"
#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

using larkspur_live::Region;

Region *g_live = nullptr;
std::uint32_t g_pad_phys[larkspur_live::HEADER_PINS];
std::uint64_t g_origin_us = 0;
// A press of an input holds the commands after it until the program has
// read the bank's levels once (or kPressHoldUs passed), so that a click
// shorter than the program's polling interval is still seen.
constexpr std::uint64_t kPressHoldUs = 250000;
int g_held_bank = -1;
std::uint64_t g_held_since = 0;

void publish_slow()
{
    for (unsigned i = 0; i < larkspur_live::HEADER_PINS; ++i)
        g_live->pads[i] = g_pad_phys[i] != 0 ? *reg32(g_pad_phys[i]) : larkspur_live::NO_PAD;
    const std::vector<GeneratorOf> &gens = generators();
    for (unsigned k = 0; k < gens.size() && k < larkspur_live::PWM_SLOTS; ++k) {
        const Generator &g = *gens[k].generator;
        const PwmOutput o = gens[k].model->generate(g.instance, g.index);
        larkspur_live::Pwm &p = g_live->pwm[k];
        p.flags = (o.clocked ? larkspur_live::PWM_CLOCKED : 0u) | (o.time_base ? larkspur_live::PWM_TIME_BASE : 0u) |
                  (o.running ? larkspur_live::PWM_RUNNING : 0u) | (o.up_count ? larkspur_live::PWM_UP_COUNT : 0u);
        p.hz = o.hz;
        p.duty = o.duty;
    }
}

void publish_adc()
{
    const AnalogInputs *a = analog_inputs();
    for (unsigned ain = 0; a != nullptr && ain < 8 && ain < a->count; ++ain)
        a->recent(ain, &g_live->ain_taken[ain], g_live->ain_recent[ain], larkspur_live::RECENT);
}

// Levels and directions of banks first..last, with an event per bank whose
// levels changed since the last publication.
void publish_gpio(unsigned first = 0, unsigned last = 3)
{
    const Model *m = line_model();
    if (m == nullptr)
        return;
    std::uint32_t clocks = g_live->clocks;
    for (unsigned bank = first; bank <= last && bank < m->block_count && bank < 4; ++bank) {
        if (clock_on(*m, bank))
            clocks |= 1u << bank;
        else
            clocks &= ~(1u << bank);
        g_live->outputs[bank] = m->lines->driven(bank);
        const std::uint32_t levels = m->lines->levels(bank);
        const std::uint32_t changed = levels ^ g_live->levels[bank];
        if (changed != 0) {
            const std::uint64_t n = g_live->events_written;
            larkspur_live::Event &e = g_live->events[n % larkspur_live::EVENTS];
            e.t_us = board_now_us() - g_origin_us;
            e.bank = bank;
            e.changed = changed;
            e.levels = levels;
            g_live->events_written = n + 1;
            g_live->levels[bank] = levels;
        }
    }
    g_live->clocks = clocks;
}

void begin_publication()
{
    __atomic_store_n(&g_live->seq, g_live->seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

void end_publication()
{
    __atomic_store_n(&g_live->seq, g_live->seq + 1, __ATOMIC_RELEASE);
}

void apply(const larkspur_live::Command &c)
{
    if (c.kind == larkspur_live::SET_INPUT && c.index < 4 * 32) {
        g_held_since = board_now_us();
        drive_input(c.index / 32, 1u << (c.index % 32), c.value != 0, g_held_since);  // in --vcd too
        g_held_bank = static_cast<int>(c.index / 32);
    } else if (c.kind == larkspur_live::SET_AIN && c.index < 8) {
        if (const AnalogInputs *a = analog_inputs(); a != nullptr && c.index < a->count)
            a->hold(c.index, static_cast<std::uint16_t>(c.value));
    }
}

// A child the program forks keeps the mapping but is not the program the
// page shows: it publishes nothing and takes no inputs.
void forget_in_child()
{
    g_live = nullptr;
}

}  // namespace

bool live_attach(const char *path)
{
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
    if (fd < 0)
        return false;
    struct stat st;
    void *p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == sizeof(Region))
        p = sys_mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    sys_close(fd);
    if (p == MAP_FAILED)
        return false;
    Region *r = static_cast<Region *>(p);
    if (r->magic != larkspur_live::MAGIC || r->version != larkspur_live::VERSION) {
        sys_munmap(p, sizeof(Region));
        return false;
    }
    static_assert(larkspur_live::HEADER_PINS == HEADER_PIN_COUNT, "the live view holds every header pin");
    for (unsigned i = 0; i < HEADER_PIN_COUNT; ++i)
        g_pad_phys[i] = pad_address(kHeaderPins[i].name);
    if (const AnalogInputs *a = analog_inputs())
        a->reserve();
    static const bool at_fork = pthread_atfork(nullptr, nullptr, forget_in_child) == 0;
    (void)at_fork;
    BoardLock lock;
    g_origin_us = board_now_us();
    g_live = r;
    g_held_bank = -1;
    begin_publication();
    g_live->pid = static_cast<std::uint32_t>(getpid());
    const std::vector<GeneratorOf> &gens = generators();
    g_live->pwm_count = static_cast<std::uint32_t>(gens.size() < larkspur_live::PWM_SLOTS ? gens.size()
                                                                                           : larkspur_live::PWM_SLOTS);
    for (unsigned k = 0; k < g_live->pwm_count; ++k) {
        std::snprintf(g_live->pwm[k].name, sizeof g_live->pwm[k].name, "%s", gens[k].generator->name);
        std::snprintf(g_live->pwm[k].label, sizeof g_live->pwm[k].label, "%s", gens[k].generator->label);
    }
    if (const Model *m = line_model())
        for (unsigned bank = 0; bank < 4 && bank < m->block_count; ++bank)
            g_live->levels[bank] = m->lines->levels(bank);
    publish_gpio();
    publish_slow();
    publish_adc();
    end_publication();
    return true;
}

void live_detach()
{
    BoardLock lock;
    if (g_live != nullptr)
        sys_munmap(g_live, sizeof(Region));
    g_live = nullptr;
}

void live_before_access()
{
    if (g_live == nullptr)
        return;
    const std::uint32_t head = __atomic_load_n(&g_live->command_head, __ATOMIC_ACQUIRE);
    std::uint32_t tail = g_live->command_tail;
    bool changed = false;
    while (tail != head && head - tail <= larkspur_live::COMMANDS) {
        if (g_held_bank >= 0) {
            if (board_now_us() - g_held_since < kPressHoldUs)
                break;
            g_held_bank = -1;
        }
        apply(g_live->commands[tail % larkspur_live::COMMANDS]);
        ++tail;
        changed = true;
    }
    if (tail != head && head - tail > larkspur_live::COMMANDS)
        tail = head;  // a ring the viewer overran: drop it rather than replay stale slots
    __atomic_store_n(&g_live->command_tail, tail, __ATOMIC_RELEASE);
    if (changed) {
        begin_publication();
        publish_gpio();
        end_publication();
    }
}

void live_after_access(std::uint32_t phys, bool write)
{
    if (g_live == nullptr)
        return;
    unsigned instance = 0;
    const Block *b = nullptr;
    const Model *m = model_at(phys, &instance, &b);
    const bool gpio = m != nullptr && m->lines != nullptr;
    const bool adc = m != nullptr && m->analog != nullptr;
    if (!write && g_held_bank >= 0 && gpio && phys - b->phys == m->lines->input_register &&
        static_cast<int>(instance) == g_held_bank)
        g_held_bank = -1;
    begin_publication();
    ++g_live->accesses;
    if (gpio)
        publish_gpio(instance, instance);
    else
        publish_gpio();  // a clock, a pad or the ADC: any bank may have changed
    if (adc)
        publish_adc();
    else if (write && !gpio)
        publish_slow();  // clocks, pads, PWM: rare writes
    end_publication();
}

}  // namespace larkspur_sim::detail
