// The ADC sampler: AIN0 to AIN6 through the ADC/touch-screen controller's
// steps 1-7 and its two FIFOs, into caller-owned buffers, polling in the
// calling thread or from a SIGALRM handler every 100 us.
#include "Daroderu.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "adctsc_checked.h"
#include "am335x_adc_tsc.h"
#include "am335x_cm.h"
#include "board_lock.h"
#include "board_state.h"
#include "module_clock.h"
#include "reg.h"

using namespace am335x;
using namespace am335x::adc_tsc;
using board::modify32;
using board::read32;
using board::write32;

extern "C" {
volatile uint32_t *adctsc_ptr;
struct ADCTSC_sampler ADCTSC;
}

namespace {

constexpr unsigned LAST_CHANNEL = 6;
constexpr unsigned SAMPLE_DELAY_MAX = 255;
constexpr unsigned AVERAGING_MAX = 4;     // 16 samples
// STEPCONFIG MODE: 0 software one-shot, 1 software continuous; 2 and 3
// wait for a hardware event (pen touch or the event that the control
// module's ADC_EVT_CAPT selects), which the library does not configure and
// user space cannot: such a step might never convert, and a run waiting
// for it would never end, so they are refused.
constexpr int MODE_SW_ONESHOT = 0;
constexpr int MODE_LAST_SOFTWARE = 1;
constexpr unsigned CLOCK_DIVIDER_MAX = 65535;
constexpr int WORK_POLLING = 1;
constexpr int WORK_TIMER = 2;
constexpr suseconds_t POLL_PAUSE_US = 40;
constexpr suseconds_t TIMER_PERIOD_US = 100;

// The window, once its mapping succeeded; null means no register may be
// touched (adctsc_ptr may hold MAP_FAILED).
volatile uint32_t *adc_window;

// Held by the SIGALRM handler while it drains, and taken by a timer run
// before it resets the channel records: in a JVM the process-directed signal
// runs the handler on any thread, so two expiries may overlap, and one may
// still be draining on another thread when the timer is disarmed.
std::atomic<int> drain_busy{0};

// Set by the handler when it clears the last running channel; the timer run
// waits on it (a futex), so it returns as soon as the run is over.
std::atomic<int> run_over{0};

// A timer run arms ITIMER_REAL for one expiry at a time, and the handler
// arms the next one after each drain that leaves channels wanting samples:
// so at most one expiry of the run exists at any moment, and the run ends
// in the handler of its last one, with none left to come. The counts say
// whether that held: every expiry armed either fired and reached the
// handler, or was disarmed before it fired.
std::atomic<int> timer_run_active{0};
std::atomic<unsigned> expiries_armed{0};
std::atomic<unsigned> handler_entries{0};
const struct itimerval kOneExpiry = {{0, 0}, {0, TIMER_PERIOD_US}};

// Set while SIGALRM holds the run's handler in place of the default
// disposition, because an expiry could not be accounted for: the next run
// restores the default once it can.
bool handler_kept_for_default;

// Bit n: channel n's step is one-shot. It converts once per run, so the
// channel leaves the run with its first sample.
uint8_t one_shot_channels;

int *futex_word(std::atomic<int> &word)
{
    return reinterpret_cast<int *>(&word);
}

void complain(const char *text)
{
    std::fputs(text, stderr);
}

// The channels of the run that want samples at its start: those in the
// channel mask with room below both the limit and their capacity.
unsigned wanting_channels(uint32_t limit)
{
    unsigned wanted = 0;
    for (unsigned channel = 0; channel <= LAST_CHANNEL; ++channel) {
        const ADCTSC_channel &ch = ADCTSC.channel[channel];
        if ((ADCTSC.channel_mask & (1u << channel)) && ch.count < limit && ch.count < ch.capacity)
            wanted |= 1u << channel;
    }
    return wanted;
}

// Pops up to n words from a FIFO's data register into the channel records,
// and stops as soon as no channel wants more: the words converted after the
// last one the run needs stay in the FIFO (it keeps its words while the
// converter is off), tagged, and the next run stores them first. A word is
// stored when its channel is in `wanted`; the channel leaves `wanted` with
// the sample that fills it to the limit or its capacity, or with its one
// sample when its step is one-shot. Other words (a channel outside the run
// or already full, tags 7-15) are dropped. Returns the new `wanted`.
inline unsigned drain(volatile uint32_t *data, int32_t n, uint32_t limit, unsigned wanted)
{
    ADCTSC_channel *const channels = ADCTSC.channel;
    const unsigned one_shot = one_shot_channels;
    for (; n > 0 && wanted != 0; --n) {
        const uint32_t word = *data;
        const unsigned tag = (word & FIFODATA_ADCCHNLID_MASK) >> FIFODATA_ADCCHNLID_SHIFT;
        const unsigned bit = 1u << tag;
        if (!(wanted & bit))
            continue;
        ADCTSC_channel &ch = channels[tag];
        const uint32_t count = ch.count + 1;
        *ch.write_position++ = word & FIFODATA_ADCDATA_MASK;
        ch.count = count;
        if (count >= limit || count >= ch.capacity || (one_shot & bit))
            wanted &= ~bit;
    }
    return wanted;
}

// The channels whose steps feed a FIFO: even ones FIFO0, odd ones FIFO1.
inline unsigned fed_channels(const ADCTSC_fifo *fifo)
{
    return fifo == &ADCTSC.fifo[0] ? 0x55u : 0x2Au;
}

// A FIFO that overran (a word found it full) stores nothing more until the
// converter is switched off and on again, though it keeps the words it
// holds: a run waiting for more would wait for ever. Asked only after a
// drain that left channels wanting samples, when the count read found the
// FIFO full, or empty while it feeds a channel that wants samples (an
// overrun during a drain leaves it short of full): a run that does not
// overrun reads nothing more, and one that ends on the words it has does
// not restart. On an overrun the converter is
// restarted the way the kernel's driver recovers: enable bit cleared, the
// FIFO's threshold, overrun and underflow flags cleared, the step in
// progress left to finish (at most 100 reads of ADCSTAT), enable bit set.
// A one-shot step disabled itself once it converted; a wanted one whose
// word was dropped converts again.
inline void restart_if_overrun(const ADCTSC_fifo *fifo, unsigned wanted)
{
    const unsigned shift = fifo == &ADCTSC.fifo[0] ? 0 : IRQ_FIFO1_SHIFT;
    if (!(read32(adc_window, IRQSTATUS_RAW) & (IRQ_FIFO0_OVERRUN << shift)))
        return;
    modify32(adc_window, CTRL, CTRL_ENABLE, 0);
    write32(adc_window, IRQSTATUS, (IRQ_FIFO0_THRESHOLD | IRQ_FIFO0_OVERRUN | IRQ_FIFO0_UNDERFLOW) << shift);
    for (int i = 0; i < 100 && read32(adc_window, ADCSTAT) != ADCSTAT_IDLE; ++i) {
    }
    const unsigned one_shot = wanted & one_shot_channels;
    if (one_shot != 0) {
        uint32_t steps = 0;
        for (unsigned channel = 0; channel <= LAST_CHANNEL; ++channel)
            if (one_shot & (1u << channel))
                steps |= STEPENABLE_STEP(channel);
        modify32(adc_window, STEPENABLE, 0, steps);
    }
    modify32(adc_window, CTRL, 0, CTRL_ENABLE);
}

// Restarts the converter when a count read of n words may mean that the
// FIFO overran; `wanted` as the drain of those words left it.
inline void check_overrun(const ADCTSC_fifo *fifo, int32_t n, unsigned wanted)
{
    if (n <= 0 ? (wanted & fed_channels(fifo)) != 0 : n >= static_cast<int32_t>(FIFO_DEPTH))
        restart_if_overrun(fifo, wanted);
}

void polling_run(uint32_t limit)
{
    unsigned wanted = wanting_channels(limit);
    ADCTSC_fifo *fifo = &ADCTSC.fifo[0];
    while (wanted != 0) {
        const int32_t n = static_cast<int32_t>(*fifo->count_register);
        if (n <= 0) {
            check_overrun(fifo, n, wanted);
            fifo = fifo->next;
            continue;
        }
        wanted = drain(fifo->data_register, n, limit, wanted);
        if (wanted == 0)
            break;
        check_overrun(fifo, n, wanted);
        struct timeval pause = {0, POLL_PAUSE_US};
        select(0, nullptr, nullptr, nullptr, &pause);
        fifo = fifo->next;
    }
}

// Waits until no handler is draining. A handler that starts later finds the
// running mask empty and touches nothing.
void wait_for_handlers()
{
    while (drain_busy.exchange(1, std::memory_order_acquire) != 0)
        sched_yield();
    drain_busy.store(0, std::memory_order_release);
}

// Ends a run from the handler: the waiting thread goes on.
void end_run_from_handler()
{
    run_over.store(1);
    syscall(SYS_futex, futex_word(run_over), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// False when the timer could not be armed.
bool timer_run(uint32_t limit)
{
    // The handler reads the limit once it sees a running channel.
    ADCTSC.sample_limit = limit;
    run_over.store(0);
    expiries_armed.store(0);
    handler_entries.store(0);
    ADCTSC.running_mask = static_cast<uint8_t>(wanting_channels(limit));

    struct sigaction handler = {}, previous = {};
    handler.sa_handler = _ADCTSC_work;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);  // the simulated board's faults stay deliverable
    sigaction(SIGALRM, &handler, &previous);
    const bool had_default =
        !(previous.sa_flags & SA_SIGINFO) &&
        (previous.sa_handler == SIG_DFL || (handler_kept_for_default && previous.sa_handler == _ADCTSC_work));

    timer_run_active.store(1);
    expiries_armed.fetch_add(1);
    if (setitimer(ITIMER_REAL, &kOneExpiry, nullptr) != 0) {
        // No handler will run for this run; a stray SIGALRM must not find
        // the channels running.
        timer_run_active.store(0);
        ADCTSC.running_mask = 0;
        handler_kept_for_default = had_default;
        std::puts("setitimer error");
        std::fflush(stdout);
        return false;
    }
    // Returns at once when the handler has set run_over already, and early
    // when a SIGALRM lands on this thread: the mask is tested anew each time.
    while (ADCTSC.running_mask != 0)
        syscall(SYS_futex, futex_word(run_over), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    timer_run_active.store(0);

    // Nothing is armed when the last expiry's handler ended the run; a run
    // with no channel wanting samples disarms its first expiry here.
    const struct itimerval off = {};
    struct itimerval left = {};
    setitimer(ITIMER_REAL, &off, &left);
    const bool disarmed_in_time = left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0;
    const unsigned fired = expiries_armed.load() - (disarmed_in_time ? 1u : 0u);
    // An expiry that fired reaches the handler soon (it is pending, or on
    // its way to a thread: inside an emulator such as qemu-arm even after
    // the kernel shows it pending no more).
    for (int i = 0; i < 10000 && handler_entries.load() < fired; ++i)
        sched_yield();
    wait_for_handlers();
    // Every expiry of the run has reached the handler and none can come:
    // SIGALRM goes back to what the program had. Where that was the default
    // and an entry is missing (or a SIGALRM from elsewhere came in), the
    // run's handler stays, doing nothing outside a run, so that no late
    // expiry ends the process; the next run tries again.
    const bool quiet = handler_entries.load() == fired;
    if (had_default && !quiet) {
        handler_kept_for_default = true;
    } else {
        handler_kept_for_default = false;
        if (had_default) {
            struct sigaction default_disposition = {};
            default_disposition.sa_handler = SIG_DFL;
            sigemptyset(&default_disposition.sa_mask);
            sigaction(SIGALRM, &default_disposition, nullptr);
        } else {
            sigaction(SIGALRM, &previous, nullptr);
        }
    }
    return true;
}

bool valid_channel_arguments(unsigned channel, int mode, unsigned open_delay, unsigned sample_delay,
                             unsigned averaging)
{
    return averaging <= AVERAGING_MAX && channel <= LAST_CHANNEL && open_delay <= STEPDELAY_OPENDELAY_MASK &&
           sample_delay - 1u < SAMPLE_DELAY_MAX && static_cast<unsigned>(mode) <= MODE_LAST_SOFTWARE;
}

}  // namespace

// ---------------------------------------------------------------------------

int TARNA_ADCTSC_Init(void)
{
    const char *refusal = nullptr;
    {
        // Mapping and the clock switch: under the board lock, so iolib_free
        // cannot close the descriptor in between.
        board::ConfigLock lock;
        // The descriptor must still be open: after iolib_free its number may
        // belong to another file of the process.
        if (memh == 0 || !board::mem_descriptor_open || board::cm_wkup_window == nullptr) {
            refusal = "TARNA_ADCTSC_Init : memory not mapped?\n";
        } else if (adc_window == nullptr) {
            void *p = mmap(nullptr, WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memh, ADC_TSC_BASE);
            adctsc_ptr = static_cast<volatile uint32_t *>(p);
            if (p == MAP_FAILED)
                refusal = "TARNA_ADCTSC_Init: ADCTSC mmap failure!\n";
            else
                adc_window = adctsc_ptr;
        }
        if (refusal == nullptr) {
            write32(board::cm_wkup_window, cm::CM_WKUP_ADC_TSC_CLKCTRL, cm::CLKCTRL_MODULEMODE_ENABLE);
            if (!board::wait_module_ready(board::reg32(board::cm_wkup_window, cm::CM_WKUP_ADC_TSC_CLKCTRL))) {
                write32(board::cm_wkup_window, cm::CM_WKUP_ADC_TSC_CLKCTRL, 0);  // off again, as the kernel does
                refusal = "TARNA_ADCTSC_Init: ADC_TSC module clock not functional!\n";
            }
        }
    }
    if (refusal != nullptr) {
        complain(refusal);
        return 0;
    }
    modify32(adc_window, CTRL, CTRL_ENABLE, 0);
    TARNA_ADCTSC_module_ctrl(WORK_POLLING, 1);
    modify32(adc_window, ADCRANGE, 0, ADCRANGE_HIGH_RANGE_DATA);

    ADCTSC_fifo *fifo = ADCTSC.fifo;
    fifo[0] = {board::reg32(adc_window, FIFO0COUNT), board::reg32(adc_window, FIFO0DATA), &fifo[1]};
    fifo[1] = {board::reg32(adc_window, FIFO1COUNT), board::reg32(adc_window, FIFO1DATA), &fifo[0]};
    ADCTSC.channel_mask = 0;
    ADCTSC.work_type = WORK_POLLING;
    return 1;
}

void TARNA_ADCTSC_module_ctrl(unsigned int work_type, unsigned int clock_divider)
{
    if (clock_divider - 1u > CLOCK_DIVIDER_MAX - 1u)
        std::fprintf(stderr, "TARNA_ADCTSC_module_ctrl : Clock Divider value error [%d]\n",
                     static_cast<int>(clock_divider));
    else if (adc_window != nullptr)
        write32(adc_window, ADC_CLKDIV, clock_divider - 1u);

    if (work_type != WORK_POLLING && work_type != WORK_TIMER) {
        complain("TARNA_ADCTSC_module_ctrl : Work Type setting error\n");
        return;
    }
    if (adc_window != nullptr)
        ADCTSC.work_type = static_cast<int>(work_type);
}

int TARNA_ADCTSC_channel_ctrl(unsigned int channel, int mode, unsigned int open_delay, unsigned int sample_delay,
                              unsigned int averaging, uint32_t *buffer, unsigned int capacity)
{
    return board::adctsc_channel_ctrl(channel, mode, open_delay, sample_delay, averaging, buffer, capacity,
                                      UINT32_MAX);
}

int board::adctsc_channel_ctrl(unsigned channel, int mode, unsigned open_delay, unsigned sample_delay,
                               unsigned averaging, uint32_t *buffer, unsigned capacity, uint32_t buffer_words)
{
    if (!valid_channel_arguments(channel, mode, open_delay, sample_delay, averaging) || capacity > buffer_words ||
        adc_window == nullptr) {
        complain("TARNA_ADCTSC_channel_ctrl : argument error\n");
        return 0;
    }
    ADCTSC_channel &ch = ADCTSC.channel[channel];
    const unsigned bit = 1u << channel;
    if (buffer != nullptr && capacity != 0) {
        ch.buffer = buffer;
        ch.capacity = capacity;
        ch.write_position = buffer;
        ch.count = 0;
        ADCTSC.channel_mask = static_cast<uint8_t>(ADCTSC.channel_mask | bit);
    } else {
        ADCTSC.channel_mask = static_cast<uint8_t>(ADCTSC.channel_mask & ~bit);
    }
    if (mode == MODE_SW_ONESHOT)
        one_shot_channels = static_cast<uint8_t>(one_shot_channels | bit);
    else
        one_shot_channels = static_cast<uint8_t>(one_shot_channels & ~bit);
    TARNA_ADCTSC_channel_status(channel, 0);

    modify32(adc_window, CTRL, 0, CTRL_STEPCONFIG_WRITEPROTECT_N);
    modify32(adc_window, STEPCONFIG(channel), STEPCONFIG_LOW_FIELDS,
             static_cast<uint32_t>(mode) | averaging << STEPCONFIG_AVERAGING_SHIFT |
                 channel << STEPCONFIG_SEL_INP_SHIFT | (channel & 1u) << STEPCONFIG_FIFO_SELECT_SHIFT);
    write32(adc_window, STEPDELAY(channel), open_delay | (sample_delay - 1u) << STEPDELAY_SAMPLEDELAY_SHIFT);
    modify32(adc_window, CTRL, CTRL_STEPCONFIG_WRITEPROTECT_N, 0);
    return 1;
}

void TARNA_ADCTSC_channel_status(unsigned int channel, int enable)
{
    if (channel > LAST_CHANNEL) {
        std::fprintf(stderr, "TARNA_ADCTSC_Channel_status : Channel ID error [%d]\n", static_cast<int>(channel));
        return;
    }
    if (adc_window == nullptr)
        return;
    ADCTSC_channel &ch = ADCTSC.channel[channel];
    if (enable != 0) {
        ch.enabled = 1;
        modify32(adc_window, STEPENABLE, 0, STEPENABLE_STEP(channel));
    } else {
        ch.enabled = 0;
        modify32(adc_window, STEPENABLE, STEPENABLE_STEP(channel), 0);
    }
    ch.write_position = ch.buffer;
    ch.count = 0;
}

int TARNA_ADCTSC_work(unsigned int limit)
{
    if (adc_window == nullptr)
        return 0;
    for (unsigned channel = 0; channel <= LAST_CHANNEL; ++channel) {
        if (ADCTSC.channel_mask & (1u << channel)) {
            ADCTSC.channel[channel].write_position = ADCTSC.channel[channel].buffer;
            TARNA_ADCTSC_channel_status(channel, 1);
        }
    }
    modify32(adc_window, CTRL, 0, CTRL_ENABLE | CTRL_STEP_ID_TAG);

    if (ADCTSC.work_type & WORK_TIMER) {
        if (!timer_run(limit))
            return 0;  // steps, converter and handler left as they are
    } else if (ADCTSC.channel_mask != 0) {
        polling_run(limit);
    }

    for (unsigned channel = 0; channel <= LAST_CHANNEL; ++channel)
        if (ADCTSC.channel_mask & (1u << channel))
            TARNA_ADCTSC_channel_status(channel, 0);
    modify32(adc_window, CTRL, CTRL_ENABLE | CTRL_STEP_ID_TAG, 0);
    return 0;
}

void _ADCTSC_work(int)
{
    const int saved_errno = errno;  // the interrupted code's
    handler_entries.fetch_add(1);
    if (drain_busy.exchange(1, std::memory_order_acquire) != 0) {
        errno = saved_errno;
        return;  // another expiry is draining on another thread
    }
    unsigned wanted = ADCTSC.running_mask;
    bool arm_next = false;
    if (wanted != 0) {
        const uint32_t limit = ADCTSC.sample_limit;
        ADCTSC_fifo *fifo = &ADCTSC.fifo[0];
        for (int i = 0; i < 2 && wanted != 0; ++i, fifo = fifo->next) {
            const int32_t n = static_cast<int32_t>(*fifo->count_register);
            if (n > 0)
                wanted = drain(fifo->data_register, n, limit, wanted);
            if (wanted != 0)
                check_overrun(fifo, n, wanted);
        }
        ADCTSC.running_mask = static_cast<uint8_t>(wanted);
        if (wanted == 0)
            end_run_from_handler();
        else
            arm_next = timer_run_active.load() != 0;
    }
    drain_busy.store(0, std::memory_order_release);
    // The next expiry, 100 us on; armed after the drain is released, so its
    // handler never finds this one still draining.
    if (arm_next) {
        expiries_armed.fetch_add(1);
        if (setitimer(ITIMER_REAL, &kOneExpiry, nullptr) != 0) {
            // Cannot happen with these values; the run must end all the same.
            expiries_armed.fetch_sub(1);
            ADCTSC.running_mask = 0;
            end_run_from_handler();
        }
    }
    errno = saved_errno;
}
