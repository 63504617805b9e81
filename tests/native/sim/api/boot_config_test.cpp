// The board's boot configuration: pads and PWM time bases as a device tree
// and the kernel's drivers leave them, declared by text, in stimulus files
// and through the C++ API.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
using larkspur_sim::Start;
namespace sim = larkspur_sim;

TEST(SimBoot, PadLinesSetTheWholeRegister)
{
    const struct {
        const char *line;
        const char *reg;
        std::uint32_t value;
    } kCases[] = {
        {"pad P9_22 mode 0 pull-up rx", "CONTROL_conf_spi0_sclk", 0x30},
        {"pad P9_22 mode 0", "CONTROL_conf_spi0_sclk", 0x00},             // pull-down, receiver off
        {"pad P8_12 mode 7 no-pull slow", "CONTROL_conf_gpmc_ad12", 0x4F},
        {"pad P8_45 mode 7 pull-down rx", "CONTROL_conf_lcd_data0", 0x27},
        {"  pad P9_14 mode 6 rx   # ehrpwm1A", "CONTROL_conf_gpmc_a2", 0x26},
        {"\xEF\xBB\xBFpad P9_22 mode 0 pull-up rx", "CONTROL_conf_spi0_sclk", 0x30},  // a UTF-8 byte-order mark
    };
    for (const auto &c : kCases) {
        test::in_fresh_process(Mode::Device, [&c] {
            std::string error;
            ASSERT_TRUE(sim::boot_config(c.line, &error)) << error;
            EXPECT_EQ(sim::peek(c.reg), c.value) << c.line;
            sim::fresh_board(Mode::Memory);  // every later board boots with it
            EXPECT_EQ(sim::peek(c.reg), c.value) << c.line;
            sim::fresh_board(Mode::Memory, Start::Reset);  // a board from reset ran no device tree
            EXPECT_EQ(sim::peek(c.reg), 0x27u) << c.line;
        });
    }
}

TEST(SimBoot, BadLinesApplyNothing)
{
    const struct {
        const char *text;
        const char *error;
    } kCases[] = {
        {"pad P9_22 mode 8", "line 1: expected \"pad PIN mode N\" (N 0-7), then pull-up, pull-down or no-pull, rx and slow"},
        {"pad P9_1 mode 0", "line 1: \"P9_1\" is no header pin with a pad"},
        {"pad P9_22 mode 0 pull-up no-pull", "line 1: more than one pull for P9_22"},
        {"pad P9_22 mode 0 fast", "line 1: \"fast\" is no pad setting: expected pull-up, pull-down, no-pull, rx or slow"},
        {"timebase PWMSS3 on", "line 1: expected \"timebase PWMSSn on\" or \"timebase PWMSSn off\" (n 0-2)"},
        {"timebase PWMSS1 on\n\ntimebase PWMSS1", "line 3: expected \"timebase PWMSSn on\" or \"timebase PWMSSn off\" (n 0-2)"},
        {"at 0 set P9_15 high", "line 1: \"at\" is no boot setting: expected pad, timebase or wire"},
        {"pad P9_22 mode 0\n\xEF\xBB\xBFpad P9_22 mode 0",  // a byte-order mark starts a file only
         "line 2: \"\xEF\xBB\xBFpad\" is no boot setting: expected pad, timebase or wire"},
    };
    for (const auto &c : kCases) {
        test::in_fresh_process(Mode::Device, [&c] {
            std::string error;
            EXPECT_FALSE(sim::boot_config(c.text, &error));
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0u);
            EXPECT_EQ(sim::peek("CONTROL_conf_spi0_sclk"), 0x27u);
        });
    }
}

// A stimulus file takes the same lines: they declare the boot configuration
// when the file is loaded, in memory mode too when the file has nothing else.
TEST(SimBoot, StimulusFilesDeclareIt)
{
    test::in_fresh_process(Mode::Memory, [] {
        std::string error;
        ASSERT_TRUE(sim::load_stimulus("timebase PWMSS1 on\npad P9_14 mode 6 # ehrpwm1A\n", &error)) << error;
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x2u);
        EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_a2"), 0x6u);
        EXPECT_FALSE(sim::load_stimulus("timebase PWMSS2 on\nat 0 set P9_15 high\n", &error));
        EXPECT_EQ(error, "scripted inputs need device mode (memory mode sees no register access)");
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x2u);
        EXPECT_FALSE(sim::load_stimulus("pad P9_14 mode 9\n", &error));
        EXPECT_EQ(error, "line 1: expected \"pad PIN mode N\" (N 0-7), then pull-up, pull-down or no-pull, rx and slow");
    });
    test::in_fresh_process(Mode::Device, [] {
        char path[] = "/tmp/larkspur-boot-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const std::string text = "timebase PWMSS0 on\nat 0 set P9_15 high\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        std::string error;
        EXPECT_TRUE(sim::load_stimulus_file(path, &error)) << error;
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x1u);
        unlink(path);
    });
}

// The file of larkspur-sim --pinmux is the board's own boot configuration:
// what a test declares is applied after it, and clear_boot_config() forgets
// only what was declared.
TEST(SimBoot, ThePinmuxFileOutlivesClearBootConfig)
{
    if (std::getenv("LARKSPUR_TEST_PINMUX_CHILD") != nullptr) {
        EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_a2"), 0x6u);
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x2u);
        std::string error;
        ASSERT_TRUE(sim::boot_config("pad P9_14 mode 7\npad P9_22 mode 0 pull-up rx", &error)) << error;
        for (int board = 0; board < 2; ++board) {
            EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_a2"), 0x7u);
            EXPECT_EQ(sim::peek("CONTROL_conf_spi0_sclk"), 0x30u);
            sim::fresh_board(Mode::Memory);
        }
        sim::clear_boot_config();
        sim::fresh_board(Mode::Memory);
        EXPECT_EQ(sim::peek("CONTROL_conf_gpmc_a2"), 0x6u);
        EXPECT_EQ(sim::peek("CONTROL_pwmss_ctrl"), 0x2u);
        EXPECT_EQ(sim::peek("CONTROL_conf_spi0_sclk"), 0x27u);
        return;
    }
    // The file is read with a process's first board: this test again, in a
    // process of its own, with LARKSPUR_SIM_PINMUX as larkspur-sim sets it.
    char self[512] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string pinmux = "/tmp/larkspur-boot-" + std::to_string(getpid()) + ".pinmux";
    std::ofstream(pinmux) << "pad P9_14 mode 6   # ehrpwm1A\ntimebase PWMSS1 on\n";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LARKSPUR_TEST_PINMUX_CHILD", "1", 1);
        setenv("LARKSPUR_SIM_PINMUX", pinmux.c_str(), 1);
        // The exit status tells; the child's own summary would be counted as ours.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        const char *filter = "--gtest_filter=SimBoot.ThePinmuxFileOutlivesClearBootConfig";
#if defined(__arm__)
        // armhf programs start through qemu-arm (the host's bash runs natively).
        execl("/bin/bash", "bash", "-c", "exec \"${LARKSPUR_QEMU_ARM:-qemu-arm}\" \"$0\" \"$1\"", self, filter,
              static_cast<char *>(nullptr));
#else
        execl(self, self, filter, static_cast<char *>(nullptr));
#endif
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::remove(pinmux.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the library sees: TARNA_PWM_Init refuses a subsystem whose time base
// the kernel has not turned on, and works once the boot configuration says
// the kernel has.
TEST(SimBoot, ThePwmTimeBasesComeFromIt)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        EXPECT_EQ(test::stdout_of([] { EXPECT_EQ(TARNA_PWM_Init(), 0); }),
                  "PWMSS_module_ctrl : PWMSS-0 timebase clock disable in Control Module\n");
        test::declare_pwm_time_bases();
        EXPECT_EQ(test::stdout_of([] { EXPECT_EQ(TARNA_PWM_Init(), 1); }), "");
    });
}
