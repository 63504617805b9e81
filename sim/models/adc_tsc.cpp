// ADC_TSC: the analog sequencer of the ADC/touch-screen controller. While
// CTRL enables the converter, the sequencer runs the enabled steps in step
// order: each samples its input AINn (SEL_INP_SWC_3_0), averages 1-16
// samples (AVERAGING), and pushes the 12-bit result, tagged with the step
// number when Step_ID_tag is set, into FIFO0 or FIFO1 (FIFO_select). A read
// of FIFOxDATA pops a word, FIFOxCOUNT counts them.
//
// What paces the sequencer (Pacing, larkspur_sim_internal.h):
//  - Count (the default): every read of a FIFO count register first runs
//    one round, so a polling run and a timer run of one configuration
//    convert the same samples on any machine, under qemu-arm and on a
//    loaded one alike.
//  - Time, Manual: the board's step timing on the board clock. A step takes
//    OPENDELAY + (SAMPLEDELAY + 1 + 13) x averaging ADC clocks, the ADC
//    clock being the 24 MHz functional clock / (ADC_CLKDIV + 1); the steps
//    follow each other, and the round starts again after the last.
// A word that finds its FIFO full is dropped and the FIFO overruns: it
// stores nothing more until the converter is restarted (CTRL's enable bit
// cleared and set again, as the kernel's driver recovers), though it keeps
// the words it holds. ADCSTAT shows the sequencer (STEP_ID of the step in
// progress and FSM_BUSY; idle reads 0x10), IRQSTATUS_RAW the raw flags:
// end of sequence, FIFO threshold (more words than FIFOxTHRESHOLD), overrun
// and underflow (a read of an empty FIFO); IRQSTATUS shows those
// IRQENABLE enables, a 1 written to it clears the flag.
//
// Inputs are what a test sets: a constant or a waveform indexed by the
// input's sample number. Step modes: SW continuous converts on and on, SW
// one-shot converts once and clears its STEPENABLE bit, the two hardware-
// synchronised modes wait for a hardware event the board never sends (the
// sequencer passes them by).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim {

namespace detail {

namespace {

constexpr std::uint32_t BASE = 0x44E0D000;
const Clock kClocks[] = {{0x4BC, "CM_WKUP_ADC_TSC_CLKCTRL", 0}};

const Block kBlocks[] = {{"ADC_TSC", BASE, 0x2000}};

constexpr std::uint32_t REVISION = 0x00;
constexpr std::uint32_t SYSCONFIG = 0x10;
constexpr std::uint32_t IRQSTATUS_RAW = 0x24;
constexpr std::uint32_t IRQSTATUS = 0x28;
constexpr std::uint32_t IRQENABLE_SET = 0x2C;
constexpr std::uint32_t IRQENABLE_CLR = 0x30;
constexpr std::uint32_t CTRL = 0x40;
constexpr std::uint32_t ADCSTAT = 0x44;
constexpr std::uint32_t ADCRANGE = 0x48;
constexpr std::uint32_t ADC_CLKDIV = 0x4C;
constexpr std::uint32_t STEPENABLE = 0x54;
constexpr std::uint32_t STEPCONFIG1 = 0x64;  // STEPCONFIGn at 0x64 + 8 (n - 1), STEPDELAYn 4 after
constexpr std::uint32_t FIFO0COUNT = 0xE4;
constexpr std::uint32_t FIFO0THRESHOLD = 0xE8;
constexpr std::uint32_t FIFO1COUNT = 0xF0;
constexpr std::uint32_t FIFO1THRESHOLD = 0xF4;
constexpr std::uint32_t FIFO0DATA = 0x100;
constexpr std::uint32_t FIFO1DATA = 0x200;
constexpr unsigned STEPS = 16;

#define STEP_REGS(n) {STEPCONFIG1 + 8 * (n - 1), 4, "STEPCONFIG" #n}, {STEPCONFIG1 + 8 * (n - 1) + 4, 4, "STEPDELAY" #n}
const Register kRegs[] = {
    {REVISION, 4, "REVISION"},     {SYSCONFIG, 4, "SYSCONFIG"},   {IRQSTATUS_RAW, 4, "IRQSTATUS_RAW"},
    {IRQSTATUS, 4, "IRQSTATUS"},   {IRQENABLE_SET, 4, "IRQENABLE_SET"}, {IRQENABLE_CLR, 4, "IRQENABLE_CLR"},
    {CTRL, 4, "CTRL"},             {ADCSTAT, 4, "ADCSTAT"},       {ADCRANGE, 4, "ADCRANGE"},
    {ADC_CLKDIV, 4, "ADC_CLKDIV"}, {STEPENABLE, 4, "STEPENABLE"}, {0x58, 4, "IDLECONFIG"},
    STEP_REGS(1),  STEP_REGS(2),  STEP_REGS(3),  STEP_REGS(4),  STEP_REGS(5),  STEP_REGS(6),
    STEP_REGS(7),  STEP_REGS(8),  STEP_REGS(9),  STEP_REGS(10), STEP_REGS(11), STEP_REGS(12),
    STEP_REGS(13), STEP_REGS(14), STEP_REGS(15), STEP_REGS(16),
    {FIFO0COUNT, 4, "FIFO0COUNT"}, {FIFO0THRESHOLD, 4, "FIFO0THRESHOLD"}, {FIFO1COUNT, 4, "FIFO1COUNT"},
    {FIFO1THRESHOLD, 4, "FIFO1THRESHOLD"}, {FIFO0DATA, 4, "FIFO0DATA"}, {FIFO1DATA, 4, "FIFO1DATA"},
};
#undef STEP_REGS

// CTRL fields
constexpr std::uint32_t CTRL_ENABLE = 1u << 0;
constexpr std::uint32_t CTRL_STEP_ID_TAG = 1u << 1;
constexpr std::uint32_t CTRL_STEPCONFIG_WRITABLE = 1u << 2;
// STEPCONFIG fields
constexpr std::uint32_t MODE_MASK = 0x3;
constexpr std::uint32_t MODE_SW_ONESHOT = 0x0;
constexpr std::uint32_t MODE_SW_CONTINUOUS = 0x1;
constexpr unsigned AVERAGING_SHIFT = 2;
constexpr unsigned SEL_INP_SHIFT = 19;
constexpr std::uint32_t FIFO_SELECT = 1u << 26;
// STEPDELAY fields
constexpr std::uint32_t OPENDELAY_MASK = 0x3FFFF;
constexpr unsigned SAMPLEDELAY_SHIFT = 24;
// ADCSTAT: STEP_ID (4:0; 0x10 idle) and FSM_BUSY.
constexpr std::uint32_t STEP_ID_IDLE = 0x10;
constexpr std::uint32_t FSM_BUSY = 1u << 5;
// Interrupt flags: end of sequence, and per FIFO threshold, overrun and
// underflow (FIFO1's three places above FIFO0's).
constexpr std::uint32_t IRQ_END_OF_SEQUENCE = 1u << 1;
constexpr std::uint32_t IRQ_FIFO0_THRESHOLD = 1u << 2;
constexpr std::uint32_t IRQ_FIFO0_OVERRUN = 1u << 3;
constexpr std::uint32_t IRQ_FIFO0_UNDERFLOW = 1u << 4;
constexpr unsigned IRQ_FIFO1_SHIFT = 3;
constexpr std::uint32_t IRQ_BITS = 0x7FF;
constexpr double FUNCTIONAL_CLOCK_HZ = 24e6;
constexpr unsigned IDLE = STEPS;  // no step in progress

constexpr unsigned INPUTS = 8;          // AIN0 to AIN7
constexpr unsigned FIFO_DEPTH = 64;

struct Input {
    std::vector<std::uint16_t> samples;  // one entry: a constant
    std::uint64_t sampled = 0;           // samples taken since it was set
};

struct Fifo {
    std::uint32_t words[FIFO_DEPTH];
    unsigned head = 0, count = 0;
    std::uint64_t overruns = 0;
    bool overran = false;  // stores nothing until the converter restarts
};

constexpr unsigned RECENT = 8;

struct State {
    Input input[INPUTS];
    Fifo fifo[2];
    std::uint64_t stored[INPUTS] = {};
    std::uint16_t recent[INPUTS][RECENT] = {};  // last conversions stored, by stored count
    std::uint32_t irq_raw = 0, irq_enable = 0;
    // The sequencer under time pacing: the step in progress (IDLE: none)
    // and when it ends, on the board clock; the clock's generation.
    unsigned current = IDLE;
    std::uint64_t ends_ns = 0;
    unsigned generation = 0;
};
State g_adc;

volatile std::uint32_t *reg(std::uint32_t offset)
{
    return reg32(BASE + offset);
}

bool is_step_register(std::uint32_t offset)
{
    return offset >= STEPCONFIG1 && offset < STEPCONFIG1 + 8 * STEPS;
}

// The backing registers show the FIFO as a reader would find it.
void publish(unsigned f)
{
    const Fifo &q = g_adc.fifo[f];
    *reg(f == 0 ? FIFO0COUNT : FIFO1COUNT) = q.count;
    *reg(f == 0 ? FIFO0DATA : FIFO1DATA) = q.count != 0 ? q.words[q.head] : 0;
}

std::uint16_t sample(unsigned ain)
{
    if (ain >= INPUTS)
        return 0;  // the references and the touch-screen lines read as 0
    Input &in = g_adc.input[ain];
    const std::uint64_t k = in.sampled++;
    return in.samples.empty() ? 0 : in.samples[k % in.samples.size()];
}

bool software_step(std::uint32_t config)
{
    const std::uint32_t mode = config & MODE_MASK;
    return mode == MODE_SW_ONESHOT || mode == MODE_SW_CONTINUOUS;
}

unsigned averaged_samples(std::uint32_t config)
{
    const unsigned averaging = (config >> AVERAGING_SHIFT) & 7u;
    return 1u << (averaging > 4 ? 4 : averaging);
}

void publish_irq()
{
    *reg(IRQSTATUS_RAW) = g_adc.irq_raw;
    *reg(IRQSTATUS) = g_adc.irq_raw & g_adc.irq_enable;
    *reg(IRQENABLE_SET) = g_adc.irq_enable;
    *reg(IRQENABLE_CLR) = g_adc.irq_enable;
}

void raise_irq(std::uint32_t bits)
{
    g_adc.irq_raw |= bits;
    publish_irq();
}

// Step `step` (0-based: TI's STEP(step + 1)) converts: its averaged sample
// goes to its FIFO, or is dropped on a full or overrun one.
void convert_step(unsigned step, std::uint32_t ctrl)
{
    const std::uint32_t config = *reg(STEPCONFIG1 + 8 * step);
    const unsigned ain = (config >> SEL_INP_SHIFT) & 0xF;
    const unsigned n = averaged_samples(config);
    std::uint32_t sum = 0;
    for (unsigned k = 0; k < n; ++k)
        sum += sample(ain);
    std::uint32_t word = (sum / n) & 0xFFF;
    if (ctrl & CTRL_STEP_ID_TAG)
        word |= step << 16;
    const unsigned f = (config & FIFO_SELECT) ? 1 : 0;
    const unsigned shift = f * IRQ_FIFO1_SHIFT;
    Fifo &q = g_adc.fifo[f];
    if (q.count == FIFO_DEPTH || q.overran) {
        ++q.overruns;
        q.overran = true;
        raise_irq(IRQ_FIFO0_OVERRUN << shift);
    } else {
        q.words[(q.head + q.count) % FIFO_DEPTH] = word;
        ++q.count;
        if (ain < INPUTS)
            g_adc.recent[ain][g_adc.stored[ain]++ % RECENT] = static_cast<std::uint16_t>(word & 0xFFF);
        publish(f);
        if (q.count > (*reg(f == 0 ? FIFO0THRESHOLD : FIFO1THRESHOLD) & 0x3F))
            raise_irq(IRQ_FIFO0_THRESHOLD << shift);
    }
    if ((config & MODE_MASK) == MODE_SW_ONESHOT)
        *reg(STEPENABLE) = *reg(STEPENABLE) & ~(1u << (step + 1));
}

// The first enabled software step from `step` on, or IDLE.
unsigned next_step(unsigned step)
{
    const std::uint32_t enable = *reg(STEPENABLE);
    for (; step < STEPS; ++step)
        if ((enable & (1u << (step + 1))) && software_step(*reg(STEPCONFIG1 + 8 * step)))
            return step;
    return IDLE;
}

// One round of the sequencer: every enabled step that converts in software.
void convert_round()
{
    const std::uint32_t ctrl = *reg(CTRL);
    if (!(ctrl & CTRL_ENABLE))
        return;
    bool any = false;
    for (unsigned step = next_step(0); step != IDLE; step = next_step(step + 1)) {
        convert_step(step, ctrl);
        any = true;
    }
    if (any)
        raise_irq(IRQ_END_OF_SEQUENCE);
}

// Nanoseconds one step takes: OPENDELAY + (SAMPLEDELAY + 1 + 13) x
// averaging ADC clocks.
std::uint64_t step_ns(unsigned step)
{
    const std::uint32_t config = *reg(STEPCONFIG1 + 8 * step);
    const std::uint32_t delay = *reg(STEPCONFIG1 + 8 * step + 4);
    const double clocks = static_cast<double>(delay & OPENDELAY_MASK) +
                          static_cast<double>(((delay >> SAMPLEDELAY_SHIFT) & 0xFF) + 1 + 13) * averaged_samples(config);
    const double adc_hz = FUNCTIONAL_CLOCK_HZ / ((*reg(ADC_CLKDIV) & 0xFFFF) + 1.0);
    return static_cast<std::uint64_t>(std::llround(clocks * 1e9 / adc_hz));
}

bool time_paced()
{
    return current_pacing() != Pacing::Count;
}

// Starts the sequencer at `now` when it is idle and has a step to convert.
void kick(std::uint64_t now)
{
    if (g_adc.current != IDLE || !(*reg(CTRL) & CTRL_ENABLE))
        return;
    g_adc.current = next_step(0);
    if (g_adc.current != IDLE)
        g_adc.ends_ns = now + step_ns(g_adc.current);
}

// Whole rounds that only overrun: every step continuous and its FIFO
// overrun. They are counted, not converted one by one.
void skip_overrun_rounds(std::uint64_t now)
{
    std::uint64_t round = 0;
    for (unsigned step = next_step(0); step != IDLE; step = next_step(step + 1)) {
        const std::uint32_t config = *reg(STEPCONFIG1 + 8 * step);
        if ((config & MODE_MASK) != MODE_SW_CONTINUOUS || !g_adc.fifo[(config & FIFO_SELECT) ? 1 : 0].overran)
            return;
        round += step_ns(step);
    }
    const std::uint64_t start = g_adc.ends_ns - step_ns(g_adc.current);
    if (round == 0 || now < start + round)
        return;
    const std::uint64_t rounds = (now - start) / round;
    for (unsigned step = next_step(0); step != IDLE; step = next_step(step + 1)) {
        const std::uint32_t config = *reg(STEPCONFIG1 + 8 * step);
        const unsigned ain = (config >> SEL_INP_SHIFT) & 0xF;
        if (ain < INPUTS)
            g_adc.input[ain].sampled += rounds * averaged_samples(config);
        g_adc.fifo[(config & FIFO_SELECT) ? 1 : 0].overruns += rounds;
    }
    g_adc.ends_ns += rounds * round;
}

// Runs the sequencer up to `now` on the board clock.
void advance()
{
    const std::uint64_t now = board_clock_ns();
    if (g_adc.generation != board_clock_generation()) {
        g_adc.generation = board_clock_generation();
        g_adc.current = IDLE;  // the clock started anew
    }
    const std::uint32_t ctrl = *reg(CTRL);
    if (!(ctrl & CTRL_ENABLE)) {
        g_adc.current = IDLE;
        return;
    }
    kick(now);
    while (g_adc.current != IDLE && g_adc.ends_ns <= now) {
        const unsigned step = g_adc.current;
        const std::uint64_t ended = g_adc.ends_ns;
        if ((*reg(STEPENABLE) & (1u << (step + 1))) && software_step(*reg(STEPCONFIG1 + 8 * step)))
            convert_step(step, ctrl);
        unsigned next = next_step(step + 1);
        if (next == IDLE) {
            raise_irq(IRQ_END_OF_SEQUENCE);
            next = next_step(0);
        }
        g_adc.current = next;
        if (next == IDLE)
            break;
        g_adc.ends_ns = ended + step_ns(next);
        if (next == next_step(0))
            skip_overrun_rounds(now);
    }
}

// ADCSTAT: the step in progress and FSM_BUSY, or idle.
std::uint32_t adcstat()
{
    if (!(*reg(CTRL) & CTRL_ENABLE))
        return STEP_ID_IDLE;
    const unsigned step = time_paced() ? g_adc.current : next_step(0);
    return step == IDLE ? STEP_ID_IDLE : FSM_BUSY | step;
}

std::uint32_t pop(unsigned f)
{
    Fifo &q = g_adc.fifo[f];
    if (q.count == 0) {
        raise_irq(IRQ_FIFO0_UNDERFLOW << (f * IRQ_FIFO1_SHIFT));
        return 0;
    }
    const std::uint32_t word = q.words[q.head];
    q.head = (q.head + 1) % FIFO_DEPTH;
    --q.count;
    publish(f);
    return word;
}

void start(Start)
{
    for (Input &in : g_adc.input) {
        in.samples.clear();
        in.sampled = 0;
    }
    for (Fifo &q : g_adc.fifo)
        q = Fifo{};
    std::memset(g_adc.stored, 0, sizeof g_adc.stored);
    std::memset(g_adc.recent, 0, sizeof g_adc.recent);
    g_adc.irq_raw = g_adc.irq_enable = 0;
    g_adc.current = IDLE;
    g_adc.generation = board_clock_generation();
    *reg(REVISION) = 0x47300001;
    *reg(ADCSTAT) = STEP_ID_IDLE;
    publish(0);
    publish(1);
    publish_irq();
}

bool access(unsigned, const Register *, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg(offset);
    const bool fifo_data = offset == FIFO0DATA || offset == FIFO1DATA;
    const bool fifo_count = offset == FIFO0COUNT || offset == FIFO1COUNT;
    if (time_paced())
        advance();
    else if (!write && fifo_count)
        convert_round();
    if (!write) {
        if (offset == ADCSTAT)
            *r = adcstat();
        *value = fifo_data ? pop(offset == FIFO1DATA) : *r;
        return true;
    }
    switch (offset) {
    case IRQSTATUS_RAW:
        raise_irq(*value & IRQ_BITS);  // a 1 sets the flag (for a test of the handler)
        return true;
    case IRQSTATUS:
        g_adc.irq_raw &= ~(*value & IRQ_BITS);  // a 1 clears the flag
        publish_irq();
        return true;
    case IRQENABLE_SET:
        g_adc.irq_enable |= *value & IRQ_BITS;
        publish_irq();
        return true;
    case IRQENABLE_CLR:
        g_adc.irq_enable &= ~(*value & IRQ_BITS);
        publish_irq();
        return true;
    default:
        break;
    }
    if (fifo_data || fifo_count || offset == ADCSTAT || offset == REVISION)
        return true;  // read-only
    if (is_step_register(offset) && !(*reg(CTRL) & CTRL_STEPCONFIG_WRITABLE))
        return true;  // write-protected: the silicon ignores the store
    const bool restart = offset == CTRL && (*value & CTRL_ENABLE) && !(*r & CTRL_ENABLE);
    *r = *value;
    if (restart)
        for (Fifo &q : g_adc.fifo)
            q.overran = false;  // a restart recovers from an overrun
    if (offset == CTRL && !(*value & CTRL_ENABLE))
        g_adc.current = IDLE;
    if (time_paced())
        kick(board_clock_ns());
    *reg(ADCSTAT) = adcstat();
    return true;
}

// Channels of the steps STEPENABLE enables, as "AIN0, AIN1".
std::string inputs_of(std::uint32_t enable)
{
    std::string out;
    for (unsigned step = 0; step < STEPS; ++step)
        if (enable & (1u << (step + 1))) {
            const unsigned ain = (*reg(STEPCONFIG1 + 8 * step) >> SEL_INP_SHIFT) & 0xF;
            out += (out.empty() ? "AIN" : ", AIN") + std::to_string(ain);
        }
    return out.empty() ? "no step enabled" : out;
}

// Words for a run: the converter switched on (with the channels whose
// steps are enabled), the samples read from the FIFOs while it ran, per
// step tag, and the converter switched off. Counts ride in `seen` under
// offsets past the registers.
constexpr std::uint32_t SEEN_READS = BASE + 0x1000;    // + 4 x tag
constexpr std::uint32_t SEEN_PENDING = BASE + 0x1100;  // + 4 x FIFO

void activity(unsigned, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    if (a.offset == STEPENABLE) {
        seen.set(BASE + STEPENABLE, a.value);
        return;
    }
    // A count read says how many of the next data reads carry samples.
    if (!a.write && (a.offset == FIFO0COUNT || a.offset == FIFO1COUNT)) {
        seen.set(SEEN_PENDING + 4 * (a.offset == FIFO1COUNT), a.value);
        return;
    }
    if (!a.write && (a.offset == FIFO0DATA || a.offset == FIFO1DATA)) {
        const std::uint32_t pending_key = SEEN_PENDING + 4 * (a.offset == FIFO1DATA);
        std::uint32_t pending = 0;
        seen.get(pending_key, &pending);
        if (pending == 0)
            return;  // a read of an empty FIFO
        seen.set(pending_key, pending - 1);
        const std::uint32_t key = SEEN_READS + 4 * ((a.value >> 16) & 0xF);
        std::uint32_t n = 0;
        seen.get(key, &n);
        seen.set(key, n + 1);
        return;
    }
    if (a.offset != CTRL || !a.write)
        return;
    std::uint32_t before = 0, enable = 0;
    seen.get(BASE + CTRL, &before);
    seen.get(BASE + STEPENABLE, &enable);
    seen.set(BASE + CTRL, a.value);
    if ((a.value & CTRL_ENABLE) && !(before & CTRL_ENABLE)) {
        for (unsigned tag = 0; tag < 16; ++tag)
            seen.set(SEEN_READS + 4 * tag, 0);
        out.push_back("ADC_TSC converter on: " + inputs_of(enable));
    } else if (!(a.value & CTRL_ENABLE) && (before & CTRL_ENABLE)) {
        std::string line;
        for (unsigned tag = 0; tag < 16; ++tag) {
            std::uint32_t n = 0;
            seen.get(SEEN_READS + 4 * tag, &n);
            if (n == 0)
                continue;
            const unsigned ain = (*reg(STEPCONFIG1 + 8 * tag) >> SEL_INP_SHIFT) & 0xF;
            line += (line.empty() ? " AIN" : ", AIN") + std::to_string(ain) + " x" + std::to_string(n);
        }
        out.push_back("ADC_TSC converter off; samples read from the FIFOs:" + (line.empty() ? " none" : line));
    }
}

// What the converter delivered: the samples it stored per input and those a
// full FIFO dropped. Nothing while it has converted nothing.
void outputs(unsigned, std::vector<std::string> &out)
{
    std::string line;
    for (unsigned ain = 0; ain < INPUTS; ++ain)
        if (g_adc.stored[ain] != 0)
            line += (line.empty() ? " AIN" : ", AIN") + std::to_string(ain) + " x" + std::to_string(g_adc.stored[ain]);
    const Fifo *f = g_adc.fifo;
    if (line.empty() && f[0].overruns == 0 && f[1].overruns == 0)
        return;
    out.push_back("ADC_TSC samples stored in the FIFOs:" + (line.empty() ? std::string(" none") : line));
    char fifo[160];
    std::snprintf(fifo, sizeof fifo, "ADC_TSC FIFO overruns: FIFO0 %llu, FIFO1 %llu; words left: FIFO0 %u, FIFO1 %u",
                  static_cast<unsigned long long>(f[0].overruns), static_cast<unsigned long long>(f[1].overruns),
                  f[0].count, f[1].count);
    out.emplace_back(fifo);
}

void recent_of(unsigned ain, std::uint64_t *taken, std::uint16_t *recent, unsigned n)
{
    *taken = g_adc.stored[ain];
    for (unsigned k = 0; k < n && k < RECENT; ++k)
        recent[k] = g_adc.recent[ain][k];
}

void reserve_levels()
{
    for (Input &in : g_adc.input)
        in.samples.reserve(1);
}

void hold_level(unsigned ain, std::uint16_t value)
{
    if (ain >= INPUTS)
        return;
    Input &in = g_adc.input[ain];
    in.samples.clear();
    in.samples.push_back(value & 0xFFF);
    in.sampled = 0;
}

std::uint16_t input_code(unsigned channel)
{
    if (channel >= INPUTS)
        return 0;
    const Input &in = g_adc.input[channel];
    return in.samples.empty() ? 0 : in.samples[in.sampled % in.samples.size()];
}

void swap_input(unsigned channel, std::vector<std::uint16_t> &samples)
{
    if (channel >= INPUTS)
        return;
    g_adc.input[channel].samples.swap(samples);
    g_adc.input[channel].sampled = 0;
}

// Full scale: 1.8 V reads 4095.
const AnalogInputs kAnalog = {INPUTS, 1.8, input_code, swap_input, hold_level, reserve_levels, recent_of};

}  // namespace

extern const Model adc_tsc_model = {
    kBlocks, 1, kRegs, sizeof kRegs / sizeof kRegs[0], true,
    kClocks, "the module clock", "no such ADC_TSC register",
    start, access, activity, outputs,
    nullptr, nullptr, 0, nullptr, &kAnalog,
};

}  // namespace detail

void set_ain(unsigned channel, std::uint16_t value)
{
    set_ain(channel, std::vector<std::uint16_t>{value});
}

void set_ain(unsigned channel, const std::vector<std::uint16_t> &waveform)
{
    if (channel >= detail::INPUTS)
        return;
    detail::ensure_board();
    detail::BoardLock lock;
    detail::Input &in = detail::g_adc.input[channel];
    in.samples.clear();
    for (std::uint16_t s : waveform)
        in.samples.push_back(s & 0xFFF);
    in.sampled = 0;
}

std::vector<std::uint16_t> sine_wave(unsigned period, double amplitude, double offset)
{
    std::vector<std::uint16_t> out;
    for (unsigned k = 0; k < period; ++k) {
        const long v = std::lround(offset + amplitude * std::sin(2 * M_PI * k / period));
        out.push_back(static_cast<std::uint16_t>(v < 0 ? 0 : v > 4095 ? 4095 : v));
    }
    return out;
}

void clear_adc_fifos()
{
    detail::ensure_board();
    detail::BoardLock lock;
    for (unsigned f = 0; f < 2; ++f) {
        detail::g_adc.fifo[f].head = 0;
        detail::g_adc.fifo[f].count = 0;
        detail::g_adc.fifo[f].overran = false;
        detail::publish(f);
    }
}

AdcCounts adc_counts()
{
    detail::ensure_board();
    detail::BoardLock lock;
    AdcCounts c{};
    for (unsigned ain = 0; ain < detail::INPUTS; ++ain)
        c.stored[ain] = detail::g_adc.stored[ain];
    c.overruns[0] = detail::g_adc.fifo[0].overruns;
    c.overruns[1] = detail::g_adc.fifo[1].overruns;
    c.words[0] = detail::g_adc.fifo[0].count;
    c.words[1] = detail::g_adc.fifo[1].count;
    return c;
}

}  // namespace larkspur_sim
