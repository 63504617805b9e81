// The simulated McSPI controllers: soft reset, the transfer of one word in
// each transfer mode, the peer at the other end, clock gating, and the
// controllers' activity in words.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

constexpr std::uint32_t MCSPI0 = 0x48030000;

volatile uint32_t *map_mcspi0()
{
    return test::map_physical(MCSPI0, 0x1000);
}

volatile uint32_t &at(volatile uint32_t *w, std::uint32_t offset)
{
    return w[offset / 4];
}

// One load, as a value (an assertion may look at its arguments twice).
uint32_t rd(volatile uint32_t *w, std::uint32_t offset)
{
    return w[offset / 4];
}

// A clocked McSPI0 with channel 0 configured as `conf`.
volatile uint32_t *channel0(std::uint32_t conf)
{
    sim::poke("CM_PER_SPI0_CLKCTRL", 2);
    volatile uint32_t *w = map_mcspi0();
    if (w != nullptr) {
        at(w, 0x128) = 0;  // master
        at(w, 0x12C) = conf;
    }
    return w;
}

}  // namespace

TEST(SimMcspi, SoftResetIsDoneAFewReadsLater)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *w = channel0(0x103D3);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(rd(w, 0x114), 1u) << "RESETDONE after power-up";
        sim::clear_trace();
        at(w, 0x110) = 0x12;
        std::vector<uint32_t> status;
        for (int i = 0; i < 4; ++i)
            status.push_back(rd(w, 0x114));
        EXPECT_EQ(status, (std::vector<uint32_t>{0, 0, 1, 1}));
        EXPECT_EQ(rd(w, 0x110), 0x10u) << "SOFTRESET clears itself";
        EXPECT_EQ(rd(w, 0x12C), 0x00060000u) << "CH0CONF back at its reset value";
        EXPECT_EQ(rd(w, 0x128), 0x4u) << "MODULCTRL back at slave";
        EXPECT_EQ(rd(w, 0x000), 0x40300A0Bu);
    });
}

TEST(SimMcspi, OneWordInEachTransferMode)
{
    test::in_fresh_process(Mode::Device, [] {
        struct Case {
            const char *what;
            uint32_t conf;  // CH0CONF
            uint32_t tx;
            std::vector<uint32_t> peer;
            uint32_t enabled;              // CH0STAT once enabled
            std::vector<uint32_t> status;  // CH0STAT after TX0 is written
            uint32_t rx;
        } cases[] = {
            {"transmit and receive, loopback", 0x603D3, 0x1A5, {}, 0x2, {0, 0, 7, 7}, 0xA5},  // 8-bit words
            {"transmit and receive, peer", 0x603D3, 0xA5, {0x13C, 0x77}, 0x2, {0, 0, 7, 7}, 0x3C},
            {"32-bit words", 0x60FD3, 0xDEADBEEF, {}, 0x2, {0, 0, 7, 7}, 0xDEADBEEF},
            // Receive only: the clock starts with the channel, TX0 is not used.
            {"receive only, peer", 0x613D3, 0x55, {0x42}, 0x0, {0, 7, 7, 7}, 0x42},
            {"receive only, nothing sent", 0x613D3, 0x55, {}, 0x0, {0, 7, 7, 7}, 0},
            {"transmit only", 0x623D3, 0x55, {0x42}, 0x2, {0, 0, 6, 6}, 0x99},  // no RXS; RX0 keeps its word
        };
        // The loopback cases need D0 (P9_21, sending) wired to D1 (P9_18, receiving).
        ASSERT_TRUE(sim::boot_config("wire P9_21 P9_18"));
        volatile uint32_t *w = channel0(0);
        ASSERT_NE(w, nullptr);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            at(w, 0x12C) = c.conf;
            sim::script_spi_peer(0, 0, c.peer);
            sim::poke("McSPI0_RX0", 0x99);
            at(w, 0x134) = 1;
            EXPECT_EQ(rd(w, 0x130), c.enabled);
            at(w, 0x138) = c.tx;
            std::vector<uint32_t> status;
            for (int i = 0; i < 4; ++i)
                status.push_back(rd(w, 0x130));
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(rd(w, 0x13C), c.rx);
            EXPECT_EQ(rd(w, 0x130), c.status.back() & ~1u) << "reading RX0 clears RXS";
            at(w, 0x134) = 0;
            EXPECT_EQ(rd(w, 0x130), 0u);
        }
        // A word written while the channel is disabled goes nowhere.
        at(w, 0x12C) = 0x603D3;
        at(w, 0x138) = 0x11;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rd(w, 0x130), 0u);
    });
}

TEST(SimMcspiDeathTest, AccessesTheControllerRefuses)
{
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device);
            (void)rd(map_mcspi0(), 0x114);
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "McSPI0\\+0x114: access while the module clock is off");
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device);
            sim::poke("CM_PER_SPI0_CLKCTRL", 2);
            at(map_mcspi0(), 0x200) = 1;
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "McSPI0\\+0x200: no such McSPI register");
}

TEST(SimMcspiDeathTest, ActivityAtExitInWords)
{
    EXPECT_EXIT(
        {
            setenv("LARKSPUR_SIM_ACTIVITY", "1", 1);
            sim::fresh_board(Mode::Device);
            sim::boot_config("wire P9_21 P9_18");  // the second word comes back looped
            sim::poke("CM_PER_SPI0_CLKCTRL", 0x30000);
            sim::script_spi_peer(0, 0, {0x3C});
            volatile uint32_t *w = channel0(0x603D3);
            at(w, 0x110) = 0x12;
            at(w, 0x128) = 0;
            at(w, 0x12C) = 0x603D3;
            for (uint32_t word : {0xA5u, 0x5Au}) {
                at(w, 0x134) = 1;
                at(w, 0x138) = word;
                while (!(rd(w, 0x130) & 1u)) {
                }
                (void)rd(w, 0x13C);
                at(w, 0x134) = 0;
            }
            at(w, 0x12C) = 0x623D3;  // transmit only: nothing comes in
            at(w, 0x134) = 1;
            at(w, 0x138) = 0x77;
            while (!(rd(w, 0x130) & 4u)) {
            }
            at(w, 0x134) = 0;
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        R"re(larkspur-sim: McSPI0 channel 0: master, SPI mode 3, 8-bit words, transmit and receive, 3000 kHz
larkspur-sim: McSPI0 soft reset
larkspur-sim: McSPI0 channel 0: master, SPI mode 3, 8-bit words, transmit and receive, 3000 kHz
larkspur-sim: McSPI0 channel 0: word 0x000000a5 out, 0x0000003c in
larkspur-sim: McSPI0 channel 0: word 0x0000005a out, 0x0000005a in
larkspur-sim: McSPI0 channel 0: master, SPI mode 3, 8-bit words, transmit only, 3000 kHz
larkspur-sim: McSPI0 channel 0: word 0x00000077 out
$)re");
}

// What a master receives with no scripted peer is what the wiring gives:
// nothing wired, the input line's idle level (its pad's pull); a declared
// wire from the output pin to the input pin, the word sent.
TEST(SimMcspi, AMasterHearsOnlyWhatIsWired)
{
    const struct {
        const char *boot;  // boot configuration
        uint32_t rx;
    } kCases[] = {
        {"", 0x00},                                // P9_18 booted as a GPIO input with its pull-down
        {"pad P9_18 mode 0 pull-up rx", 0xFF},     // spi0_d1 with its pull-up: ones
        {"pad P9_18 mode 0 no-pull rx", 0x00},
        {"wire P9_21 P9_18", 0xA5},                // D0 (sending) to D1 (receiving)
        {"wire P9_21 P9_22", 0x00},                // a wire to another pin loops nothing back
        // SCLK's pad with its receiver off: the data is never re-timed, nothing comes in.
        {"wire P9_21 P9_18\npad P9_22 mode 0 pull-up", 0x00},
        {"wire P9_21 P9_18\npad P9_22 mode 0 pull-up rx", 0xA5},
    };
    for (const auto &c : kCases) {
        test::in_fresh_process(Mode::Device, [&c] {
            ASSERT_TRUE(sim::boot_config(c.boot));
            volatile uint32_t *w = channel0(0x603D3);  // 8-bit words, D0 out, D1 in
            ASSERT_NE(w, nullptr);
            at(w, 0x134) = 1;
            at(w, 0x138) = 0xA5;
            while (!(rd(w, 0x130) & 1u)) {
            }
            EXPECT_EQ(rd(w, 0x13C), c.rx) << c.boot;
        });
    }
}

// A slave moves a word only while a master clocks it: without a scripted
// master the word never completes; once one is scripted, it does.
TEST(SimMcspi, ASlaveWaitsForItsMaster)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *w = channel0(0x603D3);
        ASSERT_NE(w, nullptr);
        at(w, 0x128) = 0x4;  // slave
        at(w, 0x134) = 1;
        at(w, 0x138) = 0x11;
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(rd(w, 0x130) & 5u, 0u) << "no EOT and no RXS without a master";
        sim::script_spi_peer(0, 0, {0x5C});
        std::uint32_t stat = 0;
        for (int i = 0; i < 10 && !(stat & 1u); ++i)
            stat = rd(w, 0x130);
        EXPECT_EQ(stat & 5u, 5u);
        EXPECT_EQ(rd(w, 0x13C), 0x5Cu);
    });
}
