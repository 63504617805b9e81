// PWMSS0 to PWMSS2: the subsystem registers (CLKSTATUS acknowledging the
// clock enables of CLKCONFIG while CM_PER clocks the module; a clock-stop
// request is never acknowledged, as on the silicon) and the 16-bit ePWM
// registers, whose time base runs only while the module clock is on and the
// subsystem's bit of the control module's pwmss_ctrl is set. What each
// output carries is computed from the registers: frequency, duty, running.
// TBCNT counts on the board clock (the simulator's clock that leaves out
// its own time per emulated access, or a test's manual clock) at
// 100 MHz / (CLKDIV x HSPCLKDIV): up, down or up-down as TBCTL's CTRMODE
// says, held in freeze mode and while the time base has no clock; TBSTS
// CTRDIR shows the direction.
#include <cstdio>

#include "pwmss_subsystem.h"
#include "sim_internal.h"

namespace larkspur_sim {

namespace detail {

namespace {

constexpr double TBCLK_HZ = 100e6;  // SYSCLKOUT to the time base

const Block kBlocks[] = {
    {"PWMSS0", PWMSS_BASE[0], 0x1000},
    {"PWMSS1", PWMSS_BASE[1], 0x1000},
    {"PWMSS2", PWMSS_BASE[2], 0x1000},
};

constexpr std::uint32_t IDVER = 0x000;
constexpr std::uint32_t SYSCONFIG = 0x004;
constexpr std::uint32_t CLKSTATUS = 0x00C;
constexpr std::uint32_t EPWM = 0x200;
constexpr std::uint32_t TBCTL = EPWM + 0x00;
constexpr std::uint32_t TBSTS = EPWM + 0x02;
constexpr std::uint32_t TBCNT = EPWM + 0x08;
constexpr std::uint32_t TBPRD = EPWM + 0x0A;
constexpr std::uint32_t CMPA = EPWM + 0x12;
constexpr std::uint32_t CMPB = EPWM + 0x14;
constexpr std::uint32_t AQCTLA = EPWM + 0x16;
constexpr std::uint32_t AQCTLB = EPWM + 0x18;

// The subsystem's own registers are 32 bits wide, the ePWM module's 16.
const Register kRegs[] = {
    {IDVER, 4, "IDVER"},         {SYSCONFIG, 4, "SYSCONFIG"},     {PWMSS_CLKCONFIG, 4, "CLKCONFIG"},
    {CLKSTATUS, 4, "CLKSTATUS"}, {TBCTL, 2, "TBCTL"},             {EPWM + 0x02, 2, "TBSTS"},
    {EPWM + 0x04, 2, "TBPHSHR"}, {EPWM + 0x06, 2, "TBPHS"},       {EPWM + 0x08, 2, "TBCNT"},
    {TBPRD, 2, "TBPRD"},         {EPWM + 0x0E, 2, "CMPCTL"},      {EPWM + 0x10, 2, "CMPAHR"},
    {CMPA, 2, "CMPA"},           {CMPB, 2, "CMPB"},               {AQCTLA, 2, "AQCTLA"},
    {AQCTLB, 2, "AQCTLB"},       {EPWM + 0x1A, 2, "AQSFRC"},      {EPWM + 0x1C, 2, "AQCSFRC"},
    {EPWM + 0x1E, 2, "DBCTL"},   {EPWM + 0x20, 2, "DBRED"},       {EPWM + 0x22, 2, "DBFED"},
    {EPWM + 0x24, 2, "TZSEL"},   {EPWM + 0x28, 2, "TZCTL"},       {EPWM + 0x2A, 2, "TZEINT"},
    {EPWM + 0x2C, 2, "TZFLG"},   {EPWM + 0x2E, 2, "TZCLR"},       {EPWM + 0x30, 2, "TZFRC"},
    {EPWM + 0x32, 2, "ETSEL"},   {EPWM + 0x34, 2, "ETPS"},        {EPWM + 0x36, 2, "ETFLG"},
    {EPWM + 0x38, 2, "ETCLR"},   {EPWM + 0x3A, 2, "ETFRC"},       {EPWM + 0x3C, 2, "PCCTL"},
};

// TBCTL fields.
constexpr unsigned CTRMODE_MASK = 0x3;
constexpr unsigned CTRMODE_UP = 0x0;
constexpr unsigned CTRMODE_DOWN = 0x1;
constexpr unsigned CTRMODE_UPDOWN = 0x2;
constexpr unsigned CTRMODE_FREEZE = 0x3;
constexpr unsigned HSPCLKDIV_SHIFT = 7;
constexpr unsigned CLKDIV_SHIFT = 10;
// CLKCONFIG / CLKSTATUS: clock enable (request / acknowledge) and clock
// stop of eCAP (bits 0, 1), eQEP (4, 5) and ePWM (8, 9). The stop
// acknowledgements never set: the subsystem does not acknowledge a stop.
constexpr std::uint32_t CLK_EN_BITS = 0x111;
constexpr std::uint32_t EPWM_CLK_EN = 1u << 8;
constexpr std::uint32_t EPWM_CLKSTOP = 1u << 9;
constexpr std::uint16_t TBSTS_CTRDIR = 1u << 0;

// The counter of each time base: its value and direction at `origin_ns` on
// the board clock, and whether it counted from then on.
struct Counter {
    std::uint64_t origin_ns = 0;
    std::uint16_t count = 0;
    bool up = true;
    bool counting = false;
    unsigned generation = 0;
};
Counter g_counter[3];

std::uint32_t reg(unsigned m, std::uint32_t offset)
{
    return offset >= EPWM ? *reg16(PWMSS_BASE[m] + offset) : *reg32(PWMSS_BASE[m] + offset);
}

double divider_of(std::uint32_t tbctl)
{
    const unsigned hsp_code = (tbctl >> HSPCLKDIV_SHIFT) & 7u;
    return static_cast<double>(1u << ((tbctl >> CLKDIV_SHIFT) & 7u)) * (hsp_code ? 2 * hsp_code : 1);
}

// The subsystem passes the time-base clock on: its bit of pwmss_ctrl is set
// and CLKCONFIG requests the ePWM clock without stopping it.
bool time_base_enabled(unsigned m)
{
    const std::uint32_t clkconfig = *reg32(PWMSS_BASE[m] + PWMSS_CLKCONFIG);
    return (*reg32(CONTROL + PWMSS_CTRL) >> m & 1u) != 0 && (clkconfig & EPWM_CLK_EN) != 0 &&
           (clkconfig & EPWM_CLKSTOP) == 0;
}

// The time base has its clock: the module clock runs, and the subsystem passes it on.
bool time_base_clocked(unsigned m)
{
    return module_clock_on(kPwmssClocks[m].offset) && time_base_enabled(m);
}

// The counter after `ticks` time-base clocks from `count` in direction `up`.
void count_on(std::uint32_t mode, std::uint32_t period, std::uint64_t ticks, std::uint16_t &count, bool &up)
{
    if (ticks == 0)
        return;
    if (mode == CTRMODE_UP) {
        up = true;
        std::uint64_t c = count;
        if (c > period) {  // above the period: on to 0xFFFF, then from 0
            const std::uint64_t to_wrap = 0x10000 - c;
            if (ticks < to_wrap) {
                count = static_cast<std::uint16_t>(c + ticks);
                return;
            }
            ticks -= to_wrap;
            c = 0;
        }
        count = static_cast<std::uint16_t>((c + ticks) % (period + 1));
    } else if (mode == CTRMODE_DOWN) {
        up = false;
        const std::uint64_t c = count > period ? period : count;
        count = static_cast<std::uint16_t>(period - (period - c + ticks) % (period + 1));
    } else if (mode == CTRMODE_UPDOWN) {
        if (period == 0) {
            count = 0;
            return;
        }
        const std::uint64_t c = count > period ? period : count;
        const std::uint64_t cycle = 2ull * period;
        // The position in one up-down cycle: 0 to TBPRD up, on down to 0.
        const std::uint64_t phase = up ? c : (c == 0 ? 0 : cycle - c);
        const std::uint64_t p = (phase + ticks) % cycle;
        up = p < period;
        count = static_cast<std::uint16_t>(p <= period ? p : cycle - p);
    }
}

// Brings the counter of module m up to now, under the registers as they
// are; from now on it counts if the time base is clocked and not frozen.
void settle(unsigned m)
{
    Counter &c = g_counter[m];
    const std::uint64_t now = board_clock_ns();
    const std::uint32_t tbctl = reg(m, TBCTL);
    if (c.generation != board_clock_generation()) {
        c.generation = board_clock_generation();
        c.origin_ns = now;  // the clock started anew
    }
    if (c.counting && now > c.origin_ns) {
        // A tick of 100 MHz / divider: 10 ns x divider.
        const auto tick_ns = static_cast<std::uint64_t>(divider_of(tbctl)) * 10;
        const std::uint64_t ticks = (now - c.origin_ns) / tick_ns;
        count_on(tbctl & CTRMODE_MASK, reg(m, TBPRD), ticks, c.count, c.up);
        c.origin_ns += ticks * tick_ns;  // whole ticks: no fraction is lost
    } else {
        c.origin_ns = now;
    }
    c.counting = time_base_clocked(m) && (tbctl & CTRMODE_MASK) != CTRMODE_FREEZE;
    *reg16(PWMSS_BASE[m] + TBCNT) = c.count;
    const std::uint16_t sts = static_cast<std::uint16_t>(*reg16(PWMSS_BASE[m] + TBSTS) & ~TBSTS_CTRDIR);
    *reg16(PWMSS_BASE[m] + TBSTS) = static_cast<std::uint16_t>(sts | (c.up ? TBSTS_CTRDIR : 0));
}

void start(Start)
{
    for (unsigned m = 0; m < 3; ++m) {
        g_counter[m] = Counter{};
        g_counter[m].generation = board_clock_generation();
        *reg16(PWMSS_BASE[m] + TBSTS) = TBSTS_CTRDIR;
        *reg32(PWMSS_BASE[m] + IDVER) = 0x40000000;
        *reg32(PWMSS_BASE[m] + PWMSS_CLKCONFIG) = 0x111;  // all three clocks requested
        *reg32(PWMSS_BASE[m] + CLKSTATUS) = 0;            // the module clock is off
        *reg16(PWMSS_BASE[m] + TBCTL) = 0x0083;           // stop-freeze, HSPCLKDIV /2
    }
}

bool access(unsigned m, const Register *, std::uint32_t offset, unsigned width, bool write, std::uint32_t *value,
            Why &)
{
    const std::uint32_t phys = PWMSS_BASE[m] + offset;
    // The counter runs up to this access under the settings before it.
    settle(m);
    if (offset == TBCNT && write) {
        g_counter[m].count = static_cast<std::uint16_t>(*value);
        *reg16(phys) = static_cast<std::uint16_t>(*value);
        return true;
    }
    if (offset == TBSTS) {
        if (write)  // CTRMAX and SYNCI clear with a 1; CTRDIR is read-only
            *reg16(phys) = static_cast<std::uint16_t>(*reg16(phys) & ~(*value & 0x6u));
        else
            *value = *reg16(phys);
        return true;
    }
    if (offset == CLKSTATUS) {
        // The enable acknowledgements follow the requests of CLKCONFIG;
        // read-only.
        *reg32(phys) = *reg32(PWMSS_BASE[m] + PWMSS_CLKCONFIG) & CLK_EN_BITS;
        if (!write)
            *value = *reg32(phys);
        return true;
    }
    if (width == 2) {
        if (write)
            *reg16(phys) = static_cast<std::uint16_t>(*value);
        else
            *value = *reg16(phys);
    } else {
        if (write)
            *reg32(phys) = *value;
        else
            *value = *reg32(phys);
    }
    if (write)
        settle(m);  // counting, or not, from here under the new settings
    return true;
}

// High ticks of one period of an up-counting time base, from an action
// qualifier control: events at counter zero (bits 1:0), period (3:2),
// CMPA on the way up (5:4) and CMPB on the way up (9:8); actions 1 clear,
// 2 set, 3 toggle. At one counter value the event of highest priority acts,
// in the up-count order of the action qualifier: period, then CMPB, then
// CMPA, then zero. After one period to settle the
// level, two periods are measured and averaged (a toggle repeats every two).
double high_ticks(std::uint32_t aqctl, std::uint32_t period, std::uint32_t cmpa, std::uint32_t cmpb)
{
    struct Event {
        std::uint32_t at;
        unsigned action;
    };
    // Highest priority first.
    const Event events[] = {{period, (aqctl >> 2) & 3u}, {cmpb, (aqctl >> 8) & 3u}, {cmpa, (aqctl >> 4) & 3u},
                            {0, aqctl & 3u}};
    auto action_at = [&](std::uint32_t count) -> unsigned {
        for (const Event &e : events)
            if (e.action != 0 && e.at == count)
                return e.action;
        return 0;
    };
    bool high = false;
    std::uint32_t ticks = 0;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1)
            ticks = 0;
        // Walk from one event to the next: the level changes only there.
        std::uint32_t count = 0;
        while (count <= period) {
            const unsigned a = action_at(count);
            if (a == 1)
                high = false;
            else if (a == 2)
                high = true;
            else if (a == 3)
                high = !high;
            std::uint32_t next = period + 1;
            for (const Event &e : events)
                if (e.action != 0 && e.at > count && e.at < next)
                    next = e.at;
            if (high)
                ticks += next - count;
            count = next;
        }
    }
    return ticks / 2.0;
}

// What output 'A' or 'B' of a module carries now.
PwmOutput state(unsigned module, char output)
{
    PwmOutput o{};
    if (module > 2 || (output != 'A' && output != 'B'))
        return o;
    o.clocked = module_clock_on(kPwmssClocks[module].offset);
    o.time_base = time_base_enabled(module);
    const std::uint32_t tbctl = reg(module, TBCTL);
    const double divider = divider_of(tbctl);
    const unsigned mode = tbctl & CTRMODE_MASK;
    o.running = o.clocked && o.time_base && mode != CTRMODE_FREEZE;
    o.up_count = mode == CTRMODE_UP || mode == CTRMODE_FREEZE;
    const std::uint32_t period = reg(module, TBPRD);
    // TBPRD 0 (its reset value) holds the counter at 0: the output never
    // changes, whatever the clocks.
    o.configured = period != 0;
    if (!o.configured) {
        o.running = false;
        return o;
    }
    const double ticks = mode == CTRMODE_UPDOWN ? 2.0 * period : period + 1.0;
    o.hz = ticks > 0 ? TBCLK_HZ / divider / ticks : 0;
    const std::uint32_t aqctl = reg(module, output == 'A' ? AQCTLA : AQCTLB);
    o.duty = o.up_count ? 100.0 * high_ticks(aqctl, period, reg(module, CMPA), reg(module, CMPB)) / (period + 1.0) : 0;
    return o;
}

PwmOutput generate(unsigned module, unsigned index)
{
    return state(module, index == 0 ? 'A' : 'B');
}

const Generator kGenerators[] = {
    {"EHRPWM0A", "PWMSS0 A", 0, 0}, {"EHRPWM0B", "PWMSS0 B", 0, 1}, {"EHRPWM1A", "PWMSS1 A", 1, 0},
    {"EHRPWM1B", "PWMSS1 B", 1, 1}, {"EHRPWM2A", "PWMSS2 A", 2, 0}, {"EHRPWM2B", "PWMSS2 B", 2, 1},
};

void outputs(unsigned m, std::vector<std::string> &out)
{
    for (const char output : {'A', 'B'}) {
        const PwmOutput o = state(m, output);
        char line[128];
        if (!o.clocked)
            std::snprintf(line, sizeof line, "%s %c: module clock off", kBlocks[m].name, output);
        else if (!o.time_base)
            std::snprintf(line, sizeof line, "%s %c: time-base clock off", kBlocks[m].name, output);
        else if (!o.configured)
            std::snprintf(line, sizeof line, "%s %c: off, no period set (TBPRD 0)", kBlocks[m].name, output);
        else if (!o.up_count)
            std::snprintf(line, sizeof line, "%s %c: %.2f Hz, duty not modelled in this count mode, running",
                          kBlocks[m].name, output, o.hz);
        else
            std::snprintf(line, sizeof line, "%s %c: %.2f Hz, %.1f %% high, %s", kBlocks[m].name, output, o.hz, o.duty,
                          o.running ? "running" : "frozen");
        out.emplace_back(line);
    }
}

void activity(unsigned m, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    if (a.offset != TBCTL)
        return;
    const std::uint32_t phys = PWMSS_BASE[m] + TBCTL;
    std::uint32_t before = 0x0083;
    seen.get(phys, &before);
    const bool was_frozen = (before & CTRMODE_MASK) == CTRMODE_FREEZE;
    const bool frozen = (a.value & CTRMODE_MASK) == CTRMODE_FREEZE;
    if (a.write && frozen != was_frozen)
        out.push_back(std::string(kBlocks[m].name) + (frozen ? " counter frozen" : " counter running"));
    seen.set(phys, a.value);
}

}  // namespace

extern const Model pwmss_model = {
    kBlocks, 3, kRegs, sizeof kRegs / sizeof kRegs[0], true,
    kPwmssClocks, "the subsystem's module clock", "no such PWMSS register",
    start, access, activity, outputs,
    nullptr, kGenerators, sizeof kGenerators / sizeof kGenerators[0], generate,
};

}  // namespace detail

PwmOutput pwm_output(unsigned module, char output)
{
    detail::ensure_board();
    detail::BoardLock lock;
    return detail::state(module, output);
}
}  // namespace larkspur_sim
