// The simulated eQEP modules of the PWM subsystems: registers by name and
// width, the position counter (preset as an encoder would leave it,
// initialised by software), flags, and the refusals of the silicon.
#include <csignal>
#include <cstdlib>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// Returns a reference, so the same helper serves loads and stores, and the volatile 16-bit type
// keeps the access at that width. Offsets count bytes, hence the detour through a byte pointer:
// QEPCTL at 0x2A is the upper half of the word that starts with QDECCTL at 0x28. The offset must
// be even.
volatile std::uint16_t &half(volatile std::uint32_t *base, std::uint32_t offset)
{
    return *reinterpret_cast<volatile std::uint16_t *>(reinterpret_cast<volatile std::uint8_t *>(base) + offset);
}

}  // namespace

TEST(SimEqep, RegistersByNameAndWidth)
{
    test::in_fresh_process(Mode::Memory, [] {
        // Offsets are relative to the module, so one table serves the three of them; the loop adds
        // the base and the name's prefix.
        const struct {
            const char *name;
            std::uint32_t offset;
            unsigned width;
        } cases[] = {
            {"QPOSCNT", 0x00, 4},  {"QPOSINIT", 0x04, 4}, {"QPOSMAX", 0x08, 4}, {"QPOSCMP", 0x0C, 4},
            {"QPOSILAT", 0x10, 4}, {"QPOSSLAT", 0x14, 4}, {"QPOSLAT", 0x18, 4}, {"QUTMR", 0x1C, 4},
            {"QUPRD", 0x20, 4},    {"QWDTMR", 0x24, 2},   {"QWDPRD", 0x26, 2},  {"QDECCTL", 0x28, 2},
            {"QEPCTL", 0x2A, 2},   {"QCAPCTL", 0x2C, 2},  {"QPOSCTL", 0x2E, 2}, {"QEINT", 0x30, 2},
            {"QFLG", 0x32, 2},     {"QCLR", 0x34, 2},     {"QFRC", 0x36, 2},    {"QEPSTS", 0x38, 2},
            {"QCTMR", 0x3A, 2},    {"QCPRD", 0x3C, 2},    {"QCTMRLAT", 0x3E, 2}, {"QCPRDLAT", 0x40, 2},
            {"REVID", 0x5C, 4},
        };
        for (unsigned m = 0; m < 3; ++m)
            for (const auto &c : cases) {
                const std::string name = "EQEP" + std::to_string(m) + "_" + c.name;
                SCOPED_TRACE(name);
                // For m = 2 and QEPCTL this gives 0x48300180 + 0x4000 + 0x2A = 0x483041AA.
                const std::uint32_t phys = 0x48300180 + 0x2000 * m + c.offset;
                EXPECT_EQ(sim::reg_address(name), phys);
                EXPECT_EQ(sim::reg_name(phys), name);
                EXPECT_EQ(sim::reg_width(phys), c.width);
            }
        EXPECT_EQ(sim::peek("EQEP0_REVID"), 0x44D31103u);
    });
}

// A native program reads an encoder's position through eqep_ptr: every
// access is served and traced.
TEST(SimEqep, PositionThroughTheLibraryWindow)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        test::declare_pwm_time_bases();
        // A failed assertion leaves the lambda here, so eqep_ptr is not used unless the library's
        // initialisation succeeded.
        ASSERT_EQ(TARNA_PWM_Init(), 1);
        // The poke plays the encoder, not the program, and comes before the trace is cleared so
        // that the trace holds the program's accesses alone.
        sim::poke("EQEP0_QPOSCNT", 1234);  // the encoder turned to 1234
        sim::clear_trace();
        // The maximum covers the full 32-bit range, so neither 1234 nor 100 lies beyond it.
        write_reg(eqep_ptr[0], 0x08, 0xFFFFFFFF);  // QPOSMAX
        write_reg(eqep_ptr[0], 0x04, 100);        // QPOSINIT
        half(eqep_ptr[0], 0x2A) = 0x0008;          // QPEN
        // QPOSINIT already holds 100, but enabling the counter does not load it: this read must
        // still give 1234.
        const std::uint32_t turned = read_reg(eqep_ptr[0], 0x00);
        // SWI (0x0080) copies QPOSINIT into the position. QPEN is written along with it because
        // the store replaces the whole register, and 0x0080 alone would switch the counter off.
        half(eqep_ptr[0], 0x2A) = 0x0088;          // QPEN, SWI
        const std::uint32_t initialised = read_reg(eqep_ptr[0], 0x00);
        EXPECT_EQ(turned, 1234u);
        EXPECT_EQ(initialised, 100u);
        // This load is part of the expected trace as its last R16 line, so it has to stay ahead of
        // the comparison below.
        EXPECT_EQ(half(eqep_ptr[0], 0x2A), 0x0008) << "SWI acts once";
        EXPECT_EQ(sim::format(sim::trace()), "W32 EQEP0_QPOSMAX 0xffffffff\n"
                                             "W32 EQEP0_QPOSINIT 0x00000064\n"
                                             "W16 EQEP0_QEPCTL 0x0008\n"
                                             "R32 EQEP0_QPOSCNT 0x000004d2\n"
                                             "W16 EQEP0_QEPCTL 0x0088\n"
                                             "R32 EQEP0_QPOSCNT 0x00000064\n"
                                             "R16 EQEP0_QEPCTL 0x0008\n");
        // The second QEPCTL store adds only the initialisation, since QPEN was already set and did
        // not change.
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"EQEP0 position counter on", "EQEP0 position counter initialised"}));
        const std::vector<std::string> out = sim::outputs();
        EXPECT_NE(std::find(out.begin(), out.end(), "EQEP0: position 100"), out.end());
        // Disabling comes after the trace and activity checks, which would otherwise see one more
        // store.
        half(eqep_ptr[0], 0x2A) = 0;
        for (const std::string &line : sim::outputs())
            EXPECT_EQ(line.find("EQEP0"), std::string::npos) << "a disabled counter shows nothing: " << line;
    });
}

TEST(SimEqep, FlagsAndStatus)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        test::declare_pwm_time_bases();
        ASSERT_EQ(TARNA_PWM_Init(), 1);
        volatile std::uint32_t *q = eqep_ptr[2];
        half(q, 0x36) = 0x0FFF;  // QFRC: every flag but INT
        // Bit 0 is INT, which cannot be forced: 0x0FFF without it is 0x0FFE.
        EXPECT_EQ(half(q, 0x32), 0x0FFE);
        half(q, 0x32) = 0;  // QFLG is read-only
        EXPECT_EQ(half(q, 0x32), 0x0FFE);
        half(q, 0x34) = 0x0006;  // QCLR
        // Writing ones clears just those flags: 0x0FFE without 0x0006 leaves 0x0FF8.
        EXPECT_EQ(half(q, 0x32), 0x0FF8);
        EXPECT_EQ(half(q, 0x34), 0);
        EXPECT_EQ(half(q, 0x36), 0);
        // QEPSTS: written ones clear the sticky bits only.
        sim::poke16("EQEP2_QEPSTS", 0x00FF);
        half(q, 0x38) = 0x00FF;
        // Of the 0x00FF poked in, the store removes 0x008E, the sticky bits 1, 2, 3 and 7; the
        // other four, 0x0071, ignore the write.
        EXPECT_EQ(half(q, 0x38), 0x0071);
    });
}

TEST(SimEqepDeathTest, AccessesTheModuleRefuses)
{
    // Offset 0x44 lies between QCPRDLAT at 0x40 and REVID at 0x5C, where the module has no
    // register. The two width cases fail in opposite directions, one access too wide and one too
    // narrow.
    const struct {
        const char *what;
        std::uint32_t offset;
        unsigned width;
        bool clocked;
        const char *report;
    } cases[] = {
        {"32-bit store to QEPCTL and QDECCTL", 0x28, 4, true, "EQEP0\\+0x28: 4-byte access to a 16-bit register"},
        {"16-bit store to QPOSCNT", 0x00, 2, true, "EQEP0\\+0x0: 2-byte access to a 32-bit register"},
        {"no register", 0x44, 4, true, "EQEP0\\+0x44: no such eQEP register"},
        {"module clock off", 0x00, 4, false, "EQEP0\\+0x0: access while the subsystem's module clock is off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // In the unclocked case no clock register is named, so a valid offset and width are
        // refused for the clock alone.
        test::expect_store_refused(0x48300180 + c.offset, c.width, c.clocked ? "CM_PER_EPWMSS0_CLKCTRL" : nullptr, c.report);
    }
}
