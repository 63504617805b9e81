// larkspur-board-check on the simulated board: every report, and not one
// register write.
#include <string>

#include "board_check.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

namespace {

// Each write is reported by its own non-fatal failure, so one run lists them all.
void expect_reads_only(const std::vector<sim::Access> &trace)
{
    for (const sim::Access &a : trace)
        EXPECT_FALSE(a.write) << "wrote " << sim::format({a});
}

TEST(BoardCheck, PrintsEveryReportAndWritesNoRegister)
{
    for (Start start : {Start::Booted, Start::Reset}) {
        test::in_fresh_process(Mode::Device, [] {
            sim::poke("CM_PER_EPWMSS1_CLKCTRL", 0x2);  // a clocked PWMSS1
            // Drops the poke above from the trace, so the count and the read-only check below see
            // just the report's own accesses.
            sim::clear_trace();
            int result = -1;
            // result is set through the reference capture, since stdout_of returns only the text.
            const std::string out = test::stdout_of([&] { result = larkspur_board_check(); });
            EXPECT_EQ(result, 0);
            EXPECT_NE(out.find("************ GPIO Clock module Information ***********\n"), std::string::npos);
            EXPECT_NE(out.find("P8_12 : \t"), std::string::npos);
            EXPECT_NE(out.find("P9_46 : \tGND"), std::string::npos);
            // 0x00000002 has bits 17:16 at 0 and bits 1:0 at 2, giving Func and Enable; 0x00030000
            // below gives 3 and 0, both labelled Disable.
            EXPECT_NE(out.find("CM_PER_EPWMSS1_CLKCTRL   : 00000002  IDLEST 0 (Func), MODULEMODE 2 (Enable)\n"),
                      std::string::npos) << out;
            EXPECT_NE(out.find("CM_PER_SPI0_CLKCTRL      : 00030000  IDLEST 3 (Disable), MODULEMODE 0 (Disable)\n"),
                      std::string::npos) << out;
            EXPECT_NE(out.find("pwmss_ctrl               : "), std::string::npos);
            const auto trace = sim::trace();
            // 43 + 22 pads, L4LS and four GPIO clocks, six clocks and pwmss_ctrl.
            EXPECT_EQ(trace.size(), 65u + 5u + 7u);
            expect_reads_only(trace);
        }, start);
    }
}

TEST(BoardCheck, SaysSoWhenTheBoardCannotBeMapped)
{
    test::in_fresh_process(Mode::Device, [] {
        // Makes iolib_init fail, so larkspur_board_check returns 1 before its first report.
        sim::refuse_open(EACCES);
        int result = -1;
        // The captures nest without disturbing each other because they redirect different
        // descriptors; the inner one keeps standard output apart from the error text.
        const std::string err = test::stderr_of([&] {
            const std::string out = test::stdout_of([&] { result = larkspur_board_check(); });
            (void)out;
        });
        EXPECT_EQ(result, 1);
        EXPECT_NE(err.find("larkspur-board-check: the board could not be mapped"), std::string::npos) << err;
        EXPECT_TRUE(sim::trace().empty());
    });
}

}  // namespace
