// The values a test asserts: header pin levels as a probe sees them, pads,
// PWM outputs by name, analog inputs; and the board reset in place, under a
// library that keeps its mapping.
#include <sys/mman.h>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Pull;
using larkspur_sim::PwmState;
namespace sim = larkspur_sim;

class SimValues : public test::FreshBoard {};

INSTANTIATE_TEST_SUITE_P(Modes, SimValues, testing::Values(Mode::Memory, Mode::Device), test::mode_name);

// Device mode: the set register changes the latch (memory mode only stores).
TEST(SimValuesDevice, PinLevelsAsAProbeSeesThem)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        ASSERT_EQ(iolib_setdir(8, 12, 1), 0);  // BeagleBone's DIR_OUT
        pin_high(8, 12);
        sim::set_input("P9_15", true);
        // An input's latch set, the pin an input: the outside world's level.
        sim::poke("GPIO1_DATAOUT", sim::peek("GPIO1_DATAOUT") | 1u << 16 | 1u << 17);
        const struct {
            const char *pin;
            bool known, high, driven;
        } cases[] = {
            {"P8_12", true, true, true},     // output, latch high
            {"P9_15", true, true, false},    // input driven high outside (latch set too)
            {"P9_23", true, false, false},   // input, latch set, nothing outside
            {"P8_11", true, false, false},   // input, untouched: its pull-down
            {"P8_7", true, true, false},     // input, untouched: its pull-up
            {"P9_1", false, false, false},   // ground
            {"P9_39", false, false, false},  // AIN0
            {"P8_47", false, false, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.pin);
            const sim::PinLevel l = sim::pin_level(c.pin);
            EXPECT_EQ(l.known, c.known);
            EXPECT_EQ(l.high, c.high);
            EXPECT_EQ(l.driven, c.driven);
        }
        pin_low(8, 12);
        EXPECT_FALSE(sim::pin_level("P8_12").high);
        // The pad in another mode: the latch no longer reaches the pin.
        pin_high(8, 12);
        ASSERT_TRUE(sim::set_pad("P8_12", sim::PadConfig{4, true, false, true, false}));
        EXPECT_FALSE(sim::pin_level("P8_12").driven);
        EXPECT_FALSE(sim::pin_level("P8_12").high);
        sim::set_input("P8_12", true);
        EXPECT_TRUE(sim::pin_level("P8_12").high);
    });
}

TEST(SimValuesMemory, PadsAsTheBootLeftThem)
{
    test::in_fresh_process(Mode::Memory, [] {
        const struct {
            const char *pin;
            bool known;
            unsigned mode;
            Pull pull;
            bool rx, slow;
        } cases[] = {
            {"P8_12", true, 7, Pull::Down, true, false},  // GPIO, pull-down
            {"P8_7", true, 7, Pull::Up, true, false},     // GPIO, pull-up
            {"P9_19", true, 3, Pull::Up, true, true},     // I2C2 SCL
            {"P8_27", true, 0, Pull::None, false, false}, // lcd (HDMI)
            {"P9_1", false, 0, Pull::Down, false, false},
            {"P9_99", false, 0, Pull::Down, false, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.pin);
            const sim::PadState p = sim::pad_state(c.pin);
            EXPECT_EQ(p.known, c.known);
            EXPECT_EQ(p.mode, c.mode);
            EXPECT_EQ(p.pull, c.pull);
            EXPECT_EQ(p.rx, c.rx);
            EXPECT_EQ(p.slow, c.slow);
        }
        ASSERT_TRUE(sim::set_pad("P9_14", sim::PadConfig{6, false, false, false, true}));
        const sim::PadState p = sim::pad_state("P9_14");
        EXPECT_EQ(p.mode, 6u);
        EXPECT_EQ(p.pull, Pull::None);
        EXPECT_FALSE(p.rx);
        EXPECT_TRUE(p.slow);
    });
}

TEST(SimValuesMemory, PwmOutputsByName)
{
    test::in_fresh_process(Mode::Memory, [] {
        EXPECT_EQ(sim::pwm_names(), std::vector<std::string>({"EHRPWM0A", "EHRPWM0B", "EHRPWM1A", "EHRPWM1B",
                                                               "EHRPWM2A", "EHRPWM2B", "ECAP0", "ECAP1", "ECAP2"}));
        EXPECT_EQ(sim::pwm("EHRPWM0A").state, PwmState::ClockOff);
        EXPECT_FALSE(sim::pwm("EHRPWM3A").known);
        EXPECT_FALSE(sim::pwm("ehrpwm0a").known);
        // 1 kHz, A high for CMPA of each period, B for CMPB.
        test::preset_pwmss0_1khz();
        EXPECT_EQ(sim::pwm("EHRPWM0A").state, PwmState::TimeBaseOff) << "pwmss_ctrl: no time base on a booted board";
        ASSERT_TRUE(sim::boot_config("timebase PWMSS0 on"));
        const sim::PwmValue a = sim::pwm("EHRPWM0A"), b = sim::pwm("EHRPWM0B");
        EXPECT_TRUE(a.known);
        EXPECT_EQ(a.state, PwmState::Running);
        EXPECT_NEAR(a.hz, 100e6 / 2 / 50001, 1e-9);  // CLKDIV 1, HSPCLKDIV 2: 50 MHz over TBPRD + 1
        EXPECT_TRUE(a.duty_known);
        EXPECT_NEAR(a.duty, 100.0 * 25000 / 50001, 1e-9);
        EXPECT_NEAR(b.duty, 100.0 * 12500 / 50001, 1e-9);
        sim::poke16("PWMSS0_TBCTL", 0x0082);  // up-down count: the duty is not modelled
        EXPECT_NEAR(sim::pwm("EHRPWM0A").hz, 50e6 / 100000, 1e-9);
        EXPECT_FALSE(sim::pwm("EHRPWM0A").duty_known);
        sim::poke16("PWMSS0_TBCTL", 0x0083);  // frozen
        EXPECT_EQ(sim::pwm("EHRPWM0A").state, PwmState::Stopped);
        EXPECT_NEAR(sim::pwm("EHRPWM0A").duty, 100.0 * 25000 / 50001, 1e-9);
        sim::poke("PWMSS0_CLKCONFIG", sim::peek("PWMSS0_CLKCONFIG") & ~0x100u);  // ePWM clock not requested
        EXPECT_EQ(sim::pwm("EHRPWM0B").state, PwmState::TimeBaseOff);

        // eCAP0: capture mode generates nothing; APWM 1 kHz, 25 % active.
        EXPECT_EQ(sim::pwm("ECAP0").state, PwmState::Off);
        EXPECT_EQ(sim::pwm("ECAP0").hz, 0.0);
        sim::poke("ECAP0_CAP1", 99999);
        sim::poke("ECAP0_CAP2", 25000);
        sim::poke16("ECAP0_ECCTL2", 0x0210);
        const sim::PwmValue e = sim::pwm("ECAP0");
        EXPECT_EQ(e.state, PwmState::Running);
        EXPECT_NEAR(e.hz, 1000.0, 1e-9);
        EXPECT_NEAR(e.duty, 25.0, 1e-9);
        sim::poke16("ECAP0_ECCTL2", 0x0200);  // TSCTRSTOP clear
        EXPECT_EQ(sim::pwm("ECAP0").state, PwmState::Stopped);
        EXPECT_EQ(sim::pwm("ECAP1").state, PwmState::ClockOff);
    });
}

TEST(SimValuesDevice, AnalogInputs)
{
    test::in_fresh_process(Mode::Device, [] {
        EXPECT_TRUE(sim::ain(0).known);
        EXPECT_EQ(sim::ain(0).code, 0);
        sim::set_ain(3, 4095);
        EXPECT_EQ(sim::ain(3).code, 4095);
        EXPECT_NEAR(sim::ain(3).volts, 1.8, 1e-12);
        sim::set_ain(5, 2048);
        EXPECT_NEAR(sim::ain(5).volts, 1.8 * 2048 / 4095, 1e-12);
        // A waveform: the sample its next sampling reads.
        sim::set_ain(1, {100, 200});
        EXPECT_EQ(sim::ain(1).code, 100);
        EXPECT_FALSE(sim::ain(8).known);
    });
}

TEST_P(SimValues, ResetKeepsTheProgramsMapping)
{
    const Mode mode = GetParam();
    run([mode] {
        test::map_board();
        ASSERT_EQ(iolib_setdir(8, 12, 1), 0);
        pin_high(8, 12);
        sim::set_input("P9_15", true);
        sim::set_ain(2, 1234);
        sim::poke("CM_PER_EPWMSS1_CLKCTRL", 2);
        const bool device = sim::mode() == Mode::Device;
        if (device) {  // a scripted input due at the next access of GPIO1_OE
            ASSERT_TRUE(sim::load_stimulus("after 1 GPIO1_OE set P9_23 high"));
        }
        const std::vector<int> descriptors = sim::dev_mem_descriptors();
        const std::size_t windows = sim::windows().size();

        sim::reset_board();
        EXPECT_EQ(sim::peek("GPIO1_OE"), 0xFFFFFFFFu);
        EXPECT_EQ(sim::peek("GPIO1_DATAOUT"), 0u);
        EXPECT_EQ(sim::peek("CM_PER_EPWMSS1_CLKCTRL") & 3u, 0u);
        EXPECT_EQ(sim::peek("GPIO1_REVISION"), 0x50600801u) << "start values written again";
        EXPECT_FALSE(sim::pin_level("P9_15").high);
        EXPECT_EQ(sim::ain(2).code, 0);
        EXPECT_TRUE(sim::trace().empty());
        EXPECT_EQ(sim::dev_mem_descriptors(), descriptors);
        EXPECT_EQ(sim::windows().size(), windows);
        EXPECT_EQ(sim::mode(), mode);

        // The library's windows still reach the board.
        ASSERT_EQ(iolib_setdir(8, 12, 1), 0);
        pin_high(8, 12);
        EXPECT_EQ(sim::peek("GPIO1_OE"), ~(1u << 12));
        if (!device) {  // memory mode: the store stays in the set register
            EXPECT_EQ(sim::peek("GPIO1_SETDATAOUT"), 1u << 12);
        } else {
            EXPECT_TRUE(sim::pin_level("P8_12").high);
            EXPECT_FALSE(sim::pin_level("P9_23").high) << "the scripted input was dropped";
            EXPECT_EQ(sim::format(sim::trace("GPIO1")), "R32 GPIO1_OE 0xffffffff\n"
                                                         "W32 GPIO1_OE 0xffffefff\n"
                                                         "W32 GPIO1_SETDATAOUT 0x00001000\n");
        }
        sim::reset_board(sim::Start::Reset);
        EXPECT_EQ(sim::peek("CM_PER_GPIO1_CLKCTRL") & 3u, 0u) << "from reset: GPIO1's clock off";
    });
}
