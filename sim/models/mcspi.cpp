// McSPI0 and McSPI1: soft reset with RESETDONE a few status reads later, and
// per channel the polled transfer of one word. Enabling a channel and writing
// its TX register (in receive-only mode: enabling it) starts a word; a few
// CHxSTAT reads later the word is out (EOT) and, in the modes that receive,
// RXx holds the word that came in (RXS). What comes in is what the board's
// wiring gives: the next word of a scripted peer; else, with the channel's
// output pin wired to its input pin in the boot configuration ("wire P9_18
// P9_21"), the word sent; else the idle level of the input line (all ones
// with its pad's pull-up, zeros otherwise). A slave channel shifts only
// while a master clocks it: without a scripted master its word never
// completes. The receiver re-times its data on SCLK taken back through the
// SCLK pad's input buffer, so with that pad's RXACTIVE 0 nothing is
// received: RX reads 0 (the reference manual's note on the clock pin).
// Transmit-only mode sets no RXS. Served only while CM_PER clocks the
// module.
#include <cstdio>
#include <deque>

#include "sim_internal.h"

namespace larkspur_sim {

namespace detail {

namespace {

constexpr std::uint32_t BASE[2] = {0x48030000, 0x481A0000};
const Clock kClocks[] = {
    {0x04C, "CM_PER_SPI0_CLKCTRL", 0},
    {0x050, "CM_PER_SPI1_CLKCTRL", 0},
};
constexpr unsigned CHANNELS = 4;

const Block kBlocks[] = {
    {"McSPI0", BASE[0], 0x1000},
    {"McSPI1", BASE[1], 0x1000},
};

constexpr std::uint32_t REVISION = 0x000;
constexpr std::uint32_t SYSCONFIG = 0x110;
constexpr std::uint32_t SYSSTATUS = 0x114;
constexpr std::uint32_t MODULCTRL = 0x128;
constexpr std::uint32_t CH0CONF = 0x12C;
constexpr std::uint32_t CH_STRIDE = 0x14;
// Offsets inside a channel's group of five registers.
constexpr std::uint32_t CONF = 0x0, STAT = 0x4, CTRL = 0x8, TX = 0xC, RX = 0x10;

// n is both multiplied and pasted into the names, so it must be a plain digit. For 2 the group
// starts at 0x12C + 2 * 0x14 = 0x154, named CH2CONF.
#define MCSPI_CHANNEL(n)                                                                                         \
    {CH0CONF + (n) * CH_STRIDE + CONF, 4, "CH" #n "CONF"}, {CH0CONF + (n) * CH_STRIDE + STAT, 4, "CH" #n "STAT"}, \
        {CH0CONF + (n) * CH_STRIDE + CTRL, 4, "CH" #n "CTRL"}, {CH0CONF + (n) * CH_STRIDE + TX, 4, "TX" #n},        \
        {CH0CONF + (n) * CH_STRIDE + RX, 4, "RX" #n}
const Register kRegs[] = {
    {REVISION, 4, "REVISION"},   {SYSCONFIG, 4, "SYSCONFIG"}, {SYSSTATUS, 4, "SYSSTATUS"},
    {0x118, 4, "IRQSTATUS"},     {0x11C, 4, "IRQENABLE"},     {0x124, 4, "SYST"},
    {MODULCTRL, 4, "MODULCTRL"}, MCSPI_CHANNEL(0),            MCSPI_CHANNEL(1),
    MCSPI_CHANNEL(2),            MCSPI_CHANNEL(3),            {0x17C, 4, "XFERLEVEL"},
    {0x180, 4, "DAFTX"},         {0x1A0, 4, "DAFRX"},
};
#undef MCSPI_CHANNEL

constexpr std::uint32_t SOFTRESET = 1u << 1;
constexpr std::uint32_t RESETDONE = 1u << 0;
constexpr std::uint32_t MODULCTRL_MS = 1u << 2;  // slave
constexpr std::uint32_t CHCONF_RESET = 0x00060000;
constexpr unsigned CLKD_SHIFT = 2, WL_SHIFT = 7, TRM_SHIFT = 12;
constexpr std::uint32_t CHCONF_EPOL = 1u << 6;  // 1: chip select active low
constexpr double REFERENCE_HZ = 48e6;         // the functional clock CLKD divides
constexpr std::uint32_t TRM_RECEIVE_ONLY = 1, TRM_TRANSMIT_ONLY = 2;
// CHxCONF: DPE0/DPE1 1 = no transmission on D0/D1; IS 1 = reception on D1.
constexpr std::uint32_t DPE0 = 1u << 16, DPE1 = 1u << 17, IS = 1u << 18;
// A header pin the model reads: its index in kHeaderPins and its pad
// register in the control module.
struct Pin {
    unsigned index;
    std::uint32_t pad;
};
constexpr Pin header_pin_at(int port, int pin)
{
    return {header_index(port, pin), kHeaderPins[header_index(port, pin)].pad};
}
// The header pins of each module's D0 and D1 (McSPI1's through its mode-3
// pads on the McASP0 pins), and of its SCLK.
constexpr Pin kDataPins[2][2] = {{header_pin_at(9, 21), header_pin_at(9, 18)},
                                 {header_pin_at(9, 29), header_pin_at(9, 30)}};
constexpr Pin kClockPin[2] = {header_pin_at(9, 22), header_pin_at(9, 31)};
constexpr bool all_have_pads()
{
    for (unsigned m = 0; m < 2; ++m)
        if (kDataPins[m][0].pad == 0 || kDataPins[m][1].pad == 0 || kClockPin[m].pad == 0)
            return false;
    return true;
}
static_assert(all_have_pads(), "every McSPI data and clock pin has a pad");

std::uint32_t pad_of(const Pin &pin)
{
    return *reg32(CONTROL + pin.pad);
}
constexpr std::uint32_t RXS = 1u << 0, TXS = 1u << 1, EOT = 1u << 2;
constexpr std::uint32_t EN = 1u << 0;
constexpr unsigned RESET_READS = 3;     // SYSSTATUS reads until RESETDONE
constexpr unsigned TRANSFER_READS = 3;  // CHxSTAT reads until a word is through

struct Channel {
    unsigned reads_left = 0;  // a word is shifting while non-zero
    // Oldest word first. end_word takes one for each word received; with none left, receive-only
    // mode reads zero, as it has no sent word to loop back.
    std::deque<std::uint32_t> peer;
};

struct Controller {
    // Zero when no reset is pending.
    unsigned reset_reads_left = 0;
    Channel channel[CHANNELS];
};

Controller g_spi[2];

std::uint32_t phys(unsigned m, std::uint32_t offset)
{
    return BASE[m] + offset;
}

volatile std::uint32_t &reg(unsigned m, std::uint32_t offset)
{
    return *reg32(phys(m, offset));
}

std::uint32_t ch_reg(unsigned ch, std::uint32_t which)
{
    return CH0CONF + ch * CH_STRIDE + which;
}

std::uint32_t trm(unsigned m, unsigned ch)
{
    return (reg(m, ch_reg(ch, CONF)) >> TRM_SHIFT) & 3u;
}

// The WL field holds the length minus one: 7 means 8 bits and a mask of 0xFF.
std::uint32_t word_mask(unsigned m, unsigned ch)
{
    const unsigned bits = ((reg(m, ch_reg(ch, CONF)) >> WL_SHIFT) & 0x1Fu) + 1;
    // Shifting a 32-bit value by 32 is undefined, so the full width gets its mask directly.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Clears the whole table before writing the non-zero reset values. SYSSTATUS is left at 0 for the
// caller to settle, and the scripted peer words stay, so a script set before a soft reset still
// applies after it.
void reset_registers(unsigned m)
{
    for (const Register &r : kRegs)
        reg(m, r.offset) = 0;
    reg(m, REVISION) = 0x40300A0B;
    reg(m, MODULCTRL) = MODULCTRL_MS;
    for (unsigned ch = 0; ch < CHANNELS; ++ch) {
        reg(m, ch_reg(ch, CONF)) = CHCONF_RESET;
        g_spi[m].channel[ch].reads_left = 0;
    }
}

void start(Start)
{
    for (unsigned m = 0; m < 2; ++m) {
        reset_registers(m);
        // The board comes up with the reset already done, so the first SYSSTATUS read shows
        // RESETDONE without a soft reset.
        reg(m, SYSSTATUS) = RESETDONE;
        g_spi[m].reset_reads_left = 0;
        for (Channel &c : g_spi[m].channel)
            c.peer.clear();
    }
}

// RXS is left alone, so a received word nobody has read stays flagged. Another call during a
// countdown starts it again from TRANSFER_READS.
void begin_word(unsigned m, unsigned ch)
{
    reg(m, ch_reg(ch, STAT)) &= ~(EOT | TXS);
    g_spi[m].channel[ch].reads_left = TRANSFER_READS;
}

bool is_slave(unsigned m)
{
    return (reg(m, MODULCTRL) & MODULCTRL_MS) != 0;
}

// What the input line carries with no scripted peer: the output looped back
// by a declared wire, or the line's idle level.
std::uint32_t unscripted_word(unsigned m, unsigned ch)
{
    const std::uint32_t conf = reg(m, ch_reg(ch, CONF));
    const Pin &input = kDataPins[m][(conf & IS) ? 1 : 0];
    const int out_line = !(conf & DPE0) ? 0 : !(conf & DPE1) ? 1 : -1;
    if (trm(m, ch) != TRM_RECEIVE_ONLY && out_line >= 0 && pins_wired(kDataPins[m][out_line].index, input.index))
        return reg(m, ch_reg(ch, TX));
    const std::uint32_t v = pad_of(input);
    return (v & PAD_PULLUDEN) == 0 && (v & PAD_PULLTYPESEL) != 0 ? 0xFFFFFFFFu : 0;
}

// A word on the wires of the waveform file, as a master clocks it: the
// channel's SPI mode (CHCONF POL and PHA), word length and bit rate (48 MHz
// reference / 2^CLKD), with chip select (EPOL its polarity) framing the
// word; IS says which data line receives.
void draw_word(unsigned m, unsigned ch, std::uint32_t out, std::uint32_t in)
{
    if ((reg(m, MODULCTRL) & MODULCTRL_MS) != 0 || ch > 1)
        return;  // a slave's clock comes from elsewhere
    const std::uint32_t conf = reg(m, ch_reg(ch, CONF));
    const unsigned bits = ((conf >> WL_SHIFT) & 0x1Fu) + 1;
    const double hz = REFERENCE_HZ / static_cast<double>(1u << ((conf >> CLKD_SHIFT) & 0xFu));
    const std::uint32_t mask = word_mask(m, ch);
    const std::uint32_t mosi = out & mask, miso = in & mask;
    wave_spi(m, ch, conf & 3u, bits, hz, (conf & IS) != 0, (conf & CHCONF_EPOL) != 0, &mosi, &miso, 1, true,
             board_now_us());
}

void end_word(unsigned m, unsigned ch)
{
    Channel &c = g_spi[m].channel[ch];
    volatile std::uint32_t &stat = reg(m, ch_reg(ch, STAT));
    stat |= EOT | TXS;
    const std::uint32_t out = trm(m, ch) == TRM_RECEIVE_ONLY ? 0 : reg(m, ch_reg(ch, TX));
    if (trm(m, ch) == TRM_TRANSMIT_ONLY) {
        if (is_slave(m) && !c.peer.empty())
            c.peer.pop_front();  // the master's word clocked this one out
        draw_word(m, ch, out, 0);
        return;
    }
    std::uint32_t in = 0;
    if (c.peer.empty()) {
        in = unscripted_word(m, ch);
    } else {
        in = c.peer.front();
        c.peer.pop_front();
    }
    draw_word(m, ch, out, in);  // what the wires carry, whatever the receiver makes of it
    if (!(pad_of(kClockPin[m]) & PAD_RXACTIVE))
        in = 0;  // no clock came back to re-time the data on
    reg(m, ch_reg(ch, RX)) = in & word_mask(m, ch);
    stat |= RXS;
}

bool channel_access(unsigned m, unsigned ch, std::uint32_t which, bool write, std::uint32_t *value)
{
    volatile std::uint32_t &r = reg(m, ch_reg(ch, which));
    const bool enabled = reg(m, ch_reg(ch, CTRL)) & EN;
    Channel &c = g_spi[m].channel[ch];
    if (!write) {
        // A slave's word moves only while a (scripted) master clocks it.
        if (which == STAT && c.reads_left > 0 && !(is_slave(m) && c.peer.empty()) && --c.reads_left == 0)
            end_word(m, ch);
        *value = r;
        if (which == RX)
            reg(m, ch_reg(ch, STAT)) &= ~RXS;
        return true;
    }
    switch (which) {
    case STAT:
        break;  // read-only
    case CTRL:
        r = *value;
        if ((*value & EN) && !enabled) {
            reg(m, ch_reg(ch, STAT)) = TXS;
            if (trm(m, ch) == TRM_RECEIVE_ONLY)
                begin_word(m, ch);  // the clock runs without a word to send
        } else if (!(*value & EN)) {
            reg(m, ch_reg(ch, STAT)) = 0;
            c.reads_left = 0;
        }
        break;
    case TX:
        r = *value;
        if (enabled && trm(m, ch) != TRM_RECEIVE_ONLY)
            begin_word(m, ch);
        break;
    default:
        r = *value;
    }
    return true;
}

bool access(unsigned m, const Register *, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    if (offset >= CH0CONF && offset < CH0CONF + CHANNELS * CH_STRIDE) {
        const std::uint32_t rel = offset - CH0CONF;
        return channel_access(m, rel / CH_STRIDE, rel % CH_STRIDE, write, value);
    }
    switch (offset) {
    case SYSSTATUS:
        if (write)
            return true;  // read-only
        if (g_spi[m].reset_reads_left > 0 && --g_spi[m].reset_reads_left == 0)
            reg(m, SYSSTATUS) = RESETDONE;
        *value = reg(m, SYSSTATUS);
        return true;
    case SYSCONFIG:
        if (!write)
            break;
        if (*value & SOFTRESET) {
            reset_registers(m);
            reg(m, SYSSTATUS) = 0;
            g_spi[m].reset_reads_left = RESET_READS;
        }
        reg(m, SYSCONFIG) = *value & ~SOFTRESET;  // SOFTRESET clears itself
        return true;
    case REVISION:
        if (write)
            return true;  // read-only
        break;
    default:
        break;
    }
    if (write)
        reg(m, offset) = *value;
    else
        *value = reg(m, offset);
    return true;
}

// Words: a configuration, a reset, and each word a channel moved.
void activity(unsigned m, const Access &a, Seen &seen, std::vector<std::string> &out)
{
    char line[160];
    const std::uint32_t p = phys(m, a.offset);
    if (a.offset == SYSCONFIG && a.write && (a.value & SOFTRESET)) {
        std::snprintf(line, sizeof line, "McSPI%u soft reset", m);
        out.push_back(line);
        return;
    }
    if (a.offset == MODULCTRL && a.write) {
        // Kept for later CONF writes, whose line names the channel slave or master.
        seen.set(p, a.value);
        return;
    }
    if (a.offset < CH0CONF || a.offset >= CH0CONF + CHANNELS * CH_STRIDE)
        return;
    const unsigned ch = (a.offset - CH0CONF) / CH_STRIDE;
    const std::uint32_t which = (a.offset - CH0CONF) % CH_STRIDE;
    // What the channel moved since it was enabled, under keys of its own
    // registers: TX's address + 1 holds 1 when a word went out, RX's + 1 when
    // one was read in.
    const std::uint32_t sent_key = phys(m, ch_reg(ch, TX)) + 1, read_key = phys(m, ch_reg(ch, RX)) + 1;
    std::uint32_t v = 0;
    if (which == CONF && a.write) {
        static const char *const kModes[4] = {"transmit and receive", "receive only", "transmit only", "TRM 3"};
        // The reset value stands in when the trace holds no MODULCTRL write, since get leaves it
        // untouched on a miss.
        std::uint32_t modulctrl = MODULCTRL_MS;
        seen.get(phys(m, MODULCTRL), &modulctrl);
        // The divider is a power of two: a CLKD of 4 divides 48000 kHz by 16, giving 3000 kHz.
        const double khz = 48000.0 / static_cast<double>(1u << ((a.value >> CLKD_SHIFT) & 0xFu));
        std::snprintf(line, sizeof line, "McSPI%u channel %u: %s, SPI mode %u, %u-bit words, %s, %g kHz", m, ch,
                      (modulctrl & MODULCTRL_MS) ? "slave" : "master", a.value & 3u,
                      ((a.value >> WL_SHIFT) & 0x1Fu) + 1, kModes[(a.value >> TRM_SHIFT) & 3u], khz);
        out.push_back(line);
    } else if (which == TX && a.write) {
        seen.set(phys(m, ch_reg(ch, TX)), a.value);
        seen.set(sent_key, 1);
    } else if (which == RX && !a.write) {
        seen.set(phys(m, ch_reg(ch, RX)), a.value);
        seen.set(read_key, 1);
    } else if (which == CTRL && a.write && !(a.value & EN)) {
        // Disabling the channel closes the exchange. Only the latest word each way is reported, as
        // each set overwrites the one before.
        std::uint32_t sent = 0, got = 0, word = 0;
        if (seen.get(sent_key, &sent) && sent) {
            seen.get(phys(m, ch_reg(ch, TX)), &word);
            int n = std::snprintf(line, sizeof line, "McSPI%u channel %u: word 0x%08x out", m, ch, word);
            if (seen.get(read_key, &got) && got && seen.get(phys(m, ch_reg(ch, RX)), &v))
                std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", 0x%08x in", v);
            out.push_back(line);
        }
        // Only the flags are cleared, which is enough to keep a second disable from reporting the
        // same words again.
        seen.set(sent_key, 0);
        seen.set(read_key, 0);
    }
}

}  // namespace

extern const Model mcspi_model = {
    kBlocks, 2, kRegs, sizeof kRegs / sizeof kRegs[0], true,
    kClocks, "the module clock", "no such McSPI register",
    start, access, activity, nullptr,
};

}  // namespace detail

void script_spi_peer(unsigned module, unsigned channel, const std::vector<std::uint32_t> &words)
{
    detail::ensure_board();
    detail::BoardLock lock;
    if (module < 2 && channel < detail::CHANNELS)
        detail::g_spi[module].channel[channel].peer.assign(words.begin(), words.end());
}

}  // namespace larkspur_sim
