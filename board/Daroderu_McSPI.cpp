// The McSPI controllers McSPI0 and McSPI1: windows, module clocks after a pad
// check, reset, channel configuration and polled single-word transfers.
#include "Daroderu.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>

#include "am335x_cm.h"
#include "am335x_mcspi.h"
#include "board_lock.h"
#include "board_state.h"
#include "module_clock.h"
#include "reg.h"

using namespace am335x;
using namespace am335x::mcspi;
using board::read32;
using board::write32;

extern "C" __attribute__((visibility("hidden"))) const uint32_t larkspur_McSPI_AddressOffset[MODULES] = {
    MCSPI0_BASE, MCSPI1_BASE};
extern "C" const uint32_t McSPI_AddressOffset[MODULES] __attribute__((alias("larkspur_McSPI_AddressOffset")));

extern "C" {
volatile uint32_t *mcspi_ptr[MODULES];
McSPI_ModuleRecord McSPI_Module[MODULES];
}

namespace {

constexpr uint32_t kClkCtrl[MODULES] = {cm::CM_PER_SPI0_CLKCTRL, cm::CM_PER_SPI1_CLKCTRL};
// MODULEMODE = 2 (enabled); the read-only IDLEST bits 17:16 are written as ones.
constexpr uint32_t CLKCTRL_SPI_ENABLE = 0x30002;
constexpr uint32_t CLKCTRL_SPI_DISABLE = 0;
constexpr uint32_t SYSCONFIG_RESET = SYSCONFIG_SOFTRESET | SYSCONFIG_SIDLEMODE_SMART;  // 0x12

// Bits of a channel record's direction word.
constexpr uint32_t MCSPI_DIRECTION_TX = 1u << 0;  // sends tx_word
constexpr uint32_t MCSPI_DIRECTION_RX = 1u << 1;  // stores the received word

// A status poll gives up after this long: a reset completes in microseconds,
// and the slowest master word (32 bits at 48 MHz / 2^15, about 1.5 kHz) takes
// about 22 ms. A slave channel waits this long for its master.
constexpr long POLL_LIMIT_NS = 1000000000L;

// The library's own record of what it may touch: a controller's window only
// once its mapping succeeded, its registers only while the library itself
// switched its clock on, and the transfer mode each channel's CHxCONF holds.
volatile uint32_t *window[MODULES];
bool clock_on[MODULES];
uint32_t transfer_mode[MODULES][CHANNELS];

inline bool valid_module(int module)
{
    return static_cast<unsigned>(module) < MODULES;
}

inline bool valid_channel(int channel)
{
    return static_cast<unsigned>(channel) < CHANNELS;
}

// Window of a module whose registers may be accessed now, or null.
volatile uint32_t *clocked_window(int module)
{
    if (!valid_module(module) || !clock_on[module] || McSPI_Module[module].clock_enabled == 0)
        return nullptr;
    return window[module];
}

long elapsed_ns(const timespec &since)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000000000L + (now.tv_nsec - since.tv_nsec);
}

// Reads a status register, yielding the processor after every read that
// finds none of `bits` set, until one is. False when the time bound passed
// first; `value` holds the last value read.
bool poll(volatile uint32_t *base, uint32_t offset, uint32_t bits, uint32_t &value)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned reads = 1;; ++reads) {
        value = read32(base, offset);
        if (value & bits)
            return true;
        sched_yield();
        if (reads % 64 == 0 && elapsed_ns(start) > POLL_LIMIT_NS)
            return false;
    }
}

// Header pins of a controller, checked for their SPI mux mode: within a
// group the checks run in order until one passes.
struct PadCheck {
    int pin;        // on P9
    uint32_t word;  // MUXMODE only: required mode << 8 | 0x07
};

constexpr PadCheck kMcspi0Cs[] = {{17, 0x007}};                                            // spi0_cs0
constexpr PadCheck kMcspi0Lines[] = {{18, 0x007}, {21, 0x007}, {22, 0x007}};               // spi0_d1, d0, sclk
constexpr PadCheck kMcspi1Cs[] = {{19, 0x407}, {20, 0x407}, {28, 0x307}, {42, 0x207}};     // spi1_cs1, cs0, cs0, cs1
constexpr PadCheck kMcspi1Lines[] = {{29, 0x307}, {30, 0x307}, {31, 0x307}, {42, 0x407}};  // spi1_d0, d1, sclk, sclk

template <std::size_t N>
bool any_pad(const PadCheck (&group)[N])
{
    for (const PadCheck &c : group)
        if (TARNA_sys_pinmux_check(9, c.pin, c.word))
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows and module clocks

int TARNA_McSPI_Init(void)
{
    if (memh == 0)
        return 0;
    int failed = -1;
    {
        // Mapping runs under the board lock, so iolib_free cannot close the
        // descriptor in between.
        board::ConfigLock lock;
        for (unsigned module = 0; module < MODULES && failed < 0; ++module) {
            if (window[module] != nullptr)
                continue;  // mapped by an earlier call: kept, not mapped twice
            // Only through the descriptor iolib_init opened and still holds:
            // after iolib_free its number may belong to another file by now.
            void *p = board::mem_descriptor_open
                          ? mmap(nullptr, WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memh,
                                 static_cast<off_t>(larkspur_McSPI_AddressOffset[module]))
                          : MAP_FAILED;
            mcspi_ptr[module] = static_cast<volatile uint32_t *>(p);
            if (p == MAP_FAILED)
                failed = static_cast<int>(module);
            else
                window[module] = mcspi_ptr[module];
        }
    }
    if (failed >= 0) {
        std::printf("TARNA_McSPI_Init: McSPI %d mmap failure!\n", failed);
        std::fflush(stdout);
        return 0;
    }
    return 1;
}

int TARNA_McSPI_EP_check(int module)
{
    if (module == 1) {
        const bool cs = any_pad(kMcspi1Cs);
        const bool lines = any_pad(kMcspi1Lines);  // checked even when no chip select is muxed
        return cs && lines;
    }
    const bool cs = any_pad(kMcspi0Cs);
    const bool lines = any_pad(kMcspi0Lines);
    return cs && lines;
}

int TARNA_McSPI_CLK_set(unsigned int module, int enable)
{
    if (module >= MODULES) {
        std::printf("TARNA_McSPI_CLK_set: Unknow McSPI module ID : %d\n", static_cast<int>(module));
        std::fflush(stdout);
        return 0;
    }
    // A pad check that passes has read the control module, which iolib_init
    // maps after CM_PER: the clock module is there too.
    if (!TARNA_McSPI_EP_check(static_cast<int>(module)) || board::cm_per_window == nullptr) {
        std::printf("TARNA_McSPI_CLK_set: No effect pin mux Detected of SPI-%d ,Please use DOVIZIR toolkit to check "
                    "Pin mux mode\n",
                    static_cast<int>(module));
        std::fflush(stdout);
        return 0;
    }
    const bool on = enable != 0;
    board::ConfigLock lock;  // the clock module is shared with every other block
    write32(board::cm_per_window, kClkCtrl[module], on ? CLKCTRL_SPI_ENABLE : CLKCTRL_SPI_DISABLE);
    if (on && !board::wait_module_ready(board::reg32(board::cm_per_window, kClkCtrl[module]))) {
        // As the kernel does when a module does not wake: its clock off again.
        write32(board::cm_per_window, kClkCtrl[module], CLKCTRL_SPI_DISABLE);
        clock_on[module] = false;
        McSPI_Module[module].clock_enabled = 0;
        std::printf("TARNA_McSPI_CLK_set: SPI-%d module clock not functional!\n", static_cast<int>(module));
        std::fflush(stdout);
        return 0;
    }
    clock_on[module] = on;
    McSPI_Module[module].clock_enabled = on ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Reset and configuration

void TARNA_McSPI_Reset(int module)
{
    if (!valid_module(module)) {
        std::printf("TARNA_McSPI_Reset: Unknow McSPI module ID : %d\n", module);
        std::fflush(stdout);
        return;
    }
    volatile uint32_t *base = clocked_window(module);
    if (base == nullptr) {
        std::printf(window[module] == nullptr ? "TARNA_McSPI_Reset: McSPI %d not mapped!\n"
                                              : "TARNA_McSPI_Reset: McSPI %d CM_PER Clock Gating!\n",
                    module);
        std::fflush(stdout);
        return;
    }
    write32(base, MCSPI_SYSCONFIG, SYSCONFIG_RESET);
    // The reset returns every CHxCONF to its reset value: transmit and receive.
    transfer_mode[module][0] = transfer_mode[module][1] = TRM_TRANSMIT_RECEIVE;
    uint32_t status = 0;
    if (!poll(base, MCSPI_SYSSTATUS, SYSSTATUS_RESETDONE, status)) {
        std::printf("TARNA_McSPI_Reset: McSPI %d reset time-out!\n", module);
        std::fflush(stdout);
        return;
    }
    std::puts("Reset Finish");
    std::fflush(stdout);
}

int TARNA_McSPI_Setting(int module, int channel, int master_slave, int transfer_mode_arg, int clock_divider,
                        int spi_mode, int cs_polarity, int data_lines, int word_length)
{
    volatile uint32_t *base = valid_channel(channel) ? clocked_window(module) : nullptr;
    if (base == nullptr)
        return 0;
    // The arguments are placed unmasked: each must fit its field.
    const uint32_t conf = static_cast<uint32_t>(spi_mode) << CHCONF_PHA_POL_SHIFT |
                          static_cast<uint32_t>(clock_divider) << CHCONF_CLKD_SHIFT |
                          static_cast<uint32_t>(cs_polarity) << CHCONF_EPOL_SHIFT |
                          (static_cast<uint32_t>(word_length) - 1u) << CHCONF_WL_SHIFT |
                          static_cast<uint32_t>(transfer_mode_arg) << CHCONF_TRM_SHIFT |
                          static_cast<uint32_t>(data_lines) << CHCONF_DPE_IS_SHIFT;
    write32(base, channel_reg(MCSPI_CH0CTRL, channel), 0);
    write32(base, MCSPI_MODULCTRL, static_cast<uint32_t>(master_slave) << MODULCTRL_MS_SHIFT);
    write32(base, channel_reg(MCSPI_CH0CONF, channel), conf);
    transfer_mode[module][channel] = (conf & CHCONF_TRM_MASK) >> CHCONF_TRM_SHIFT;

    McSPI_ChannelRecord &rec = McSPI_Module[module].channel[channel];
    if (transfer_mode_arg == static_cast<int>(TRM_TRANSMIT_ONLY)) {
        rec.direction |= MCSPI_DIRECTION_TX;
        rec.tx_word = 0;
    } else if (transfer_mode_arg == static_cast<int>(TRM_RECEIVE_ONLY)) {
        rec.direction |= MCSPI_DIRECTION_RX;
    } else {
        rec.direction |= MCSPI_DIRECTION_RX | MCSPI_DIRECTION_TX;
        rec.tx_word = 0;
    }
    rec.active |= 1u;
    return 1;
}

// ---------------------------------------------------------------------------
// Transfers

void TARNA_McSPI_Tx(int module, int channel, int word)
{
    if (valid_module(module) && valid_channel(channel))
        McSPI_Module[module].channel[channel].tx_word = static_cast<uint32_t>(word);
}

int TARNA_McSPI_Rx(int module, int channel)
{
    if (valid_module(module) && valid_channel(channel))
        return static_cast<int>(McSPI_Module[module].channel[channel].rx_word);
    return 0;
}

int TARNA_McSPI_work(int module)
{
    if (!valid_module(module)) {
        std::printf("TARNA_McSPI_work: Unknow McSPI module ID : %d\n", module);
        std::fflush(stdout);
        return 0;
    }
    volatile uint32_t *base = clocked_window(module);
    if (base == nullptr) {
        std::printf(clock_on[module] && McSPI_Module[module].clock_enabled != 0
                        ? "TARNA_McSPI_work: McSPI %d not mapped!\n"
                        : "TARNA_McSPI_work: McSPI %d CM_PER Clock Gating!\n",
                    module);
        std::fflush(stdout);
        return 0;
    }
    for (unsigned channel = 0; channel < CHANNELS; ++channel) {
        McSPI_ChannelRecord &rec = McSPI_Module[module].channel[channel];
        if (!(rec.active & 1u))
            continue;
        const uint32_t ctrl = channel_reg(MCSPI_CH0CTRL, channel);
        const uint32_t stat = channel_reg(MCSPI_CH0STAT, channel);
        // The controller loads RXx (and sets RXS) only in the modes that
        // receive; the direction bits may still carry a receive bit from an
        // earlier configuration of the channel.
        const bool receives = transfer_mode[module][channel] != TRM_TRANSMIT_ONLY;
        write32(base, ctrl, CHCTRL_EN);
        write32(base, channel_reg(MCSPI_TX0, channel), (rec.direction & MCSPI_DIRECTION_TX) ? rec.tx_word : 0);
        uint32_t status = 0;
        bool done = poll(base, stat, CHSTAT_EOT, status);
        if (done && receives && !(status & CHSTAT_RXS))
            done = poll(base, stat, CHSTAT_RXS, status);
        if (done && receives && (rec.direction & MCSPI_DIRECTION_RX))
            rec.rx_word = read32(base, channel_reg(MCSPI_RX0, channel));
        write32(base, ctrl, 0);
        if (!done) {
            std::printf("TARNA_McSPI_work: McSPI %d channel %u transfer time-out!\n", module, channel);
            std::fflush(stdout);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Register helpers for callers' own windows

void write_reg(volatile uint32_t *base, int offset, uint32_t value)
{
    if (base == nullptr || base == MAP_FAILED)
        return;
    *reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile char *>(base) + offset) = value;
}

uint32_t read_reg(volatile uint32_t *base, int offset)
{
    if (base == nullptr || base == MAP_FAILED)
        return 0;
    return *reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile char *>(base) + offset);
}
