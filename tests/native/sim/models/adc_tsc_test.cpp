// The simulated ADC_TSC (sim/models/adc_tsc.cpp): its sequencer, FIFOs,
// inputs and the words it adds to the activity, driven through a window of
// the simulated /dev/mem.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

constexpr uint32_t ADC = 0x44E0D000;
constexpr uint32_t CTRL = 0x40, STEPENABLE = 0x54, FIFO0COUNT = 0xE4, FIFO1COUNT = 0xF0, FIFO0DATA = 0x100,
                   FIFO1DATA = 0x200;
constexpr uint32_t STEPCONFIG(unsigned step) { return 0x64 + 8 * step; }  // 0-based step
constexpr uint32_t ENABLE = 1, TAG = 2, WRITABLE = 4;
constexpr uint32_t MODE_ONESHOT = 0, MODE_CONTINUOUS = 1, MODE_HW_CONTINUOUS = 3;

struct Adc {
    volatile uint32_t *base;
    uint32_t read(uint32_t offset) const { return base[offset / 4]; }
    void write(uint32_t offset, uint32_t value) const { base[offset / 4] = value; }
    // Step `step` (0-based) samples AINn into FIFO `fifo`.
    void step(unsigned step, unsigned ain, uint32_t mode, unsigned fifo = 0, unsigned averaging = 0) const
    {
        write(CTRL, read(CTRL) | WRITABLE);
        write(STEPCONFIG(step), mode | averaging << 2 | ain << 19 | fifo << 26);
        write(CTRL, read(CTRL) & ~WRITABLE);
    }
};

Adc map_adc(int prot = PROT_READ | PROT_WRITE)
{
    const int fd = open("/dev/mem", O_RDWR);
    void *p = mmap(nullptr, 0x2000, prot, MAP_SHARED, fd, ADC);
    close(fd);
    return {p == MAP_FAILED ? nullptr : static_cast<volatile uint32_t *>(p)};
}

void clock_on()
{
    sim::poke("CM_WKUP_ADC_TSC_CLKCTRL", 2);
}

}  // namespace

TEST(SimAdcTsc, RegistersHaveTheirTiNames)
{
    EXPECT_EQ(sim::reg_address("ADC_TSC_CTRL"), ADC + 0x40);
    EXPECT_EQ(sim::reg_address("ADC_TSC_ADC_CLKDIV"), ADC + 0x4C);
    EXPECT_EQ(sim::reg_address("ADC_TSC_STEPCONFIG1"), ADC + 0x64);
    EXPECT_EQ(sim::reg_address("ADC_TSC_STEPDELAY16"), ADC + 0xE0);
    EXPECT_EQ(sim::reg_address("ADC_TSC_FIFO1COUNT"), ADC + 0xF0);
    EXPECT_EQ(sim::reg_name(ADC + 0x200), "ADC_TSC_FIFO1DATA");
}

TEST(SimAdcTsc, EachCountReadConvertsEveryEnabledStepOnce)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        const Adc adc = map_adc();
        ASSERT_NE(adc.base, nullptr);
        sim::set_ain(4, {100, 200, 300});
        sim::set_ain(6, 4000);
        adc.step(0, 4, MODE_CONTINUOUS, 0);
        adc.step(1, 6, MODE_CONTINUOUS, 1);
        adc.write(STEPENABLE, 0x6);
        EXPECT_EQ(adc.read(FIFO0COUNT), 0u) << "converter still off";
        adc.write(CTRL, ENABLE | TAG);
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO1COUNT), 2u);
        EXPECT_EQ(adc.read(FIFO0COUNT), 3u);
        EXPECT_EQ(adc.read(FIFO0DATA), 100u);
        EXPECT_EQ(adc.read(FIFO0DATA), 200u);
        EXPECT_EQ(adc.read(FIFO0DATA), 300u);
        EXPECT_EQ(adc.read(FIFO0DATA), 0u) << "an empty FIFO";
        EXPECT_EQ(adc.read(FIFO1DATA), 0x10000u | 4000u) << "tagged with step 1";
        // Without Step_ID_tag, the tag bits stay clear.
        adc.write(CTRL, ENABLE);
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO0DATA), 100u);
        EXPECT_EQ(sim::peek(ADC + FIFO1COUNT), 3u) << "the count register shows the FIFO";
        const sim::AdcCounts counts = sim::adc_counts();
        EXPECT_EQ(counts.stored[4], 4u);
        EXPECT_EQ(counts.stored[6], 4u);
        EXPECT_EQ(counts.words[1], 3u);
    });
}

TEST(SimAdcTsc, StepModesAveragingAndWriteProtection)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        const Adc adc = map_adc();
        sim::set_ain(0, {10, 20, 30, 41});
        sim::set_ain(1, 555);
        sim::set_ain(2, 777);
        adc.step(0, 0, MODE_CONTINUOUS, 0, 2);  // the mean of 4 samples
        adc.step(1, 1, MODE_ONESHOT, 1);
        adc.step(2, 2, MODE_HW_CONTINUOUS, 1);
        adc.write(STEPENABLE, 0xE);
        adc.write(CTRL, ENABLE);
        for (int i = 0; i < 3; ++i)
            adc.read(FIFO0COUNT);
        EXPECT_EQ(adc.read(FIFO0COUNT), 4u);
        EXPECT_EQ(adc.read(FIFO0DATA), 25u);  // (10 + 20 + 30 + 41) / 4
        // The one-shot step converted once and switched itself off; the
        // hardware-synchronised step never converts.
        EXPECT_EQ(adc.read(FIFO1COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO1DATA), 555u);
        EXPECT_EQ(adc.read(STEPENABLE), 0xAu);
        // A write while the step configuration is write-protected is ignored.
        adc.write(STEPCONFIG(0), 0x12345);
        EXPECT_EQ(adc.read(STEPCONFIG(0)), (MODE_CONTINUOUS | 2u << 2));
    });
}

TEST(SimAdcTsc, AFullFifoDropsNewSamples)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        const Adc adc = map_adc();
        sim::set_ain(3, sim::sine_wave(16));
        adc.step(0, 3, MODE_CONTINUOUS, 0);
        adc.write(STEPENABLE, 0x2);
        adc.write(CTRL, ENABLE | TAG);
        for (int i = 0; i < 70; ++i)
            adc.read(FIFO1COUNT);
        EXPECT_EQ(adc.read(FIFO0COUNT), 64u);
        const sim::AdcCounts counts = sim::adc_counts();
        EXPECT_EQ(counts.overruns[0], 7u);
        EXPECT_EQ(counts.stored[3], 64u);
        // The oldest samples stay: the first word is the sine's first sample.
        EXPECT_EQ(adc.read(FIFO0DATA), sim::sine_wave(16)[0]);
        std::vector<std::string> words;
        for (const std::string &line : sim::outputs())
            if (line.compare(0, 8, "ADC_TSC ") == 0)
                words.push_back(line);
        EXPECT_EQ(words, std::vector<std::string>({
                                      "ADC_TSC samples stored in the FIFOs: AIN3 x64",
                                      "ADC_TSC FIFO overruns: FIFO0 7, FIFO1 0; words left: FIFO0 63, FIFO1 0",
                                  }));
    });
}

TEST(SimAdcTsc, SineWaveSpansTheTwelveBits)
{
    const std::vector<uint16_t> s = sim::sine_wave(4);
    EXPECT_EQ(s, std::vector<uint16_t>({2048, 4095, 2048, 1}));
    for (uint16_t v : sim::sine_wave(7, 5000, 2048))
        EXPECT_LE(v, 4095u);
}

TEST(SimAdcTscDeathTest, AccessesWhileTheModuleClockIsOffAbort)
{
    EXPECT_EXIT(
        {
            sim::fresh_board(Mode::Device);
            sim::require_simulator();
            (void)map_adc().read(CTRL);
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "ADC_TSC\\+0x40: access while the module clock is off");
}

TEST(SimAdcTsc, ARunInWords)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        const Adc adc = map_adc();
        sim::set_ain(0, 1);
        sim::set_ain(1, 2);
        adc.step(0, 0, MODE_CONTINUOUS, 0);
        adc.step(1, 1, MODE_CONTINUOUS, 1);
        sim::clear_trace();
        adc.write(STEPENABLE, 0x6);
        adc.write(CTRL, ENABLE | TAG);
        for (int i = 0; i < 3; ++i) {
            adc.read(FIFO0COUNT);
            adc.read(FIFO0DATA);
            adc.read(FIFO1COUNT);
            adc.read(FIFO1DATA);
        }
        adc.write(CTRL, 0);
        adc.write(CTRL, ENABLE | TAG);
        adc.write(CTRL, 0);
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"ADC_TSC converter on: AIN0, AIN1",
                                            "ADC_TSC converter off; samples read from the FIFOs: AIN0 x3, AIN1 x3",
                                            "ADC_TSC converter on: AIN0, AIN1",
                                            "ADC_TSC converter off; samples read from the FIFOs: none"}));
    });
}

#if defined(__x86_64__)
// A read-modify-write through a window mapped without PROT_WRITE is a crash,
// as on the board, and pops nothing: the write is refused before the read.
TEST(SimAdcTsc, AReadModifyWriteThroughAReadOnlyWindowPopsNothing)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        const Adc adc = map_adc();
        sim::set_ain(0, 99);
        adc.step(0, 0, MODE_CONTINUOUS, 0);
        adc.write(STEPENABLE, 0x2);
        adc.write(CTRL, ENABLE);
        adc.read(FIFO0COUNT);
        adc.write(CTRL, 0);  // no more conversions
        ASSERT_EQ(sim::peek(ADC + FIFO0COUNT), 1u);
        const Adc read_only = map_adc(PROT_READ);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            volatile uint32_t *data = read_only.base + FIFO0DATA / 4;
            asm volatile("orl $1, (%0)" ::"r"(data) : "memory", "cc");
            _exit(0);
        }
        close(err[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string report;
        char buf[512];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<std::size_t>(n));
        close(err[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS);
        EXPECT_NE(report.find("without PROT_WRITE"), std::string::npos) << report;
        EXPECT_EQ(sim::peek(ADC + FIFO0COUNT), 1u) << "the word was popped";
        EXPECT_EQ(adc.read(FIFO0DATA), 99u);
    });
}
#endif
