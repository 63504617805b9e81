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

// Physical address at which map_adc places the window. The offsets below count bytes from here,
// and sim::peek takes the sum of the two.
constexpr uint32_t ADC = 0x44E0D000;
constexpr uint32_t CTRL = 0x40, STEPENABLE = 0x54, FIFO0COUNT = 0xE4, FIFO1COUNT = 0xF0, FIFO0DATA = 0x100,
                   FIFO1DATA = 0x200;
constexpr uint32_t IRQSTATUS_RAW = 0x24, IRQSTATUS = 0x28, IRQENABLE_SET = 0x2C, IRQENABLE_CLR = 0x30,
                   ADCSTAT = 0x44, ADC_CLKDIV = 0x4C, FIFO0THRESHOLD = 0xE8;
// One bit layout serves the four IRQ registers: raw status, masked status, enable-set and
// enable-clear.
constexpr uint32_t EOS = 1u << 1, FIFO0_THRESHOLD = 1u << 2, FIFO0_OVERRUN = 1u << 3, FIFO0_UNDERFLOW = 1u << 4,
                   FIFO1_THRESHOLD = 1u << 5, FIFO1_OVERRUN = 1u << 6;
// ADCSTAT carries these bits together with the 0-based number of the current step in its low bits,
// so BUSY | 2 means busy at step 2.
constexpr uint32_t IDLE = 0x10, BUSY = 0x20;
// Each step owns two words, its configuration and, 4 bytes above, its delay. Step 15 therefore has
// its configuration at 0x64 + 8 * 15 = 0xDC and its delay at 0xE0.
constexpr uint32_t STEPCONFIG(unsigned step) { return 0x64 + 8 * step; }  // 0-based step
constexpr uint32_t ENABLE = 1, TAG = 2, WRITABLE = 4;
constexpr uint32_t MODE_ONESHOT = 0, MODE_CONTINUOUS = 1, MODE_HW_CONTINUOUS = 3;

// A thin view of a mapped register window; it does not unmap it. The volatile pointer matters
// because reads have effects: a data read pops a word, and under count pacing a count read starts
// conversions, so no access may be merged or left out.
struct Adc {
    volatile uint32_t *base;
    // Offsets are in bytes while base points to 32-bit words, hence the division: 0xE4 becomes
    // word 57.
    uint32_t read(uint32_t offset) const { return base[offset / 4]; }
    void write(uint32_t offset, uint32_t value) const { base[offset / 4] = value; }
    // Step `step` (0-based) samples AINn into FIFO `fifo`.
    void step(unsigned step, unsigned ain, uint32_t mode, unsigned fifo = 0, unsigned averaging = 0,
              uint32_t open_delay = 0, uint32_t sample_delay = 0) const
    {
        // Step configuration is accepted only while this bit is set. The read-modify-write leaves
        // the enable and tag bits as they were.
        write(CTRL, read(CTRL) | WRITABLE);
        // The averaging field is an exponent: 2 means 2^2 = 4 samples for each stored word. As an
        // example of the packing, step 1 on AIN6 in continuous mode into FIFO 1 gives 1 | 6 << 19
        // | 1 << 26 = 0x4300001.
        write(STEPCONFIG(step), mode | averaging << 2 | ain << 19 | fifo << 26);
        write(STEPCONFIG(step) + 4, open_delay | sample_delay << 24);
        // Protection goes back on here, which the write-protection check in
        // StepModesAveragingAndWriteProtection relies on.
        write(CTRL, read(CTRL) & ~WRITABLE);
    }
};

// Returns a null base when the mapping fails, so that a test can assert on it before the first
// access. Passing PROT_READ alone gives a window on which stores are refused.
Adc map_adc(int prot = PROT_READ | PROT_WRITE)
{
    const int fd = open("/dev/mem", O_RDWR);
    void *p = mmap(nullptr, 0x2000, prot, MAP_SHARED, fd, ADC);
    // The mapping outlives its descriptor, so closing it here leaves the window usable.
    close(fd);
    return {p == MAP_FAILED ? nullptr : static_cast<volatile uint32_t *>(p)};
}

void clock_on()
{
    // Value 2 enables the module. Set by poke, the clock needs none of the IDLEST reads that a
    // program enabling it through /dev/mem must make before touching the module. Tests call this
    // before their first register access, which would otherwise end in SIGBUS.
    sim::poke("CM_WKUP_ADC_TSC_CLKCTRL", 2);
}

}  // namespace

TEST(SimAdcTsc, RegistersHaveTheirTiNames)
{
    EXPECT_EQ(sim::reg_address("ADC_TSC_CTRL"), ADC + 0x40);
    EXPECT_EQ(sim::reg_address("ADC_TSC_ADC_CLKDIV"), ADC + 0x4C);
    EXPECT_EQ(sim::reg_address("ADC_TSC_STEPCONFIG1"), ADC + 0x64);
    // The register names count steps from 1, STEPCONFIG() from 0: STEPDELAY16 belongs to step 15,
    // at 0x64 + 8 * 15 + 4 = 0xE0.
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
        // Step n is enabled by bit n + 1, so 0x6 selects steps 0 and 1.
        adc.write(STEPENABLE, 0x6);
        EXPECT_EQ(adc.read(FIFO0COUNT), 0u) << "converter still off";
        adc.write(CTRL, ENABLE | TAG);
        // A read of either count register runs one round over both steps before it answers. The
        // three reads here give counts of 1 in FIFO0, 2 in FIFO1 and 3 in FIFO0, and leave three
        // words in each FIFO.
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO1COUNT), 2u);
        EXPECT_EQ(adc.read(FIFO0COUNT), 3u);
        EXPECT_EQ(adc.read(FIFO0DATA), 100u);
        EXPECT_EQ(adc.read(FIFO0DATA), 200u);
        EXPECT_EQ(adc.read(FIFO0DATA), 300u);
        EXPECT_EQ(adc.read(FIFO0DATA), 0u) << "an empty FIFO";
        // The step number sits from bit 16 upwards: 1 << 16 | 4000.
        EXPECT_EQ(adc.read(FIFO1DATA), 0x10000u | 4000u) << "tagged with step 1";
        // Without Step_ID_tag, the tag bits stay clear.
        adc.write(CTRL, ENABLE);
        // This is the fourth round. AIN4's three values have been used up, so its list starts
        // again at 100.
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO0DATA), 100u);
        // FIFO1 held 3 words, lost one to the data read and gained one in the fourth round. The
        // peek itself converts nothing, as the totals of 4 stored samples below confirm.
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
        // Bits 1 to 3 enable steps 0 to 2.
        adc.write(STEPENABLE, 0xE);
        adc.write(CTRL, ENABLE);
        // These three reads and the one after them make four rounds. Step 0 takes four samples in
        // each, so every round uses AIN0's whole list and stores one word.
        for (int i = 0; i < 3; ++i)
            adc.read(FIFO0COUNT);
        EXPECT_EQ(adc.read(FIFO0COUNT), 4u);
        EXPECT_EQ(adc.read(FIFO0DATA), 25u);  // (10 + 20 + 30 + 41) / 4
        // The one-shot step converted once and switched itself off; the
        // hardware-synchronised step never converts.
        EXPECT_EQ(adc.read(FIFO1COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO1DATA), 555u);
        // Bit 2, the one-shot step 1, has gone from 0xE. The hardware-synchronised step 2 keeps
        // its bit although it stored nothing.
        EXPECT_EQ(adc.read(STEPENABLE), 0xAu);
        // A write while the step configuration is write-protected is ignored.
        adc.write(STEPCONFIG(0), 0x12345);
        // The value is still the one step() wrote: AIN0 and FIFO 0 add no bits, which leaves 1 | 2
        // << 2 = 9.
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
        // Counting FIFO1 still converts step 0 into FIFO0. With the read that follows the loop
        // there are 71 conversions: 64 fill the FIFO and 7 are dropped.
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
        // The data read above took one word, which is why 63 of the 64 are reported as left.
        EXPECT_EQ(words, std::vector<std::string>({
                                      "ADC_TSC samples stored in the FIFOs: AIN3 x64",
                                      "ADC_TSC FIFO overruns: FIFO0 7, FIFO1 0; words left: FIFO0 63, FIFO1 0",
                                  }));
    });
}

TEST(SimAdcTsc, SineWaveSpansTheTwelveBits)
{
    const std::vector<uint16_t> s = sim::sine_wave(4);
    // The default wave swings 2047 either side of 2048, which keeps both extremes inside 0 to
    // 4095.
    EXPECT_EQ(s, std::vector<uint16_t>({2048, 4095, 2048, 1}));
    // An argument of 5000 lies beyond the 12-bit range, yet no sample may exceed 4095.
    for (uint16_t v : sim::sine_wave(7, 5000, 2048))
        EXPECT_LE(v, 4095u);
}

TEST(SimAdcTscDeathTest, AccessesWhileTheModuleClockIsOffAbort)
{
    // clock_on is left out on purpose. The exit(0) is reached only if the read is served, and that
    // fails the expectation of SIGBUS.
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
        // step() toggles the write-enable bit in CTRL, so the trace is emptied after the set-up to
        // leave just the run itself.
        sim::clear_trace();
        adc.write(STEPENABLE, 0x6);
        adc.write(CTRL, ENABLE | TAG);
        // Each pass reads two counts and so converts twice, but pops one word from each FIFO. The
        // activity reports the three words read for each input, not the six stored.
        for (int i = 0; i < 3; ++i) {
            adc.read(FIFO0COUNT);
            adc.read(FIFO0DATA);
            adc.read(FIFO1COUNT);
            adc.read(FIFO1DATA);
        }
        adc.write(CTRL, 0);
        // Words are still waiting in both FIFOs, but none is read during this second run, hence
        // "none" in its closing line.
        adc.write(CTRL, ENABLE | TAG);
        adc.write(CTRL, 0);
        EXPECT_EQ(sim::pin_activity(sim::trace()),
                  std::vector<std::string>({"ADC_TSC converter on: AIN0, AIN1",
                                            "ADC_TSC converter off; samples read from the FIFOs: AIN0 x3, AIN1 x3",
                                            "ADC_TSC converter on: AIN0, AIN1",
                                            "ADC_TSC converter off; samples read from the FIFOs: none"}));
    });
}

TEST(SimAdcTsc, StatusAndInterruptFlags)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        const Adc adc = map_adc();
        ASSERT_EQ(sim::pacing(), sim::Pacing::Count) << "the default";
        sim::set_ain(0, 7);
        adc.step(2, 0, MODE_CONTINUOUS, 0);
        adc.step(5, 0, MODE_CONTINUOUS, 1);
        EXPECT_EQ(adc.read(ADCSTAT), IDLE) << "the sequencer idles while the converter is off";
        adc.write(FIFO0THRESHOLD, 2);  // a flag once FIFO0 holds more than 2 words
        // Steps 2 and 5 are enabled by bits 3 and 6.
        adc.write(STEPENABLE, 1u << 3 | 1u << 6);
        adc.write(CTRL, ENABLE);
        EXPECT_EQ(adc.read(ADCSTAT), BUSY | 2u) << "busy, at the first enabled step";
        EXPECT_EQ(adc.read(IRQSTATUS_RAW), 0u);
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u);
        // One round has put a word in each FIFO: 1 is more than FIFO1's threshold of 0 but not
        // more than FIFO0's threshold of 2.
        EXPECT_EQ(adc.read(IRQSTATUS_RAW), EOS | FIFO1_THRESHOLD) << "FIFO1's threshold is 0";
        EXPECT_EQ(adc.read(IRQSTATUS), 0u) << "no flag enabled";
        adc.read(FIFO0COUNT);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW) & FIFO0_THRESHOLD, 0u);
        EXPECT_EQ(adc.read(FIFO0COUNT), 3u);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW), EOS | FIFO0_THRESHOLD | FIFO1_THRESHOLD);
        // Enables by set and clear; IRQSTATUS shows the enabled flags, a 1
        // written to it clears the flag.
        adc.write(IRQENABLE_SET, FIFO0_THRESHOLD | FIFO0_OVERRUN | EOS);
        adc.write(IRQENABLE_CLR, EOS);
        EXPECT_EQ(adc.read(IRQENABLE_SET), FIFO0_THRESHOLD | FIFO0_OVERRUN);
        EXPECT_EQ(adc.read(IRQENABLE_CLR), FIFO0_THRESHOLD | FIFO0_OVERRUN);
        // The masked status is the raw flags and the enables combined: the overrun flag is enabled
        // but not raised, and FIFO1's threshold is raised but not enabled.
        EXPECT_EQ(adc.read(IRQSTATUS), FIFO0_THRESHOLD);
        adc.write(IRQSTATUS, FIFO0_THRESHOLD | EOS);
        // The cleared threshold flag stays down although FIFO0 still holds 3 words, since no
        // conversion has happened since.
        EXPECT_EQ(adc.read(IRQSTATUS_RAW), FIFO1_THRESHOLD);
        adc.write(IRQSTATUS_RAW, FIFO0_OVERRUN);  // a 1 sets the raw flag
        EXPECT_EQ(adc.read(IRQSTATUS), FIFO0_OVERRUN);
        adc.write(IRQSTATUS, 0x7FF);
        // A read of an empty FIFO underflows.
        adc.write(CTRL, 0);
        EXPECT_EQ(adc.read(ADCSTAT), IDLE);
        // Exactly the three stored words come out here, so the underflow flag must wait for the
        // fourth read.
        for (int i = 0; i < 3; ++i)
            adc.read(FIFO0DATA);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW), 0u);
        adc.read(FIFO0DATA);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW), FIFO0_UNDERFLOW);
    });
}

// Under either pacing, a FIFO that overran stores nothing until the
// converter is switched off and on again.
TEST(SimAdcTsc, AnOverrunFifoStoresNothingUntilTheConverterRestarts)
{
    // Each pass moves the clock and also reads a count, so the same body drives either pacing:
    // under Count the read converts, under Manual the 600 ns do, being longer than one 583 ns
    // conversion.
    for (const sim::Pacing pacing : {sim::Pacing::Count, sim::Pacing::Manual}) {
        SCOPED_TRACE(pacing == sim::Pacing::Count ? "count" : "manual");
        test::in_fresh_process(Mode::Device, [pacing] {
            clock_on();
            sim::set_pacing(pacing);
            const Adc adc = map_adc();
            sim::set_ain(1, 321);
            adc.step(0, 1, MODE_CONTINUOUS, 1);  // 14 ADC clocks of 24 MHz: 583 ns
            adc.write(STEPENABLE, 0x2);
            adc.write(CTRL, ENABLE);
            // 65 conversions: one too many.
            for (int i = 0; i < 65; ++i) {
                sim::advance_clock(600);
                adc.read(FIFO1COUNT);
            }
            EXPECT_EQ(adc.read(FIFO1COUNT), 64u);
            EXPECT_NE(adc.read(IRQSTATUS_RAW) & FIFO1_OVERRUN, 0u);
            // Clearing the flag does not release the FIFO. The overrun state is kept apart from
            // it, and the next dropped sample raises the flag again.
            adc.write(IRQSTATUS, FIFO1_OVERRUN);
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ(adc.read(FIFO1DATA), 321u);
            for (int i = 0; i < 5; ++i) {
                sim::advance_clock(600);
                adc.read(FIFO1COUNT);
            }
            EXPECT_EQ(adc.read(FIFO1COUNT), 0u) << "drained, but still overrun";
            EXPECT_NE(adc.read(IRQSTATUS_RAW) & FIFO1_OVERRUN, 0u);
            EXPECT_EQ(sim::adc_counts().stored[1], 64u);
            // Switching off and on is what ends the overrun state, so the next conversion is
            // stored.
            adc.write(CTRL, 0);
            adc.write(CTRL, ENABLE);
            sim::advance_clock(600);
            EXPECT_EQ(adc.read(FIFO1COUNT), 1u) << "the restart recovered";
        });
    }
}

TEST(SimAdcTsc, TimePacedStepsFollowTheStepTiming)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        sim::set_pacing(sim::Pacing::Manual);
        const Adc adc = map_adc();
        sim::set_ain(2, {100, 200});
        sim::set_ain(3, 900);
        // The divider is the register value plus one: 24 MHz / (23 + 1) = 1 MHz.
        adc.write(ADC_CLKDIV, 23);  // a 1 MHz ADC clock: 1 us a clock
        // Step 0: 10 + (5 + 1 + 13) x 4 = 86 clocks; step 1: 0 + (0 + 1 + 13) x 1 = 14.
        adc.step(0, 2, MODE_CONTINUOUS, 0, 2, 10, 5);
        adc.step(1, 3, MODE_CONTINUOUS, 1);
        adc.write(STEPENABLE, 0x6);
        adc.write(CTRL, ENABLE | TAG);
        EXPECT_EQ(adc.read(ADCSTAT), BUSY | 0u);
        // One nanosecond short of step 0's 86 us, to pin the moment at which the word appears.
        sim::advance_clock(85999);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(adc.read(FIFO0COUNT), 0u) << "count reads do not convert under time pacing";
        sim::advance_clock(1);
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u);
        // Four samples from the two-value list are 100, 200, 100, 200, with a mean of 150.
        EXPECT_EQ(adc.read(FIFO0DATA), 150u);
        EXPECT_EQ(adc.read(ADCSTAT), BUSY | 1u);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW) & EOS, 0u);
        // Step 1's 14 us complete the 100 us round, so the sequencer raises EOS and returns to
        // step 0.
        sim::advance_clock(14000);
        EXPECT_EQ(adc.read(FIFO1COUNT), 1u);
        EXPECT_EQ(adc.read(FIFO1DATA), 0x10000u | 900u);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW) & EOS, EOS) << "the round ended";
        EXPECT_EQ(adc.read(ADCSTAT), BUSY | 0u);
        // Ten more rounds of 100 us.
        sim::advance_clock(1000000);
        EXPECT_EQ(adc.read(FIFO0COUNT), 10u);
        EXPECT_EQ(adc.read(FIFO1COUNT), 10u);
        // A second without a drain: both FIFOs fill and overrun; every
        // conversion is accounted for, stored or dropped.
        sim::advance_clock(1000000000);
        EXPECT_EQ(adc.read(FIFO0COUNT), 64u);
        const sim::AdcCounts counts = sim::adc_counts();
        // One second holds 10000 rounds of 100 us. They add to the first round and the ten after
        // it, and stored and dropped samples together must match that total.
        EXPECT_EQ(counts.stored[2] + counts.overruns[0], 1u + 10u + 10000u);
        EXPECT_EQ(counts.stored[3] + counts.overruns[1], 1u + 10u + 10000u);
        EXPECT_EQ(adc.read(IRQSTATUS_RAW) & (FIFO0_OVERRUN | FIFO1_OVERRUN), FIFO0_OVERRUN | FIFO1_OVERRUN);
        // A one-shot step converts once and leaves the round.
        adc.write(CTRL, 0);
        EXPECT_EQ(adc.read(ADCSTAT), IDLE);
        // Both FIFOs are full from the overrun, so they are emptied for the counts below to start
        // from zero.
        sim::clear_adc_fifos();
        adc.step(1, 3, MODE_ONESHOT, 1);
        adc.write(STEPENABLE, 0x6);
        adc.write(CTRL, ENABLE);
        // The first round ends at 100 us with both steps done. Step 0, still with its 86 us
        // set-up, then runs alone and finishes at 186 and 272 us; its next end, 358 us, falls
        // after the 300.
        sim::advance_clock(300000);
        EXPECT_EQ(adc.read(FIFO1COUNT), 1u);
        EXPECT_EQ(adc.read(STEPENABLE), 0x2u);
        EXPECT_EQ(adc.read(FIFO0COUNT), 1u + 2u) << "86 us rounds of step 0 alone after the first";
    });
}

// The board clock runs while the program sleeps: a millisecond holds more
// than 64 conversions of 583 ns.
TEST(SimAdcTsc, UnderTimePacingConversionsGoOnBetweenAccesses)
{
    test::in_fresh_process(Mode::Device, [] {
        clock_on();
        sim::set_pacing(sim::Pacing::Time);
        const Adc adc = map_adc();
        sim::set_ain(0, 5);
        adc.step(0, 0, MODE_CONTINUOUS, 0);
        adc.write(STEPENABLE, 0x2);
        adc.write(CTRL, ENABLE);
        // A sleep of at least 1 ms spans some 1700 conversions, while 64 take about 37 us, so the
        // exact count holds however much longer the sleep lasts.
        usleep(1000);
        EXPECT_EQ(adc.read(FIFO0COUNT), 64u);
        EXPECT_NE(adc.read(IRQSTATUS_RAW) & FIFO0_OVERRUN, 0u);
    });
}

TEST(SimAdcTsc, PacingFromTheEnvironment)
{
    test::in_fresh_process(Mode::Device, [] {
        // The variable has to be set before fresh_board, which is the call after which the new
        // pacing shows.
        setenv("LARKSPUR_SIM_PACING", "time", 1);
        sim::fresh_board(Mode::Device);
        EXPECT_EQ(sim::pacing(), sim::Pacing::Time);
        setenv("LARKSPUR_SIM_PACING", "count", 1);
        sim::fresh_board(Mode::Device);
        EXPECT_EQ(sim::pacing(), sim::Pacing::Count);
        unsetenv("LARKSPUR_SIM_PACING");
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
        // A peek checks the count without going through the window.
        ASSERT_EQ(sim::peek(ADC + FIFO0COUNT), 1u);
        const Adc read_only = map_adc(PROT_READ);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        // The faulting instruction runs in a child, so its SIGBUS leaves this process alive to
        // check the FIFO.
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            volatile uint32_t *data = read_only.base + FIFO0DATA / 4;
            // Written in assembly so that the load and the store are one instruction; a plain |=
            // on a volatile may become two, and its separate load would pop the word.
            asm volatile("orl $1, (%0)" ::"r"(data) : "memory", "cc");
            _exit(0);
        }
        // While the parent holds a write end open, the read loop below would never see the end of
        // the pipe.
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
        // The sample is still there to be read, so the refused instruction took nothing.
        EXPECT_EQ(adc.read(FIFO0DATA), 99u);
    });
}
#endif
