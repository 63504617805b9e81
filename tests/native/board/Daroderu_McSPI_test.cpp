// The McSPI controllers on the simulated board: windows, pad check, module
// clocks, reset, channel configuration and transfers.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <sys/mman.h>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// Base of the pad registers. Added to an ExpHeader_MODE0_P9 entry it gives a pad's physical
// address, which is the form that sim::poke and sim::peek take.
constexpr uint32_t CONTROL = 0x44E10000;
constexpr uint32_t MCSPI[2] = {0x48030000, 0x481A0000};
const char *const kClkCtrl[2] = {"CM_PER_SPI0_CLKCTRL", "CM_PER_SPI1_CLKCTRL"};

// Fixed width, lower case, as the simulator's trace prints values: 0x603D3 becomes "0x000603d3".
// The text takes ten characters and a terminator, so it fits the buffer.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

uint32_t p9_pad(int pin)
{
    // Header pins count from 1 and the table from 0. Pin 17 uses entry 16, which holds 0x95C, so
    // its pad is at 0x44E1095C.
    return CONTROL + ExpHeader_MODE0_P9[pin - 1];
}

// McSPI register of a module by offset.
uint32_t spi_reg(int module, uint32_t offset)
{
    return MCSPI[module] + offset;
}

// Every P9 pad either controller may use, muxed away to GPIO (mode 7), then
// the given pins set to their modes (receiver on, as SPI pads are set up).
void mux(const std::map<int, uint32_t> &modes)
{
    // P9_42 belongs here as well as the eight usual pins and P9_19 and P9_20, because McSPI1
    // accepts it in two roles. A pad left out of this list would carry its mode over from one case
    // to the next and could make a later pad check pass.
    for (int pin : {17, 18, 19, 20, 21, 22, 28, 29, 30, 31, 42})
        sim::poke(p9_pad(pin), 0x27);
    // Runs after the reset to 0x27, so the given pins win. Mode 3 is written as 0x33: the mode in
    // the low three bits, with the receiver and the pull-up selected by 0x30. An empty map leaves
    // both controllers without a usable pad.
    for (auto [pin, mode] : modes)
        sim::poke(p9_pad(pin), 0x30 | mode);
}

const std::map<int, uint32_t> kMcspi0Pads = {{17, 0}, {18, 0}, {21, 0}, {22, 0}};
const std::map<int, uint32_t> kMcspi1Pads = {{28, 3}, {29, 3}, {30, 3}, {31, 3}};

// CLK_set's refusal when the pad check fails. The tests compare the whole output, so the odd
// spacing around the comma is part of what is expected.
std::string no_effect(int module)
{
    return "TARNA_McSPI_CLK_set: No effect pin mux Detected of SPI-" + std::to_string(module) +
           " ,Please use DOVIZIR toolkit to check Pin mux mode\n";
}

// Mapped board, both controllers' pads muxed, both windows mapped.
void spi_board()
{
    test::map_board();
    std::map<int, uint32_t> pads = kMcspi0Pads;
    // std::map::insert skips keys that are already present. The two pad sets share no pin, so
    // nothing is lost here; a shared pin would keep its McSPI0 mode.
    pads.insert(kMcspi1Pads.begin(), kMcspi1Pads.end());
    mux(pads);
    // ASSERT_EQ leaves just the function it stands in, here the inner lambda. A failed Init is
    // therefore reported, but the caller carries on with the rest of its test.
    ASSERT_EQ(test::stdout_of([] { ASSERT_EQ(TARNA_McSPI_Init(), 1); }), "");
}

// spi_board with the module's clock switched on.
void clocked(int module)
{
    // The order matters: CLK_set checks the pads before it switches a clock, so the muxing done by
    // spi_board has to come first. The other module's clock is not switched here; a test that
    // needs both makes a second call.
    spi_board();
    ASSERT_EQ(test::stdout_of([&] { ASSERT_EQ(TARNA_McSPI_CLK_set(static_cast<unsigned>(module), 1), 1); }), "");
}

// Memory mode has no controller behind the window: the status a transfer
// waits for is preset.
void preset_done(int module, int channel, uint32_t rx)
{
    // Channel registers repeat every 0x14 bytes, so channel 1 has its status at 0x144 and its
    // receive word at 0x150. In device mode this does nothing, as the simulated controller sets
    // the status itself. In memory mode a transfer without this preset ends in the time-out.
    if (sim::mode() == Mode::Memory) {
        sim::poke(spi_reg(module, 0x130 + 0x14u * channel), 0x5);  // EOT | RXS
        sim::poke(spi_reg(module, 0x13C + 0x14u * channel), rx);
    }
}

class McSPI : public test::FreshBoard {};

}  // namespace

TEST(McSPITables, AddressesAndRecordLayout)
{
    EXPECT_EQ(McSPI_AddressOffset[0], 0x48030000u);
    EXPECT_EQ(McSPI_AddressOffset[1], 0x481A0000u);
    // Records as the native API lays them out: four 32-bit words per
    // channel, after the module's 32-bit clock flag.
    EXPECT_EQ(sizeof(McSPI_ChannelRecord), 16u);
    // Fixed offsets matter because native callers reach these fields by position. Reordering the
    // members would keep the size at 16 and still break them, so the size check alone is not
    // enough.
    EXPECT_EQ(offsetof(McSPI_ChannelRecord, active), 0u);
    EXPECT_EQ(offsetof(McSPI_ChannelRecord, tx_word), 4u);
    EXPECT_EQ(offsetof(McSPI_ChannelRecord, rx_word), 8u);
    EXPECT_EQ(offsetof(McSPI_ChannelRecord, direction), 12u);
    // One clock flag of 4 bytes and two channel records of 16 make 36; two modules make 72. The
    // sums leave no room for padding, which the memcmp in RefusedCallsTouchNothing relies on.
    EXPECT_EQ(sizeof(McSPI_ModuleRecord), 36u);
    EXPECT_EQ(offsetof(McSPI_ModuleRecord, clock_enabled), 0u);
    EXPECT_EQ(offsetof(McSPI_ModuleRecord, channel), 4u);
    EXPECT_EQ(sizeof McSPI_Module, 72u);
}

// ---- windows -------------------------------------------------------------------

TEST_P(McSPI, InitMapsBothWindowsOnce)
{
    run([] {
        EXPECT_EQ(test::stdout_of([] { EXPECT_EQ(TARNA_McSPI_Init(), 0); }), "") << "before iolib_init";
        EXPECT_EQ(mcspi_ptr[0], nullptr);
        test::map_board();
        // Counted after map_board, which creates windows of its own, so the difference of two
        // below comes from TARNA_McSPI_Init alone.
        const std::size_t board_windows = sim::windows().size();
        EXPECT_EQ(test::stdout_of([] { EXPECT_EQ(TARNA_McSPI_Init(), 1); }), "");
        auto windows = sim::windows();
        ASSERT_EQ(windows.size(), board_windows + 2);
        // Windows are matched by virtual address, so the test does not depend on the order in
        // which the simulator lists them. The found flag catches a pointer that belongs to no
        // window, in which case the checks inside the loop would not run.
        for (int m = 0; m < 2; ++m) {
            bool found = false;
            for (const auto &w : windows)
                if (w.virt == reinterpret_cast<uintptr_t>(mcspi_ptr[m])) {
                    found = true;
                    EXPECT_EQ(w.phys, MCSPI[m]);
                    EXPECT_EQ(w.length, 0x1000u);
                    EXPECT_EQ(w.prot, PROT_READ | PROT_WRITE);
                }
            EXPECT_TRUE(found) << m;
        }
        // A second call keeps the windows it has.
        volatile uint32_t *before[2] = {mcspi_ptr[0], mcspi_ptr[1]};
        // The pointers are compared as well as the count: unmapping and mapping again would leave
        // the count the same but make pointers held elsewhere stale.
        EXPECT_EQ(TARNA_McSPI_Init(), 1);
        EXPECT_EQ(sim::windows().size(), board_windows + 2);
        EXPECT_EQ(mcspi_ptr[0], before[0]);
        EXPECT_EQ(mcspi_ptr[1], before[1]);
        EXPECT_TRUE(sim::stray_reports().empty());
    });
}

TEST_P(McSPI, MissingWindowsAreNeverTouched)
{
    // McSPI1 fails to map: McSPI0 keeps its window, McSPI1 is never reached.
    run([] {
        // Has to be set before TARNA_McSPI_Init makes the mapping. The failure stays in force, as
        // the second Init call below meets it again.
        sim::fail_mapping(MCSPI[1], ENOMEM);
        test::map_board();
        // CLK_set(1, 1) further down needs McSPI1's pads to pass. Without them it would be refused
        // for the pads, and the missing window would not be what is tested.
        mux(kMcspi1Pads);
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_Init(); }), "TARNA_McSPI_Init: McSPI 1 mmap failure!\n");
        EXPECT_EQ(r, 0);
        EXPECT_NE(mcspi_ptr[0], MAP_FAILED);
        EXPECT_NE(mcspi_ptr[0], nullptr);
        // Two values mean "no window": null before mapping was tried, MAP_FAILED after it failed.
        // Code that uses mcspi_ptr must test for both, since MAP_FAILED is not null.
        EXPECT_EQ(mcspi_ptr[1], MAP_FAILED);
        // A later call tries only the missing window again.
        const std::size_t windows = sim::windows().size();
        volatile uint32_t *first = mcspi_ptr[0];
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_Init(); }), "TARNA_McSPI_Init: McSPI 1 mmap failure!\n");
        EXPECT_EQ(mcspi_ptr[0], first);
        EXPECT_EQ(sim::windows().size(), windows);

        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(1, 1); }), "");
        EXPECT_EQ(r, 1) << "the clock lives in CM_PER, not in the missing window";
        test::begin_watch();
        // The clock is on at this point, so the missing window is what stops the call. Setting
        // refuses silently with 0, while Reset and work name the module that is not mapped.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_Setting(1, 0, 0, 0, 4, 0, 0, 6, 8); }), "");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(test::stdout_of([] { TARNA_McSPI_Reset(1); }), "TARNA_McSPI_Reset: McSPI 1 not mapped!\n");
        McSPI_Module[1].channel[0].active = 1;  // as if configured
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(1); }), "TARNA_McSPI_work: McSPI 1 not mapped!\n");
        EXPECT_EQ(r, 0);
        test::expect_untouched("a call on a controller without a window");
    });
    // After iolib_free the descriptor is gone: nothing is mapped through its
    // number, which another file may hold by now.
    run([] {
        test::map_board();
        const std::size_t windows = sim::windows().size();
        iolib_free();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_Init(); }), "TARNA_McSPI_Init: McSPI 0 mmap failure!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(mcspi_ptr[0], MAP_FAILED);
        // Still null, not MAP_FAILED: Init stops at the first module that fails and does not try
        // the next. That is also why the message names McSPI 0 alone.
        EXPECT_EQ(mcspi_ptr[1], nullptr);
        EXPECT_EQ(sim::windows().size(), windows);
    });
}

// ---- pad check and module clocks -------------------------------------------------

TEST_P(McSPI, PadListsOfBothControllers)
{
    run([] {
        test::map_board();
        // A pass needs one chip select and one line, each in its own mode. For McSPI0 the select
        // is P9_17 and the lines are P9_18, P9_21 and P9_22, in mode 0. For McSPI1 the selects are
        // P9_19 and P9_20 in mode 4, P9_28 in mode 3 and P9_42 in mode 2; the lines are P9_29,
        // P9_30 and P9_31 in mode 3 and P9_42 in mode 4.
        struct Case {
            std::map<int, uint32_t> pads;
            int module, result;
        } cases[] = {
            {{{17, 0}, {18, 0}, {21, 0}, {22, 0}}, 0, 1},
            {{{17, 0}, {22, 0}}, 0, 1},  // a chip select and one line suffice
            {{{17, 0}, {18, 0}}, 0, 1},
            {{{17, 0}}, 0, 0},
            {{{18, 0}, {21, 0}, {22, 0}}, 0, 0},
            {{{17, 1}, {18, 0}}, 0, 0},
            {{{42, 2}, {29, 3}}, 1, 1},  // P9_42 as chip select (mode 2)
            {{{19, 4}, {42, 4}}, 1, 1},  // ... and as clock (mode 4)
            {{{20, 4}, {31, 3}}, 1, 1},
            {{{28, 3}, {30, 3}}, 1, 1},
            {{{42, 4}}, 1, 0},  // no chip select
            {{{42, 2}}, 1, 0},  // no line
            {{{29, 3}, {30, 3}, {31, 3}}, 1, 0},
            {{{19, 3}, {29, 3}}, 1, 0},
            {{{28, 4}, {29, 3}}, 1, 0},
        };
        for (const Case &c : cases) {
            std::string pads;
            for (auto [pin, mode] : c.pads)
                pads += " P9_" + std::to_string(pin) + ":" + std::to_string(mode);
            SCOPED_TRACE("McSPI" + std::to_string(c.module) + pads);
            // Muxing comes before the watch begins, so the pads written by the test itself do not
            // count as changes made by the check.
            mux(c.pads);
            test::begin_watch();
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_EP_check(c.module); }), "");
            EXPECT_EQ(r, c.result);
            EXPECT_TRUE(sim::changes_since_snapshot().empty()) << "a pad check changed a register";
        }
        // The pads read, in order: within a group until one passes; the lines'
        // group also when no chip select passed.
        struct Order {
            std::map<int, uint32_t> pads;
            int module;
            std::vector<int> read;
        } orders[] = {
            {{{17, 0}, {18, 0}}, 0, {17, 18}},
            {{{22, 0}}, 0, {17, 18, 21, 22}},
            {{{20, 4}, {30, 3}}, 1, {19, 20, 29, 30}},
            {{}, 1, {19, 20, 28, 42, 29, 30, 31, 42}},
        };
        for (const Order &o : orders) {
            if (sim::mode() != Mode::Device)
                break;
            mux(o.pads);
            sim::clear_trace();
            TARNA_McSPI_EP_check(o.module);
            std::string expected;
            // The peeks run after the trace was cleared and before it is compared, which works
            // because a peek leaves no entry of its own.
            for (int pin : o.read)
                expected += "R32 " + sim::reg_name(p9_pad(pin)) + " " + hex(sim::peek(p9_pad(pin))) + "\n";
            EXPECT_EQ(sim::format(sim::trace()), expected) << "McSPI" << o.module;
        }

        // Any module but 1 checks McSPI0's pads.
        mux(kMcspi0Pads);
        // EP_check does no range check, so a caller must validate the module number itself. A
        // result of 1 for module 5 speaks about McSPI0's pads, not about a module 5.
        EXPECT_EQ(TARNA_McSPI_EP_check(5), 1);
        EXPECT_EQ(TARNA_McSPI_EP_check(-1), 1);
        EXPECT_EQ(TARNA_McSPI_EP_check(1), 0);
    });
}

// A module whose IDLEST never leaves "transition": the switch gives up after
// its bound, says so, and leaves the clock off.
TEST_P(McSPI, AModuleThatNeverWakesIsRefused)
{
    run([] {
        spi_board();
        // The largest count keeps the module in transition for longer than CLK_set is willing to
        // poll.
        sim::set_clock_transition(~0u);
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(1, 1); }),
                  "TARNA_McSPI_CLK_set: SPI-1 module clock not functional!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(McSPI_Module[1].clock_enabled, 0);
        // The low two bits hold the module mode. Giving up has to clear them again, or the
        // register would still request a clock that the clock_enabled flag says is off.
        EXPECT_EQ(sim::peek(kClkCtrl[1]) & 0x3u, 0u);
    });
}

TEST_P(McSPI, ClockSwitchOnAndOff)
{
    run([] {
        spi_board();
        for (int m = 0; m < 2; ++m) {
            SCOPED_TRACE(m);
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(static_cast<unsigned>(m), 1); }), "");
            EXPECT_EQ(r, 1);
            EXPECT_EQ(McSPI_Module[m].clock_enabled, 1);
            // IDLEST is read-only: the clock module (modelled in both modes)
            // shows the module functional once CLK_set has seen it so.
            EXPECT_EQ(sim::peek(kClkCtrl[m]), 0x2u);

            test::begin_watch();
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(static_cast<unsigned>(m), 0); }), "");
            EXPECT_EQ(r, 1);
            EXPECT_EQ(McSPI_Module[m].clock_enabled, 0);
            EXPECT_EQ(sim::peek(kClkCtrl[m]) & 0x3u, 0u);
            const auto writes = sim::trace();
            if (sim::mode() == Mode::Device) {
                ASSERT_FALSE(writes.empty());
                // The last entry of the whole trace is this write, so switching off ends there and
                // does not poll IDLEST afterwards.
                EXPECT_EQ(sim::format({writes.back()}), "W32 " + std::string(kClkCtrl[m]) + " 0x00000000\n");
            }

            // With the clock off, configuration is refused silently and a
            // transfer names the gated clock.
            test::begin_watch();
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_Setting(m, 0, 0, 0, 4, 0, 0, 6, 8); }), "");
            EXPECT_EQ(r, 0);
            // Marked active by hand because work returns 1 when no channel is active. With an
            // active channel the 0 can be put down to the clock.
            McSPI_Module[m].channel[0].active = 1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(m); }),
                      "TARNA_McSPI_work: McSPI " + std::to_string(m) + " CM_PER Clock Gating!\n");
            EXPECT_EQ(r, 0);
            EXPECT_EQ(test::stdout_of([&] { TARNA_McSPI_Reset(m); }),
                      "TARNA_McSPI_Reset: McSPI " + std::to_string(m) + " CM_PER Clock Gating!\n");
            test::expect_untouched("a call with the module clock off");

            // The flag alone does not switch a clock on.
            McSPI_Module[m].clock_enabled = 1;
            // Setting looks at the clock register as well as at the record, so a stale or hand-set
            // flag cannot lead it to touch a controller whose clock is off.
            EXPECT_EQ(TARNA_McSPI_Setting(m, 0, 0, 0, 4, 0, 0, 6, 8), 0);
            test::expect_untouched("a call with the flag set but the clock off");
            McSPI_Module[m].clock_enabled = 0;
        }
    });
}

TEST_P(McSPI, ClockSwitchRefusals)
{
    run([] {
        // Unmapped board: every pad check of the list reports itself.
        const std::string param = "TARNA_sys_pin_mux_check : parameter error!\n";
        std::string four, eight;
        for (int i = 0; i < 4; ++i)
            four += param;
        // One message per pad looked at. McSPI0 has one select and three lines, giving four;
        // McSPI1 has four selects and four lines, with P9_42 counted twice, giving eight. No check
        // passes on an unmapped board, so neither group stops early.
        eight = four + four;
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(0, 1); }), four + no_effect(0));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(1, 0); }), eight + no_effect(1));
        EXPECT_EQ(r, 0);

        spi_board();
        mux({});
        test::begin_watch();
        for (int m = 0; m < 2; ++m)
            for (int enable : {1, 0}) {
                // Switching off goes through the same pad check as switching on. A clock therefore
                // cannot be turned off through this call once the module's pads have been muxed
                // away.
                EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(static_cast<unsigned>(m), enable); }),
                          no_effect(m));
                EXPECT_EQ(r, 0);
                EXPECT_EQ(McSPI_Module[m].clock_enabled, 0);
            }
        // The pads are still muxed away here, yet the message is about the ID, so the range check
        // comes before the pad check. The ID is taken as unsigned but printed as signed:
        // 0xFFFFFFFF appears as -1 and 0x80000000 as -2147483648.
        for (unsigned m : {2u, 0xFFFFFFFFu, 0x80000000u}) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_CLK_set(m, 1); }),
                      "TARNA_McSPI_CLK_set: Unknow McSPI module ID : " + std::to_string(static_cast<int>(m)) + "\n");
            EXPECT_EQ(r, 0);
        }
        EXPECT_TRUE(sim::changes_since_snapshot().empty()) << "a refused clock switch changed a register";
        for (const auto &a : sim::trace())
            EXPECT_FALSE(a.write) << sim::format({a});
    });
}

// ---- configuration ------------------------------------------------------------------

TEST_P(McSPI, SettingComposesChconf)
{
    run([] {
        clocked(0);
        // The cases use both modules, and Setting refuses a module whose clock is off.
        ASSERT_EQ(TARNA_McSPI_CLK_set(1, 1), 1);
        // The first case gives 0x603D3: mode 3 in bits 0 and 1, clkd 4 shifted by 2 (0x10), epol
        // shifted by 6 (0x40), word length minus one shifted by 7 (7 gives 0x380), trm 0 shifted
        // by 12, and dpe 6 shifted by 16 (0x60000). The minus one lets a length of 32 fit five
        // bits as 31. The direction follows trm: 0 gives 3, 1 gives 2 (receive) and 2 gives 1
        // (transmit).
        struct Case {
            int module, channel, ms, trm, clkd, mode, epol, dpe, wl;
            uint32_t conf, direction;
        } cases[] = {
            {0, 1, 0, 0, 4, 3, 1, 6, 8, 0x603D3, 3},
            {0, 0, 0, 2, 0, 0, 0, 0, 32, 0x2F80, 1},
            {1, 0, 1, 1, 15, 1, 0, 7, 4, 0x711BD, 2},
            {1, 1, 0, 0, 2, 2, 1, 1, 16, 0x107CA, 3},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.module) + "/" + std::to_string(c.channel));
            // A recognisable word, so that the check at the end can tell a cleared tx_word from
            // one that Setting left alone.
            McSPI_Module[c.module].channel[c.channel].tx_word = 0xDEAD;
            test::begin_watch();
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] {
                          r = TARNA_McSPI_Setting(c.module, c.channel, c.ms, c.trm, c.clkd, c.mode, c.epol, c.dpe, c.wl);
                      }),
                      "");
            EXPECT_EQ(r, 1);
            const uint32_t ch = 0x14u * static_cast<uint32_t>(c.channel);
            EXPECT_EQ(sim::peek(spi_reg(c.module, 0x12C + ch)), c.conf);
            EXPECT_EQ(sim::peek(spi_reg(c.module, 0x128)), static_cast<uint32_t>(c.ms) << 2);
            EXPECT_EQ(sim::peek(spi_reg(c.module, 0x134 + ch)), 0u);
            const std::string spi = "McSPI" + std::to_string(c.module) + "_CH" + std::to_string(c.channel);
            // The channel is disabled first, so its configuration does not change while it is
            // running. MODULCTRL has no channel offset: ms belongs to the module, and the latest
            // Setting decides it for both channels.
            test::expect_sequence("W32 " + spi + "CTRL 0x00000000\n" + "W32 McSPI" + std::to_string(c.module) +
                                  "_MODULCTRL " + hex(static_cast<uint32_t>(c.ms) << 2) + "\n" + "W32 " + spi +
                                  "CONF " + hex(c.conf) + "\n");
            const McSPI_ChannelRecord &rec = McSPI_Module[c.module].channel[c.channel];
            EXPECT_EQ(rec.active, 1u);
            EXPECT_EQ(rec.direction, c.direction);
            EXPECT_EQ(rec.tx_word, c.trm == 1 ? 0xDEADu : 0u) << "receive-only keeps the staged word";
        }
    });
}

TEST_P(McSPI, DirectionBitsOnlyAccumulate)
{
    run([] {
        clocked(0);
        // Receive only first: the staged word stays, but is not sent.
        TARNA_McSPI_Tx(0, 0, 0x5A);
        // Keeps the 0x5A staged just before. With trm 0 or 2 Setting would clear it, so in those
        // modes a word has to be staged after Setting, not before.
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 1, 4, 0, 0, 6, 8), 1);
        EXPECT_EQ(McSPI_Module[0].channel[0].tx_word, 0x5Au);
        EXPECT_EQ(McSPI_Module[0].channel[0].direction, 2u);
        preset_done(0, 0, 0x3C);
        EXPECT_EQ(TARNA_McSPI_work(0), 1);
        EXPECT_EQ(sim::peek(spi_reg(0, 0x138)), 0u) << "TX0 gets 0 from a channel that does not send";
        // Nothing wired to the input: it reads its idle level, high with the pad's pull-up.
        EXPECT_EQ(TARNA_McSPI_Rx(0, 0), sim::mode() == Mode::Memory ? 0x3C : 0xFF);

        // Transmit and receive, then receive only: both bits stay, so the
        // channel still sends its word and stores what it receives.
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 0, 4, 0, 0, 6, 8), 1);
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 1, 4, 0, 0, 6, 8), 1);
        EXPECT_EQ(McSPI_Module[0].channel[0].direction, 3u);
        // Staged after both Setting calls because the first of them, with trm 0, clears tx_word.
        TARNA_McSPI_Tx(0, 0, 0xA5);
        preset_done(0, 0, 0xC3);
        EXPECT_EQ(TARNA_McSPI_work(0), 1);
        EXPECT_EQ(sim::peek(spi_reg(0, 0x138)), 0xA5u);
        EXPECT_EQ(TARNA_McSPI_Rx(0, 0), sim::mode() == Mode::Memory ? 0xC3 : 0xFF);
    });
}

// ---- transfers ------------------------------------------------------------------------

TEST_P(McSPI, OneWordPerActiveChannelChannelZeroFirst)
{
    run([] {
        ASSERT_TRUE(sim::boot_config("wire P9_29 P9_30"));  // D0 to D1: each channel hears its own word
        clocked(1);
        // Channel 1 is configured first on purpose: the transfer order checked below then has to
        // come from the channel number, not from the order of configuration.
        ASSERT_EQ(TARNA_McSPI_Setting(1, 1, 0, 0, 4, 0, 0, 6, 8), 1);
        ASSERT_EQ(TARNA_McSPI_Setting(1, 0, 0, 0, 4, 0, 0, 6, 8), 1);
        TARNA_McSPI_Tx(1, 0, 0x11);
        TARNA_McSPI_Tx(1, 1, 0x22);
        preset_done(1, 0, 0x11);
        preset_done(1, 1, 0x22);
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(1); }), "");
        EXPECT_EQ(r, 1);
        // Loopback in device mode; the preset words in memory mode.
        EXPECT_EQ(TARNA_McSPI_Rx(1, 0), 0x11);
        EXPECT_EQ(TARNA_McSPI_Rx(1, 1), 0x22);
        EXPECT_EQ(sim::peek(spi_reg(1, 0x134)), 0u);
        // Channel 1's control register, 0x134 plus 0x14. Both channels have to be disabled again
        // after their word.
        EXPECT_EQ(sim::peek(spi_reg(1, 0x148)), 0u);
        if (sim::mode() == Mode::Device) {
            std::string order;
            // Reads are left out because the number of status polls is not the point here. The
            // writes show that channel 0 is disabled before channel 1 is enabled, so the two never
            // run at once.
            for (const auto &a : sim::trace("McSPI1"))
                if (a.write)
                    order += sim::format({a});
            EXPECT_EQ(order, "W32 McSPI1_CH0CTRL 0x00000001\nW32 McSPI1_TX0 0x00000011\nW32 McSPI1_CH0CTRL 0x00000000\n"
                             "W32 McSPI1_CH1CTRL 0x00000001\nW32 McSPI1_TX1 0x00000022\nW32 McSPI1_CH1CTRL 0x00000000\n");
        }
        // The staged words stay for the next transfer.
        EXPECT_EQ(McSPI_Module[1].channel[0].tx_word, 0x11u);
    });
}

TEST_P(McSPI, TransferWithoutConfiguredChannelTouchesNothing)
{
    run([] {
        clocked(0);
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(0); }), "");
        // No active channel counts as success: there is nothing to send, so nothing can fail. A
        // result of 1 does not prove that a word went out.
        EXPECT_EQ(r, 1);
        test::expect_untouched("a transfer without a configured channel");
    });
}

TEST_P(McSPI, TransmitOnlyChannelDoesNotWaitToReceive)
{
    // Configured to transmit and receive, then to transmit only: the direction
    // word keeps its receive bit, but the controller now sets no RXS.
    run([] {
        clocked(0);
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 0, 4, 0, 0, 6, 8), 1);
        // Adds the transmit bit to a direction that already holds both, so it stays 3 although the
        // channel no longer receives.
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 2, 4, 0, 0, 6, 8), 1);
        EXPECT_EQ(McSPI_Module[0].channel[0].direction, 3u);
        // A marker for the Rx check below. It would be lost if work stored anything in rx_word for
        // this channel.
        McSPI_Module[0].channel[0].rx_word = 0x77;
        TARNA_McSPI_Tx(0, 0, 0x99);
        // With RXS absent, a wait chosen from the direction word (3) would run into the time-out.
        // The result of 1 shows that work does not go by that word when it decides whether to wait
        // for a received word.
        if (sim::mode() == Mode::Memory)
            sim::poke(spi_reg(0, 0x130), 0x4);  // EOT, no RXS
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(0); }), "");
        EXPECT_EQ(r, 1);
        EXPECT_EQ(sim::peek(spi_reg(0, 0x138)), 0x99u);
        EXPECT_EQ(TARNA_McSPI_Rx(0, 0), 0x77) << "nothing was received";
        for (const auto &a : sim::trace())
            EXPECT_NE(a.offset, 0x13Cu) << "RX0 read on a transmit-only channel";
    });
}

TEST_P(McSPI, ResetPrintsOnlyAfterResetDone)
{
    run([] {
        clocked(0);
        // Sets RESETDONE, bit 0 of SYSSTATUS, in advance: plain memory would not raise it after
        // the reset request.
        if (sim::mode() == Mode::Memory)
            sim::poke(spi_reg(0, 0x114), 1);
        test::begin_watch();
        EXPECT_EQ(test::stdout_of([] { TARNA_McSPI_Reset(0); }), "Reset Finish\n");
        if (sim::mode() == Mode::Memory) {
            // Bit 1 is the soft reset request. It can still be read here because no controller is
            // present to clear it.
            EXPECT_EQ(sim::peek(spi_reg(0, 0x110)), 0x12u);
        } else {
            const auto t = sim::trace("McSPI0");
            // One write, at least one poll that finds the reset unfinished, and one that finds it
            // done. Fewer entries would mean that the waiting itself was not exercised.
            ASSERT_GE(t.size(), 3u);
            EXPECT_EQ(sim::format({t.front()}), "W32 McSPI0_SYSCONFIG 0x00000012\n");
            for (std::size_t i = 1; i + 1 < t.size(); ++i)
                EXPECT_EQ(sim::format({t[i]}), "R32 McSPI0_SYSSTATUS 0x00000000\n");
            EXPECT_EQ(sim::format({t.back()}), "R32 McSPI0_SYSSTATUS 0x00000001\n");
        }
    });
}

TEST_P(McSPI, RefusedCallsTouchNothing)
{
    run([] {
        clocked(0);
        test::begin_watch();
        McSPI_ModuleRecord before[2];
        // Taken after clocked(0), so the record holds a set clock flag and the comparison at the
        // end would also notice that flag being lost.
        std::memcpy(before, McSPI_Module, sizeof before);
        int r = -1;
        // Each pair has a module or a channel out of range, on both sides of zero. The pair 0/2
        // matters most: 4 + 2 * 16 is 36, the start of module 1's record, so an unchecked channel
        // 2 would overwrite its clock flag. The last module is the smallest int, written as a
        // subtraction because 2147483648 does not fit an int.
        const int bad[][2] = {{2, 0}, {-1, 0}, {0, 2}, {0, -1}, {1000, 1000}, {-2147483647 - 1, 0}};
        for (const auto &b : bad) {
            SCOPED_TRACE(std::to_string(b[0]) + "/" + std::to_string(b[1]));
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_Setting(b[0], b[1], 0, 0, 4, 0, 0, 6, 8); }), "");
            EXPECT_EQ(r, 0);
            TARNA_McSPI_Tx(b[0], b[1], 0x1234);
            // A refusal returns the same 0 as a received zero word, so a caller cannot tell them
            // apart from the result.
            EXPECT_EQ(TARNA_McSPI_Rx(b[0], b[1]), 0);
        }
        for (int m : {2, -1, 1000}) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(m); }),
                      "TARNA_McSPI_work: Unknow McSPI module ID : " + std::to_string(m) + "\n");
            EXPECT_EQ(r, 0);
            EXPECT_EQ(test::stdout_of([&] { TARNA_McSPI_Reset(m); }),
                      "TARNA_McSPI_Reset: Unknow McSPI module ID : " + std::to_string(m) + "\n");
        }
        EXPECT_EQ(std::memcmp(before, McSPI_Module, sizeof before), 0) << "a record changed";
        test::expect_untouched("a call with a bad module or channel");
    });
}

TEST_P(McSPI, RegisterHelpers)
{
    run([] {
        test::map_board();
        // The offset is added through a char pointer so that it counts bytes. Added to the
        // uint32_t pointer, 0x960 would land four times as far away.
        volatile uint32_t *pad = reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile char *>(CM_ptr) + 0x960);
        // The control module drops writes from user space (device mode
        // models that): the trace shows where each store went.
        const bool stored = sim::mode() == Mode::Memory;
        sim::clear_trace();
        write_reg(CM_ptr, 0x95C, 0x32);
        EXPECT_EQ(sim::peek(p9_pad(17)), stored ? 0x32u : 0x27u);
        // 0x960 - 4 is 0x95C, the pad of P9_17. A negative offset must stay signed on its way
        // through the helper.
        EXPECT_EQ(read_reg(pad, -4), sim::peek(p9_pad(17))) << "offsets count bytes, either way";
        write_reg(pad, -4, 0x33);
        EXPECT_EQ(sim::peek(p9_pad(17)), stored ? 0x33u : 0x27u);
        if (!stored) {
            EXPECT_EQ(sim::format(sim::trace()), "W32 CONTROL_conf_spi0_cs0 0x00000032\n"
                                                 "R32 CONTROL_conf_spi0_cs0 0x00000027\n"
                                                 "W32 CONTROL_conf_spi0_cs0 0x00000033\n");
        }
        test::begin_watch();
        write_reg(nullptr, 0x95C, 1);
        // MAP_FAILED is all ones, so a null test alone would let it through and the store would
        // fault.
        write_reg(static_cast<volatile uint32_t *>(MAP_FAILED), 0, 1);
        EXPECT_EQ(read_reg(nullptr, 0x95C), 0u);
        EXPECT_EQ(read_reg(static_cast<volatile uint32_t *>(MAP_FAILED), 0), 0u);
        test::expect_untouched("a register helper without a window");
    });
}

// Runs every TEST_P above twice, once on plain memory and once on the simulated devices. This is
// why those tests preset a status or branch on sim::mode().
INSTANTIATE_TEST_SUITE_P(Modes, McSPI, testing::Values(Mode::Memory, Mode::Device), test::mode_name);

// ---- the register sequence of a transfer (device mode) ------------------------------

TEST(McSPIDevice, TransferRegisterSequence)
{
    test::in_fresh_process(Mode::Device, [] {
        clocked(0);
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 0, 4, 0, 0, 6, 8), 1);  // transmit and receive
        ASSERT_EQ(TARNA_McSPI_Setting(0, 1, 0, 2, 4, 0, 0, 6, 8), 1);  // transmit only
        // Gives channel 0 an answer that differs from the word it sends. Had it been 0xA5 too, a
        // mix-up of sent and received words would go unnoticed.
        sim::script_spi_peer(0, 0, {0x3C});
        TARNA_McSPI_Tx(0, 0, 0xA5);
        TARNA_McSPI_Tx(0, 1, 0x5A);
        test::begin_watch();
        EXPECT_EQ(TARNA_McSPI_work(0), 1);
        // The word is written without waiting for TXS. On channel 0 the final status is 7, and RX0
        // is read before the channel is disabled; on channel 1 it is 6 and the receive register is
        // not read. Channel 1 starts after channel 0 has been disabled.
        test::expect_sequence("W32 McSPI0_CH0CTRL 0x00000001\n"
                              "W32 McSPI0_TX0 0x000000a5\n"
                              "R32 McSPI0_CH0STAT 0x00000000\n"
                              "R32 McSPI0_CH0STAT 0x00000000\n"
                              "R32 McSPI0_CH0STAT 0x00000007\n"  // EOT, TXS, RXS
                              "R32 McSPI0_RX0 0x0000003c\n"
                              "W32 McSPI0_CH0CTRL 0x00000000\n"
                              "W32 McSPI0_CH1CTRL 0x00000001\n"
                              "W32 McSPI0_TX1 0x0000005a\n"
                              "R32 McSPI0_CH1STAT 0x00000000\n"
                              "R32 McSPI0_CH1STAT 0x00000000\n"
                              "R32 McSPI0_CH1STAT 0x00000006\n"  // EOT, TXS: nothing to receive
                              "W32 McSPI0_CH1CTRL 0x00000000\n");
        EXPECT_EQ(TARNA_McSPI_Rx(0, 0), 0x3C);
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"McSPI0 channel 0: word 0x000000a5 out, 0x0000003c in",
                                            "McSPI0 channel 1: word 0x0000005a out"}));
    });
}

// ---- bounded polls (memory mode: a controller that never answers) -------------------

TEST(McSPIPolls, GiveUpAfterASecond)
{
    test::in_fresh_process(Mode::Memory, [] {
        clocked(0);
        sim::poke(spi_reg(0, 0x114), 0);  // RESETDONE never comes
        EXPECT_EQ(test::stdout_of([] { TARNA_McSPI_Reset(0); }), "TARNA_McSPI_Reset: McSPI 0 reset time-out!\n");
        // Reset timed out just before, yet Setting still succeeds: it depends on the window and
        // the clock, not on an earlier reset having finished.
        ASSERT_EQ(TARNA_McSPI_Setting(0, 0, 0, 0, 4, 0, 0, 6, 8), 1);
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(0); }),
                  "TARNA_McSPI_work: McSPI 0 channel 0 transfer time-out!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(sim::peek(spi_reg(0, 0x134)), 0u) << "the channel is left disabled";
        // EOT without RXS in a receiving mode also ends in the time-out.
        sim::poke(spi_reg(0, 0x130), 0x4);
        // Called again without a new Setting. That it times out instead of returning 1 shows that
        // the channel stays active after a failed transfer, so a caller can simply retry.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_McSPI_work(0); }),
                  "TARNA_McSPI_work: McSPI 0 channel 0 transfer time-out!\n");
        EXPECT_EQ(r, 0);
    });
}
