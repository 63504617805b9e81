// Pad-mux check and the console reports (GPIO clocks, header pads) on the
// simulated board.
#include <cerrno>
#include <string>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// Entries in the header tables that stand for a pad are byte offsets from this base, so CONTROL +
// entry is the physical address of the pad's register. The last test also uses it as the address
// whose mapping is made to fail.
constexpr uint32_t CONTROL = 0x44E10000;

std::string hex(uint32_t v)
{
    // The text needs eleven bytes with its terminator. Lower-case digits and the full eight places
    // matter, because the result is compared with trace lines such as 0x0006011a.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// A table entry is either a small pad offset, whose top four bits are zero, or a name marker such
// as 0xF0000003, whose low four bits index ExpHeader_NameTable. One bit in the top four is enough
// to make it a name.
bool named(uint32_t entry)
{
    return (entry & 0xF0000000u) != 0;
}

// Pins count from 1 and the tables from 0. Nothing is checked here: pin must be 1 to 46, and a
// port other than 8 selects the P9 table.
uint32_t pad_entry(int port, int pin)
{
    return (port == 8 ? ExpHeader_MODE0_P8 : ExpHeader_MODE0_P9)[pin - 1];
}

// Call this only for a pin whose entry is not a name. A marker added to CONTROL would wrap round
// in 32 bits and give an address unrelated to the pad.
void set_pad(int port, int pin, uint32_t value)
{
    sim::poke(CONTROL + pad_entry(port, pin), value);
}

// Yields the simulator's own name for the pad register, so an expected trace line can be built
// without spelling the name out.
std::string pad_reg(int port, int pin)
{
    return sim::reg_name(CONTROL + pad_entry(port, pin));
}

// The banner starts with a newline and the rule ends with one. The header test relies on the
// latter: it finds the first pin line by searching for a newline followed by P.
const char *const kBanner = "\n******************************************************\n";
const char *const kRule = "******************************************************\n";

// The header report as a person reads it, from the pad values the board holds.
std::string expected_header_report(int port)
{
    // Each array is indexed by the raw register bit. The last one runs the other way round from
    // the receiver's, because its bit disables the pull: 0 reads "Enable" and 1 reads "Disable".
    static const char *const slew[2] = {"Fast", "Slow"}, *const rx[2] = {"Disable", "Enable"},
                             *const pulltype[2] = {"Pulldown", "Pullup"}, *const pullden[2] = {"Enable", "Disable"};
    std::string out = std::string(kBanner) + "************ Expansion Header Information ************\n" + kRule;
    for (int pin = 1; pin <= 46; ++pin) {
        char line[512];
        const uint32_t entry = pad_entry(port, pin);
        // A named pin has no register behind it, so its line is built from the name table alone
        // and no address is formed from the entry.
        if (named(entry)) {
            std::snprintf(line, sizeof line, "P%d_%2d : \t%s%s| P%d_%2d\n", port, pin, ExpHeader_NameTable[entry & 0xF],
                          std::string(15, '\t').c_str(), port, pin);
        } else {
            // The header test calls this function before it counts the traced accesses, so these
            // peeks have to stay out of the trace for that count to hold.
            const uint32_t v = sim::peek(CONTROL + entry);
            // For 0x30 this gives s = 0, r = 1, t = 1 and d = 0, with mux mode 0: fast slew,
            // receiver on, pull-up selected, pull enabled.
            const int s = (v >> 6) & 1, r = (v >> 5) & 1, t = (v >> 4) & 1, d = (v >> 3) & 1;
            // A pad line ends with a space before the newline and a named line does not. The
            // reports are compared byte for byte, so that difference has to stay.
            std::snprintf(line, sizeof line,
                          "P%d_%2d : \tSLEWCTRL %d (%s) \t,RXACTIVE %d (%s)\t,PULLTYPESEL %d (%s) \t,PULLDEN %d (%s) "
                          "\t,MUXMODE : %d \t| P%d_%2d \n",
                          port, pin, s, slew[s], r, rx[r], t, pulltype[t], d, pullden[d], static_cast<int>(v & 7), port,
                          pin);
        }
        out += line;
    }
    return out;
}

class Reports : public test::FreshBoard {};

}  // namespace

// ---- pad check -----------------------------------------------------------------

TEST_P(Reports, PinmuxCheckComparesTheSelectedFields)
{
    run([] {
        test::map_board();
        struct Case {
            // The low byte of the word selects the fields to compare and the next byte holds the
            // values expected in them. With 0x2F2F, receiver, pull disable and mode are compared:
            // pad 0x27 differs in bit 3 and gives 0, while 0x6F differs only in the unselected bit
            // 6 and gives 1.
            uint32_t pad, word;
            int result;
        } cases[] = {
            {0x27, 0x0007, 0},      // mode 7 is not mode 0
            {0x27, 0x0707, 1},      // mode 7
            {0x27, 0x2727, 1},      // mode 7, receiver on, pull-down, pull enabled, fast
            {0x27, 0x3F7F, 0},      // pull-up and pull disabled expected
            {0x27, 0x2F2F, 0},      // pull disabled expected
            {0x2F, 0x2F2F, 1},      // ... and found; slew and pull type ignored
            {0x6F, 0x2F2F, 1},
            {0x27, 0x0001, 0},      // one mux bit selects the whole mode: 7 against 0
            {0x27, 0x0701, 1},
            {0x27, 0x0000, 1},      // nothing compared
            {0x07, 0x2020, 0},      // receiver off, on expected
            {0x67, 0x0040, 0},      // slow slew, fast expected
            {0x57, 0x1010, 1},      // pull-up
            {0x27, 0xFFFF0787, 1},  // bit 7 and bits 15-31 of the word are ignored
            {0xFFFFFF87, 0x0707, 1},  // so are pad bits 31-7
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(hex(c.pad) + " word " + hex(c.word));
            // The pad is written before the watch starts, so that the check's own read is the only
            // access in the expected sequence.
            set_pad(9, 15, c.pad);
            test::begin_watch();
            // No case expects -1, so a result that was never assigned cannot pass.
            int r = -1;
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_pinmux_check(9, 15, c.word); }), "");
            EXPECT_EQ(r, c.result);
            // One 32-bit read is expected for each case, even for word 0, where no field is
            // compared.
            test::expect_sequence("R32 " + pad_reg(9, 15) + " " + hex(c.pad) + "\n");
        }
        // Every pin with a pad answers 1 to the empty word.
        for (int port = 8; port <= 9; ++port)
            for (int pin = 1; pin <= 46; ++pin)
                if (!named(pad_entry(port, pin))) {
                    // With no field selected the pad's content cannot matter, so this shows that
                    // each pad's address is accepted and readable, whatever value it holds.
                    EXPECT_EQ(TARNA_sys_pinmux_check(port, pin, 0), 1) << port << "_" << pin;
                }
    });
}

TEST_P(Reports, PinmuxCheckRefusesWhatHasNoPad)
{
    run([] {
        const std::string message = "TARNA_sys_pin_mux_check : parameter error!\n";
        int r = -1;
        // The other test shows that P9_15 has a pad, so the refusal here can only come from the
        // board not being mapped yet.
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_pinmux_check(9, 15, 7); }), message) << "before iolib_init";
        EXPECT_EQ(r, 0);
        test::map_board();
        test::begin_watch();
        // Bad ports and pins, then pins whose entry is a name: supply, ground,
        // analog, and the two GPIO pins without a known pad.
        const int cases[][2] = {{9, 47}, {7, 1},  {10, 1}, {9, 0},  {8, -1}, {-2147483647 - 1, 1},
                                {8, 1},  {8, 18}, {9, 12}, {9, 3},  {9, 32}, {9, 39}, {9, 46}};
        // The lowest int is among the ports because subtracting 8 from it would overflow. The
        // range has to be settled before the port is turned into a table index.
        for (const auto &c : cases) {
            EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_pinmux_check(c[0], c[1], 0x0707); }), message)
                << c[0] << "_" << c[1];
            EXPECT_EQ(r, 0);
        }
        // The watch began before the loop, so this one check covers every refused pair.
        test::expect_untouched("a refused pad check");
    });
}

// ---- clock report -------------------------------------------------------------

TEST_P(Reports, GpioClockReport)
{
    run([] {
        test::map_board();
        // The four GPIO values below give IDLEST 0, 3, 1, 2 and MODULEMODE 2, 0, 1, 3, so each
        // text of both fields is printed once. For example 0x00050001 has bit 18 set, 1 in bits
        // 17-16 and 1 in bits 1-0.
        sim::poke("CM_PER_L4LS_CLKSTCTRL", 0x0006011A);
        sim::poke("CM_WKUP_GPIO0_CLKCTRL", 0x00040002);
        sim::poke("CM_PER_GPIO1_CLKCTRL", 0x00030000);
        sim::poke("CM_PER_GPIO2_CLKCTRL", 0x00050001);
        sim::poke("CM_PER_GPIO3_CLKCTRL", 0x00060003);
        test::begin_watch();
        const std::string report = test::stdout_of([] { TARNA_sys_GPIO_CLK_status(); });
        // Register values are expected in upper-case hex without prefix or leading zeros:
        // 0x0006011A prints as 6011A. The GPIO3 block is expected without an OPTFCLKEN line.
        EXPECT_EQ(report, std::string(kBanner) + "************ GPIO Clock module Information ***********\n" + kRule +
                              "CM_PER CM_PER_L4LS_CLKSTCTRL : 6011A\n\n"
                              "CM_WKUP CM_WKUP_GPIO0_CLKCTRL : 40002\n"
                              "\t[18]    OPTFCLKEN_GPIO_0_GDBCLK : 1 (FCLK_EN)\n"
                              "\t[17-18] IDLEST                  : 0 (Func)\n"
                              "\t[0-1]   MODULEMODE              : 2 (Enable)\n\n"
                              "CM_PER CM_PER_GPIO1_CLKCTRL : 30000\n"
                              "\t[18]    OPTFCLKEN_GPIO_1_GDBCLK : 0 (FCLK_DIS)\n"
                              "\t[17-18] IDLEST                  : 3 (Disable)\n"
                              "\t[0-1]   MODULEMODE              : 0 (Disable)\n\n"
                              "CM_PER CM_PER_GPIO2_CLKCTRL : 50001\n"
                              "\t[18]    OPTFCLKEN_GPIO_2_GDBCLK : 1 (FCLK_EN)\n"
                              "\t[17-18] IDLEST                  : 1 (Trans)\n"
                              "\t[0-1]   MODULEMODE              : 1 (Reserve)\n\n"
                              "CM_PER CM_PER_GPIO3_CLKCTRL : 60003\n"
                              "\t[17-18] IDLEST                  : 2 (Idle)\n"
                              "\t[0-1]   MODULEMODE              : 3 (Reserve)\n\n");
        EXPECT_TRUE(sim::changes_since_snapshot().empty()) << "the clock report changed a register";
        // The exact access list is checked in device mode only. In memory mode the text and the
        // unchanged registers are the evidence.
        if (sim::mode() == Mode::Device) {
            // Each register is read once and in the order printed, so the raw value and the
            // decoded fields of a block come from the same read.
            EXPECT_EQ(sim::format(sim::trace()), "R32 CM_PER_L4LS_CLKSTCTRL 0x0006011a\n"
                                                 "R32 CM_WKUP_GPIO0_CLKCTRL 0x00040002\n"
                                                 "R32 CM_PER_GPIO1_CLKCTRL 0x00030000\n"
                                                 "R32 CM_PER_GPIO2_CLKCTRL 0x00050001\n"
                                                 "R32 CM_PER_GPIO3_CLKCTRL 0x00060003\n");
        }
    });
}

// ---- header report ------------------------------------------------------------

TEST_P(Reports, HeaderReportShowsEveryPin)
{
    run([] {
        test::map_board();
        // Each pad gets its own mix of fields, so every bit shows somewhere.
        unsigned n = 0;
        // The multiplier 0x25 is odd, so the products stay distinct modulo 128. The 43 + 22 = 65
        // pads therefore all get different values: 0x00, 0x25, 0x4A, 0x6F, 0x14 and so on. A
        // report that mixed up two pads would show it.
        for (int port = 8; port <= 9; ++port)
            for (int pin = 1; pin <= 46; ++pin)
                if (!named(pad_entry(port, pin)))
                    set_pad(port, pin, (n++ * 0x25u) & 0x7Fu);
        struct Case {
            int port, named_lines;
        } cases[] = {{8, 3}, {9, 24}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.port);
            test::begin_watch();
            const std::string report = test::stdout_of([&] { TARNA_sys_Expansion_Header_status(c.port); });
            EXPECT_EQ(report, expected_header_report(c.port));
            std::size_t lines = 0, named_lines = 0;
            // Only the first column follows a newline; the repeated pin name at the end of a line
            // follows a bar and a space. Each pin is therefore counted once.
            for (std::size_t at = report.find("\nP"); at != std::string::npos; at = report.find("\nP", at + 1)) {
                ++lines;
                // The separator is four characters long, so +4 lands on the first character of the
                // content. A line that does not start with SLEWCTRL there adds 1 as a named one.
                named_lines += report.compare(report.find(" : \t", at) + 4, 8, "SLEWCTRL") != 0;
            }
            EXPECT_EQ(lines, 46u);
            EXPECT_EQ(named_lines, static_cast<std::size_t>(c.named_lines));
            EXPECT_TRUE(sim::changes_since_snapshot().empty()) << "the header report changed a register";
            if (sim::mode() == Mode::Device) {
                const auto accesses = sim::trace();
                // Named pins cost no access, which leaves 46 - 3 = 43 reads for P8 and 46 - 24 =
                // 22 for P9.
                EXPECT_EQ(accesses.size(), 46u - static_cast<std::size_t>(c.named_lines)) << "one read per pad";
                for (const auto &a : accesses)
                    EXPECT_FALSE(a.write) << sim::format({a});
            }
        }
        // Spot checks of the layout: two-column pin numbers, fifteen tabs.
        const std::string p9 = test::stdout_of([] { TARNA_sys_Expansion_Header_status(9); });
        // These lines are written out in full, because expected_header_report uses the same tables
        // as the library and would repeat a wrong entry in them.
        EXPECT_NE(p9.find("\nP9_ 1 : \tGND\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t| P9_ 1\n"), std::string::npos);
        EXPECT_NE(p9.find("\nP9_12 : \tUnknow\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t| P9_12\n"), std::string::npos);
        // 0x30 sets bits 5 and 4 and nothing else: receiver on and pull-up selected, with the pull
        // enabled, fast slew and mode 0.
        set_pad(9, 22, 0x30);
        EXPECT_NE(test::stdout_of([] { TARNA_sys_Expansion_Header_status(9); })
                      .find("\nP9_22 : \tSLEWCTRL 0 (Fast) \t,RXACTIVE 1 (Enable)\t,PULLTYPESEL 1 (Pullup) \t,PULLDEN 0 "
                            "(Enable) \t,MUXMODE : 0 \t| P9_22 \n"),
                  std::string::npos);
    });
}

TEST_P(Reports, HeaderReportRefusesOtherPorts)
{
    run([] {
        test::map_board();
        test::begin_watch();
        // The rejected number is echoed as a signed value, so -1 must appear as -1.
        for (int port : {10, 7, 0, -1}) {
            EXPECT_EQ(test::stdout_of([&] { TARNA_sys_Expansion_Header_status(port); }),
                      "Expansion_Header only have P8 and P9 ,please check your input port :" + std::to_string(port) +
                          "\n");
        }
        test::expect_untouched("a refused header report");
    });
}

TEST_P(Reports, ReportsBeforeInitReadNothing)
{
    run([] {
        test::begin_watch();
        EXPECT_EQ(test::stdout_of([] { TARNA_sys_GPIO_CLK_status(); }), "TARNA_sys_GPIO_CLK_status: board not mapped!\n");
        EXPECT_EQ(test::stdout_of([] { TARNA_sys_Expansion_Header_status(8); }),
                  "TARNA_sys_Expansion_Header_status: board not mapped!\n");
        // The port is judged before the mapping: port 10 gets the port message even though the
        // board is not mapped either.
        EXPECT_EQ(test::stdout_of([] { TARNA_sys_Expansion_Header_status(10); }),
                  "Expansion_Header only have P8 and P9 ,please check your input port :10\n");
        test::expect_untouched("a report before iolib_init");
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, Reports, testing::Values(Mode::Memory, Mode::Device), test::mode_name);

// ---- a board whose mapping failed ----------------------------------------------

class BrokenReports : public testing::TestWithParam<Mode> {};

// Each failure gets a process of its own, since iolib_init refuses to run a second time in the
// same process, even after a failed first attempt.
TEST_P(BrokenReports, OnlyWindowsTheLibraryHoldsAreRead)
{
    // The control module failed to map: the clock report still works, the
    // pad check and the header report read nothing.
    test::in_fresh_process(GetParam(), [] {
        // The failure has to be armed before iolib_init, which makes its mappings once.
        sim::fail_mapping(CONTROL, ENOMEM);
        test::stdout_of([] { iolib_init(); });
        // After a failed init memh is still nonzero. It shows that init ran, not that a window
        // exists, so each report has to check the window it reads.
        ASSERT_NE(memh, 0);
        sim::poke("CM_PER_GPIO1_CLKCTRL", 0x00030000);
        // The clock registers lie in the CM_PER window, which is mapped before the control module
        // and survives its failure.
        EXPECT_NE(test::stdout_of([] { TARNA_sys_GPIO_CLK_status(); })
                      .find("CM_PER CM_PER_GPIO1_CLKCTRL : 30000\n\t[18]    OPTFCLKEN_GPIO_1_GDBCLK : 0 (FCLK_DIS)\n"),
                  std::string::npos);
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_pinmux_check(9, 17, 0x0007); }),
                  "TARNA_sys_pin_mux_check : parameter error!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(test::stdout_of([] { TARNA_sys_Expansion_Header_status(9); }),
                  "TARNA_sys_Expansion_Header_status: board not mapped!\n");
        test::expect_untouched("a pad read without the control module");
    });
    // No /dev/mem at all: CM_PER is missing too.
    test::in_fresh_process(GetParam(), [] {
        // With the open refused, no window can be mapped, so now the clock report has nothing to
        // read either.
        sim::refuse_open(EACCES);
        test::stdout_of([] { iolib_init(); });
        ASSERT_NE(memh, 0);
        test::begin_watch();
        EXPECT_EQ(test::stdout_of([] { TARNA_sys_GPIO_CLK_status(); }), "TARNA_sys_GPIO_CLK_status: board not mapped!\n");
        EXPECT_EQ(test::stdout_of([] { TARNA_sys_Expansion_Header_status(8); }),
                  "TARNA_sys_Expansion_Header_status: board not mapped!\n");
        test::expect_untouched("a report without windows");
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, BrokenReports, testing::Values(Mode::Memory, Mode::Device), test::mode_name);
