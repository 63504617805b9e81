// Scripted inputs: the format's refusals by line, changes counted in
// accesses (exact on any machine), timed changes, and larkspur-sim refusing
// to start a program on a bad stimulus file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// Writes the text to a file under /tmp whose name holds the process id, so test processes running
// side by side do not share one. The caller removes it.
std::string temp_file(const char *what, const std::string &text)
{
    const std::string path = "/tmp/larkspur-stimulus-" + std::to_string(getpid()) + "-" + what;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
}

// Maps the board, makes P9_15 and P9_23 inputs, then loads the script, so the setup's own register
// accesses come before the script is in force. A failed ASSERT leaves only this function; the
// calling test goes on.
void inputs(const char *script)
{
    test::map_board();
    test::stdout_of([] {
        iolib_setdir(9, 15, 0);
        iolib_setdir(9, 23, 0);
    });
    std::string error;
    ASSERT_TRUE(sim::load_stimulus(script, &error)) << error;
}

}  // namespace

TEST(SimStimulus, BadLinesAreReportedWithTheirNumber)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"at 0 set P9_15 high\nat 1x set P9_15 low\n", "line 2: \"1x\" is no time (like 0, 250us, 100ms or 1.5s)"},
        {"# comment\n\n  at 5 set P9_15 high", "line 3: \"5\" is no time (like 0, 250us, 100ms or 1.5s)"},
        {"at -1ms set P9_15 high", "line 1: \"-1ms\" is no time (like 0, 250us, 100ms or 1.5s)"},
        {"set P9_15 high", "line 1: a line starts with \"at TIME\" or \"after N REGISTER\""},
        {"at 1ms set P9_99 high", "line 1: \"P9_99\" is no GPIO pin of the P8 or P9 header"},
        {"at 1ms set P9_1 high", "line 1: \"P9_1\" is no GPIO pin of the P8 or P9 header"},
        {"at 1ms set P9_15 up", "line 1: expected \"set PIN high\" or \"set PIN low\""},
        {"at 1ms set P9_15 high now", "line 1: expected \"set PIN high\" or \"set PIN low\""},
        {"at 1ms", "line 1: nothing to do: expected set, press or ain"},
        {"at 1ms toggle P9_15", "line 1: \"toggle\" is no action: expected set, press or ain"},
        {"at 1ms press P9_15", "line 1: expected \"press PIN for TIME\" (and \"low\" for a button that pulls the pin low)"},
        {"at 1ms press P9_15 for 0", "line 1: a press lasts longer than 0 (like 1us, 50ms or 1.5s)"},
        {"at 1ms press P9_15 for 0us low", "line 1: a press lasts longer than 0 (like 1us, 50ms or 1.5s)"},
        // A byte-order mark before the first line is the editor's, not a word.
        {"\xEF\xBB\xBF" "at 0 set P9_15 high\nat 1x set P9_15 low\n", "line 2: \"1x\" is no time (like 0, 250us, 100ms or 1.5s)"},
        {"\xEF\xBB\xBF" "at 5 set P9_15 high", "line 1: \"5\" is no time (like 0, 250us, 100ms or 1.5s)"},
        {"after 0 GPIO1_DATAIN set P9_15 high", "line 1: \"0\" is no access count (1 or more)"},
        {"after 2 GPIO1_DATAOUT2 set P9_15 high", "line 1: no register of the simulated board is called \"GPIO1_DATAOUT2\""},
        {"at 0 ain AIN7 0.5", "line 1: expected an analog input AIN0 to AIN6 after \"ain\""},
        {"at 0 ain AIN0 2.5", "line 1: \"2.5\" is no level between 0 and 1.8 V"},
        {"at 0 ain AIN0 sine 0.9 1.0 10", "line 1: the sine leaves the range 0 to 1.8 V"},
        {"at 0 ain AIN0 sine 0.9 0.5 1", "line 1: \"1\" is no sample count (2 to 65536)"},
        {"at 0 ain AIN0 ramp 0 1.8 0", "line 1: \"0\" is no sample count (2 to 65536)"},
        {"at 0 ain AIN0 samples /nonexistent", "line 1: cannot read the samples file \"/nonexistent\""},
        {"at 0 ain AIN0 square 1", "line 1: expected a level, \"sine MID AMP PERIOD\", \"ramp FROM TO COUNT\" or "
                                   "\"samples FILE\""},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(sim::load_stimulus(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SimStimulus, ChangesAfterTheNthAccessOfARegister)
{
    test::in_fresh_process(Mode::Device, [] {
        // An event after N takes effect once the Nth read has returned its value: reads 1 and 2
        // give 0, reads 3 and 4 give 1, and the fourth read turns the pin low for reads 5 and 6.
        inputs("after 2 GPIO1_DATAIN set P9_15 high   # the third read sees it\n"
               "after 4 GPIO1_DATAIN set P9_15 low\n"
               "after 1 GPIO1_DATAIN press P9_23 for 1000s\n");
        std::string seen;
        for (int i = 0; i < 6; ++i)
            seen += is_high(9, 15) ? '1' : '0';
        EXPECT_EQ(seen, "001100");
        EXPECT_TRUE(is_high(9, 23)) << "pressed after the first read of GPIO1_DATAIN";
    });
}

TEST(SimStimulus, TimedChangesReachTheNextAccess)
{
    test::in_fresh_process(Mode::Device, [] {
        // Far apart, so that no machine is slow enough to blur them.
        inputs("at 0 press P9_15 for 1000s\n"
               "at 0 press P9_23 for 1ms\n"
               "at 1000s set P9_15 low\n");
        EXPECT_TRUE(is_high(9, 15));
        usleep(20000);
        EXPECT_TRUE(is_high(9, 15));
        // Both pins are on GPIO1, so the earlier reads of P9_15 have already seen this press and
        // nothing holds it any longer.
        EXPECT_FALSE(is_high(9, 23)) << "released 1 ms after the press";
    });
}

TEST(SimStimulus, PressLastsUntilTheProgramHasReadIt)
{
    test::in_fresh_process(Mode::Device, [] {
        inputs("at 0 press P9_23 for 1ms\n");
        usleep(20000);  // the press is over before the program looks
        EXPECT_TRUE(is_high(9, 23)) << "a press no read saw is held for the first read";
        // The first read used up the held press; with its 1 ms long past, the pin is low again on
        // the second read.
        EXPECT_FALSE(is_high(9, 23));
    });
}

// The ADC inputs a stimulus sets are what the sampler converts: a ramp of
// four samples on AIN1 after the first FIFO count read, and a level on AIN0.
TEST(SimStimulus, AnalogInputsReachTheConverter)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        std::string error;
        const std::string samples = temp_file("samples.txt", "0.0 0.9\n1.8\n");
        ASSERT_TRUE(sim::load_stimulus("at 0 ain AIN0 0.9V\n"
                                       "at 0 ain AIN2 samples " + samples + "\n"
                                       "after 1 ADC_TSC_FIFO0COUNT ain AIN1 ramp 0 1.8 4\n",
                                       &error))
            << error;
        // The sampler's own registers, driven directly: steps 1-3 convert
        // AIN0, AIN1 and AIN2 once per round into FIFO0, untagged.
        const int fd = open("/dev/mem", O_RDWR);
        ASSERT_GE(fd, 0);
        void *p = mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x44E0D000);
        ASSERT_NE(p, MAP_FAILED);
        volatile std::uint32_t *adc = static_cast<volatile std::uint32_t *>(p);
        sim::poke("CM_WKUP_ADC_TSC_CLKCTRL", 2);
        adc[0x40 / 4] = 4;    // CTRL: step configuration writable
        // Step configurations lie 8 bytes apart from 0x64. For step 2 the word at 0x74 becomes 1 |
        // 2 << 19 = 0x100001.
        for (unsigned step = 0; step < 3; ++step)
            adc[(0x64 + 8 * step) / 4] = 1u | (step << 19);  // SW continuous, SEL_INP = AINstep
        adc[0x54 / 4] = 0xE;  // STEPENABLE: steps 1-3
        adc[0x40 / 4] = 5;    // CTRL: enable
        std::string seen;
        for (int round = 0; round < 3; ++round) {
            const std::uint32_t n = adc[0xE4 / 4];  // FIFO0COUNT: converts one round
            // The cap of 3 keeps the loop short if the count is too high, and a count that is too
            // low shows up as missing numbers in seen. Each read of 0x100 takes one sample from
            // the FIFO.
            for (std::uint32_t i = 0; i < n && i < 3; ++i)
                seen += std::to_string(adc[0x100 / 4] & 0xFFF) + " ";
            seen += "| ";
        }
        // Full scale is 1.8 V over 12 bits: 0.9 V gives 2048, and 1.8 V the top code, 4095. AIN1
        // reads 0 in round 1, before the ramp starts; the ramp's samples are 0, 0.6, 1.2 and 1.8
        // V, so round 2 gives 0 and round 3 gives 0.6 V, a third of the scale, 1365.
        EXPECT_EQ(seen, "2048 0 0 | 2048 0 2048 | 2048 1365 4095 | ");
        munmap(p, 0x2000);
        close(fd);
        std::remove(samples.c_str());
    });
}

TEST(SimStimulus, PressOfAButtonThatPullsLow)
{
    test::in_fresh_process(Mode::Device, [] {
        // The pin must rest high for a press to pull it low. The first read still returns high and
        // starts the press, the second sees it, and after 20 ms the pin is back at its resting
        // level.
        sim::set_input("P9_15", true);
        inputs("after 1 GPIO1_DATAIN press P9_15 for 1ms low\n");
        EXPECT_TRUE(is_high(9, 15));
        EXPECT_FALSE(is_high(9, 15));
        usleep(20000);
        EXPECT_TRUE(is_high(9, 15));
    });
}

TEST(SimStimulus, LarkspurSimStartsNothingOnABadLine)
{
    // The third line lacks its time after "for"; the empty second line still counts. The first
    // line alone would be valid.
    const std::string bad = temp_file("bad.txt", "at 0 set P9_15 high\n\nat 10ms press P9_15 for\n");
    const std::string marker = "/tmp/larkspur-stimulus-" + std::to_string(getpid()) + "-started";
    const std::string errors = "/tmp/larkspur-stimulus-" + std::to_string(getpid()) + "-stderr";
    // The program to run is touch, so the marker file shows whether it was started.
    const std::string command = LARKSPUR_BINARY_DIR "/larkspur-sim --stimulus '" + bad + "' touch '" + marker +
                                "' 2>'" + errors + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program was started";
    std::ifstream in(errors);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "larkspur-sim: --stimulus " + bad +
                        ": line 3: expected \"press PIN for TIME\" (and \"low\" for a button that pulls the pin low)");

    // The same check for a bad name in --vcd-pins: P8_12 is valid, but one unknown name refuses
    // the whole list. The redirection truncates the errors file, so its first line is again this
    // run's message.
    const std::string pins = LARKSPUR_BINARY_DIR "/larkspur-sim --vcd /tmp/unused.vcd --vcd-pins P8_12,GND touch '" +
                             marker + "' 2>'" + errors + "'";
    const int pins_status = std::system(pins.c_str());
    EXPECT_TRUE(WIFEXITED(pins_status) && WEXITSTATUS(pins_status) == 2);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the program was started";
    std::ifstream in2(errors);
    std::getline(in2, line);
    EXPECT_EQ(line, "larkspur-sim: --vcd-pins: \"GND\" is no GPIO pin of the P8 or P9 header, PWM output or analog input");
    std::remove(bad.c_str());
    std::remove(errors.c_str());
}
