// The ADC sampler on the simulated board: initialisation, module and channel
// configuration, and runs of both work types.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

// The library's setitimer calls land here (the test program exports its
// symbols): a test can make arming the timer fail.
namespace {
volatile bool g_fail_setitimer = false;
}

extern "C" int setitimer(int which, const struct itimerval *value, struct itimerval *old)
{
    using fn = int (*)(int, const struct itimerval *, struct itimerval *);
    static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "setitimer"));
    if (g_fail_setitimer) {
        errno = EINVAL;
        return -1;
    }
    return real(which, value, old);
}

namespace {

constexpr uint32_t ADC = 0x44E0D000;
constexpr uint32_t CTRL = ADC + 0x40, ADCRANGE = ADC + 0x48, ADC_CLKDIV = ADC + 0x4C, STEPENABLE = ADC + 0x54;
constexpr uint32_t FIFO0COUNT = ADC + 0xE4, FIFO1COUNT = ADC + 0xF0, FIFO0DATA = ADC + 0x100,
                   FIFO1DATA = ADC + 0x200;
constexpr uint32_t CLKCTRL = 0x44E00400 + 0xBC;  // CM_WKUP_ADC_TSC_CLKCTRL
constexpr uint32_t STEPCONFIG(unsigned n) { return ADC + 0x64 + 8 * n; }
constexpr uint32_t STEPDELAY(unsigned n) { return ADC + 0x68 + 8 * n; }
constexpr uint32_t SENTINEL = 0xDEADBEEF;

const char ARGUMENT_ERROR[] = "TARNA_ADCTSC_channel_ctrl : argument error\n";
const char NOT_MAPPED[] = "TARNA_ADCTSC_Init : memory not mapped?\n";

// The board mapped and the sampler initialised, silently.
void adc_ready()
{
    test::map_board();
    int r = 0;
    EXPECT_EQ(test::stderr_of([&] { r = TARNA_ADCTSC_Init(); }), "");
    ASSERT_EQ(r, 1);
}

bool adc_window_mapped()
{
    for (const sim::Window &w : sim::windows())
        if (w.phys == ADC)
            return true;
    return false;
}

struct Buffer {
    std::vector<uint32_t> words;
    explicit Buffer(std::size_t n) : words(n + 1, SENTINEL) {}  // one guard word past the end
    uint32_t *data() { return words.data(); }
    // Samples stored: the words before the first sentinel; the guard intact.
    std::size_t stored() const
    {
        std::size_t n = 0;
        while (n + 1 < words.size() && words[n] != SENTINEL)
            ++n;
        return n;
    }
    bool guard_intact() const { return words.back() == SENTINEL; }
};

class Adc : public testing::TestWithParam<Mode> {
protected:
    void run(const std::function<void()> &body) { test::in_fresh_process(GetParam(), body); }
};

// Memory mode: FIFO registers are plain memory, so a preset count and data
// word are what every drain finds (each drain pops `count` copies of it).
class AdcMemory : public testing::Test {
protected:
    void run(const std::function<void()> &body) { test::in_fresh_process(Mode::Memory, body); }
    static void preset_fifos(uint32_t word0, uint32_t word1, uint32_t count = 64)
    {
        sim::poke(FIFO0COUNT, count);
        sim::poke(FIFO0DATA, word0);
        sim::poke(FIFO1COUNT, count);
        sim::poke(FIFO1DATA, word1);
    }
};

uint32_t tagged(unsigned tag, uint32_t sample)
{
    return tag << 16 | sample;
}

// Runs body in a fresh process per work type, the sampler ready in it.
void for_each_work_type(Mode mode, const std::function<void(unsigned)> &body)
{
    for (unsigned work_type : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "work type " << work_type);
        test::in_fresh_process(mode, [&] {
            adc_ready();
            TARNA_ADCTSC_module_ctrl(work_type, 1);
            body(work_type);
        });
    }
}

}  // namespace

// ---- initialisation ------------------------------------------------------------

TEST_P(Adc, InitBeforeTheBoardIsMappedIsRefused)
{
    run([] {
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stderr_of([&] { r = TARNA_ADCTSC_Init(); }), NOT_MAPPED);
        EXPECT_EQ(r, 0);
        EXPECT_FALSE(adc_window_mapped());
        test::expect_untouched("TARNA_ADCTSC_Init before iolib_init");
    });
}

// A converter whose IDLEST never leaves "transition": Init gives up after the
// bound, says so, leaves the clock off and touches no ADC register.
TEST_P(Adc, AConverterThatNeverWakesIsRefused)
{
    run([] {
        test::map_board();
        sim::set_clock_transition(~0u);
        int r = -1;
        EXPECT_EQ(test::stderr_of([&] { r = TARNA_ADCTSC_Init(); }),
                  "TARNA_ADCTSC_Init: ADC_TSC module clock not functional!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(sim::peek(CLKCTRL) & 0x3u, 0u);
        EXPECT_TRUE(sim::trace("ADC_TSC").empty());
    });
}

TEST_P(Adc, InitAfterIolibFreeDoesNotMapThroughTheClosedDescriptor)
{
    run([] {
        test::map_board();
        const int fd = memh;
        iolib_free();
        // The freed number now belongs to another file, as an open may make it.
        const int zero = open("/dev/zero", O_RDWR);
        const int other = dup2(zero, fd);
        close(zero);
        ASSERT_EQ(other, fd);
        test::begin_watch();
        int r = -1;
        EXPECT_EQ(test::stderr_of([&] { r = TARNA_ADCTSC_Init(); }), NOT_MAPPED);
        EXPECT_EQ(r, 0);
        EXPECT_FALSE(adc_window_mapped());
        EXPECT_EQ(adctsc_ptr, nullptr);
        test::expect_untouched("TARNA_ADCTSC_Init after iolib_free");
        close(other);
    });
}

TEST_P(Adc, InitLeavesTheConverterReady)
{
    run([] {
        test::map_board();
        sim::poke(CTRL, 0x7);
        sim::poke(ADC_CLKDIV, 0x55);
        sim::poke(ADCRANGE, 0x00000123);
        ADCTSC.work_type = 2;
        ADCTSC.channel_mask = 0x7F;
        ADCTSC.channel[3].count = 5;
        ADCTSC.running_mask = 0x10;
        ADCTSC.sample_limit = 77;
        int r = 0;
        EXPECT_EQ(test::stderr_of([&] { r = TARNA_ADCTSC_Init(); }), "");
        EXPECT_EQ(r, 1);
        EXPECT_NE(adctsc_ptr, nullptr);
        EXPECT_EQ(sim::peek(CLKCTRL) & 3u, 2u);
        EXPECT_EQ(sim::peek(CTRL), 0x6u);
        EXPECT_EQ(sim::peek(ADC_CLKDIV), 0u);
        EXPECT_EQ(sim::peek(ADCRANGE), 0x0FFF0123u);
        EXPECT_EQ(ADCTSC.work_type, 1);
        EXPECT_EQ(ADCTSC.channel_mask, 0);
        // Channel records, running mask and sample limit are left alone.
        EXPECT_EQ(ADCTSC.channel[3].count, 5u);
        EXPECT_EQ(ADCTSC.running_mask, 0x10);
        EXPECT_EQ(ADCTSC.sample_limit, 77u);
        // The FIFO descriptors: a ring of the two FIFOs' registers.
        const uintptr_t base = reinterpret_cast<uintptr_t>(adctsc_ptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ADCTSC.fifo[0].count_register), base + 0xE4);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ADCTSC.fifo[0].data_register), base + 0x100);
        EXPECT_EQ(ADCTSC.fifo[0].next, &ADCTSC.fifo[1]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ADCTSC.fifo[1].count_register), base + 0xF0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ADCTSC.fifo[1].data_register), base + 0x200);
        EXPECT_EQ(ADCTSC.fifo[1].next, &ADCTSC.fifo[0]);

        // A second initialisation works through the same window.
        const volatile uint32_t *first = adctsc_ptr;
        EXPECT_EQ(TARNA_ADCTSC_Init(), 1);
        EXPECT_EQ(adctsc_ptr, first);
        std::size_t adc_windows = 0;
        for (const sim::Window &w : sim::windows())
            adc_windows += w.phys == ADC;
        EXPECT_EQ(adc_windows, 1u);
        EXPECT_TRUE(sim::stray_reports().empty());
    });
}

TEST_P(Adc, AFailedMappingLeavesEveryOperationOffTheRegisters)
{
    run([] {
        test::map_board();
        sim::fail_mapping(ADC, ENOMEM);
        int r = -1;
        EXPECT_EQ(test::stderr_of([&] { r = TARNA_ADCTSC_Init(); }), "TARNA_ADCTSC_Init: ADCTSC mmap failure!\n");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(adctsc_ptr, static_cast<volatile uint32_t *>(MAP_FAILED));

        uint32_t buffer[4] = {};
        const ADCTSC_sampler before = ADCTSC;
        test::begin_watch();
        std::string err = test::stderr_of([&] {
            EXPECT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer, 4), 0);
            TARNA_ADCTSC_module_ctrl(2, 10);
            TARNA_ADCTSC_channel_status(0, 1);
            EXPECT_EQ(TARNA_ADCTSC_work(10), 0);
        });
        EXPECT_EQ(err, ARGUMENT_ERROR);
        test::expect_untouched("ADC operations without a mapped window");
        EXPECT_EQ(std::memcmp(&before, &ADCTSC, sizeof before), 0) << "the sampler's record changed";
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    });
}

// ---- module control ------------------------------------------------------------

TEST_P(Adc, ModuleControlAppliesEachSettingOnItsOwn)
{
    struct Case {
        unsigned work_type, divider;
        uint32_t clkdiv;  // 0x55: unchanged
        int stored_type;
        const char *err;
    };
    const Case cases[] = {
        {2, 1, 0, 2, ""},
        {1, 65535, 0xFFFE, 1, ""},
        {3, 10, 9, 1, "TARNA_ADCTSC_module_ctrl : Work Type setting error\n"},
        {2, 0, 0x55, 2, "TARNA_ADCTSC_module_ctrl : Clock Divider value error [0]\n"},
        {2, 65536, 0x55, 2, "TARNA_ADCTSC_module_ctrl : Clock Divider value error [65536]\n"},
        {0, 0xFFFFFFFF, 0x55, 1,
         "TARNA_ADCTSC_module_ctrl : Clock Divider value error [-1]\n"
         "TARNA_ADCTSC_module_ctrl : Work Type setting error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.work_type << ", " << c.divider);
        run([&] {
            adc_ready();
            sim::poke(ADC_CLKDIV, 0x55);
            EXPECT_EQ(test::stderr_of([&] { TARNA_ADCTSC_module_ctrl(c.work_type, c.divider); }), c.err);
            EXPECT_EQ(sim::peek(ADC_CLKDIV), c.clkdiv);
            EXPECT_EQ(ADCTSC.work_type, c.stored_type);
        });
    }
}

// ---- channel configuration -----------------------------------------------------

TEST_P(Adc, ChannelConfigurationWritesTheStepRegisters)
{
    struct Case {
        unsigned channel;
        int mode;
        unsigned open_delay, sample_delay, averaging;
        uint32_t stepconfig, stepdelay;
    };
    const Case cases[] = {
        {2, 1, 0, 1, 0, 0x00100001, 0},
        {3, 1, 0x98, 1, 4, 0x04180011, 0x98},
        {0, 0, 0x3FFFF, 255, 0, 0x00000000, 0xFE03FFFF},
        {6, 1, 5, 2, 3, 0x0030000D, 0x01000005},
        {5, 0, 0, 16, 1, 0x04280004, 0x0F000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel);
        run([&] {
            adc_ready();
            uint32_t buffer[8];
            int r = 0;
            EXPECT_EQ(test::stderr_of([&] {
                          r = TARNA_ADCTSC_channel_ctrl(c.channel, c.mode, c.open_delay, c.sample_delay, c.averaging,
                                                        buffer, 8);
                      }),
                      "");
            EXPECT_EQ(r, 1);
            EXPECT_EQ(sim::peek(STEPCONFIG(c.channel)), c.stepconfig);
            EXPECT_EQ(sim::peek(STEPDELAY(c.channel)), c.stepdelay);
            EXPECT_EQ(sim::peek(CTRL) & 0x4u, 0u) << "step configuration left writable";
            EXPECT_EQ(sim::peek(STEPENABLE), 0u);
            EXPECT_EQ(ADCTSC.channel_mask, 1u << c.channel);
            const ADCTSC_channel &ch = ADCTSC.channel[c.channel];
            EXPECT_EQ(ch.buffer, buffer);
            EXPECT_EQ(ch.capacity, 8u);
            EXPECT_EQ(ch.count, 0u);
            EXPECT_EQ(ch.write_position, buffer);
            EXPECT_EQ(ch.enabled, 0);
        });
    }
}

TEST_P(Adc, ChannelConfigurationKeepsTheOldHighBits)
{
    run([] {
        adc_ready();
        sim::poke(STEPCONFIG(4), 0x0200001F);  // a high bit and old mode/averaging bits
        uint32_t buffer[2];
        EXPECT_EQ(TARNA_ADCTSC_channel_ctrl(4, 1, 0, 1, 2, buffer, 2), 1);
        EXPECT_EQ(sim::peek(STEPCONFIG(4)), 0x02200009u);
    });
}

TEST_P(Adc, OutOfRangeArgumentsChangeNothing)
{
    struct Case {
        const char *what;
        unsigned channel;
        int mode;
        unsigned open_delay, sample_delay, averaging;
    };
    const Case cases[] = {
        {"channel 7", 7, 1, 0, 1, 0},       {"channel -1", 0xFFFFFFFF, 1, 0, 1, 0},
        {"averaging 5", 0, 1, 0, 1, 5},     {"open delay 0x40000", 0, 1, 0x40000, 1, 0},
        {"sample delay 0", 0, 1, 0, 0, 0},  {"sample delay 256", 0, 1, 0, 256, 0},
        {"mode 4", 0, 4, 0, 1, 0},          {"mode -1", 0, -1, 0, 1, 0},
        // The hardware-synchronised modes wait for an event the library
        // never configures: a run could never end.
        {"mode 2", 0, 2, 0, 1, 0},          {"mode 3", 0, 3, 0, 1, 0},
    };
    run([&] {
        adc_ready();
        uint32_t old_buffer[4], buffer[4];
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, old_buffer, 4), 1);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const ADCTSC_sampler before = ADCTSC;
            test::begin_watch();
            int r = -1;
            EXPECT_EQ(test::stderr_of([&] {
                          r = TARNA_ADCTSC_channel_ctrl(c.channel, c.mode, c.open_delay, c.sample_delay, c.averaging,
                                                        buffer, 4);
                      }),
                      ARGUMENT_ERROR);
            EXPECT_EQ(r, 0);
            test::expect_untouched(c.what);
            EXPECT_EQ(std::memcmp(&before, &ADCTSC, sizeof before), 0) << "the sampler's record changed";
        }
    });
}

TEST_P(Adc, WithoutABufferTheChannelLeavesTheRunsButIsStillConfigured)
{
    run([] {
        adc_ready();
        uint32_t buffer[4];
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(1, 1, 0, 1, 0, buffer, 4), 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(3, 1, 0, 1, 0, buffer, 4), 1);
        EXPECT_EQ(ADCTSC.channel_mask, 0x0Au);
        EXPECT_EQ(TARNA_ADCTSC_channel_ctrl(1, 1, 7, 3, 1, nullptr, 4), 1);
        EXPECT_EQ(ADCTSC.channel_mask, 0x08u);
        EXPECT_EQ(sim::peek(STEPCONFIG(1)), 0x04080005u);
        EXPECT_EQ(sim::peek(STEPDELAY(1)), 0x02000007u);
        EXPECT_EQ(TARNA_ADCTSC_channel_ctrl(3, 1, 0, 1, 0, buffer, 0), 1);
        EXPECT_EQ(ADCTSC.channel_mask, 0u);
        // The record keeps its buffer and capacity.
        EXPECT_EQ(ADCTSC.channel[1].buffer, buffer);
        EXPECT_EQ(ADCTSC.channel[1].capacity, 4u);
        EXPECT_EQ(ADCTSC.channel[3].capacity, 4u);
    });
}

TEST_P(Adc, ChannelStatusSwitchesTheStepAndRewindsTheBuffer)
{
    run([] {
        adc_ready();
        uint32_t buffer[4];
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(5, 1, 0, 1, 0, buffer, 4), 1);
        sim::poke(STEPENABLE, 0x1);  // the touch-screen charge step is not ours
        ADCTSC.channel[5].count = 3;
        ADCTSC.channel[5].write_position = buffer + 3;
        TARNA_ADCTSC_channel_status(5, 7);
        EXPECT_EQ(sim::peek(STEPENABLE), 0x41u);
        EXPECT_EQ(ADCTSC.channel[5].enabled, 1);
        EXPECT_EQ(ADCTSC.channel[5].count, 0u);
        EXPECT_EQ(ADCTSC.channel[5].write_position, buffer);
        ADCTSC.channel[5].count = 2;
        TARNA_ADCTSC_channel_status(5, 0);
        EXPECT_EQ(sim::peek(STEPENABLE), 0x1u);
        EXPECT_EQ(ADCTSC.channel[5].enabled, 0);
        EXPECT_EQ(ADCTSC.channel[5].count, 0u);

        for (unsigned channel : {7u, 0xFFFFFFFFu}) {
            test::begin_watch();
            const std::string expected = "TARNA_ADCTSC_Channel_status : Channel ID error [" +
                                         std::to_string(static_cast<int>(channel)) + "]\n";
            EXPECT_EQ(test::stderr_of([&] { TARNA_ADCTSC_channel_status(channel, 1); }), expected);
            test::expect_untouched("channel status of a channel above 6");
        }
    });
}

// ---- before initialisation ------------------------------------------------------

TEST_P(Adc, BeforeInitialisationNothingReachesARegister)
{
    run([] {
        test::map_board();
        uint32_t buffer[4];
        test::begin_watch();
        const ADCTSC_sampler before = ADCTSC;
        std::string err = test::stderr_of([&] {
            EXPECT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer, 4), 0);
            TARNA_ADCTSC_module_ctrl(2, 4);
            TARNA_ADCTSC_module_ctrl(3, 0);
            TARNA_ADCTSC_channel_status(2, 1);
            EXPECT_EQ(TARNA_ADCTSC_work(5), 0);
        });
        EXPECT_EQ(err, std::string(ARGUMENT_ERROR) +
                           "TARNA_ADCTSC_module_ctrl : Clock Divider value error [0]\n"
                           "TARNA_ADCTSC_module_ctrl : Work Type setting error\n");
        test::expect_untouched("ADC operations before TARNA_ADCTSC_Init");
        EXPECT_EQ(std::memcmp(&before, &ADCTSC, sizeof before), 0) << "the sampler's record changed";
        EXPECT_FALSE(adc_window_mapped());
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, Adc, testing::Values(Mode::Memory, Mode::Device), test::mode_name);

// ---- runs on preset FIFOs (memory mode) -----------------------------------------

TEST_F(AdcMemory, BothWorkTypesStoreMinOfLimitAndCapacity)
{
    struct Case {
        unsigned limit, capacity;
        std::size_t stored;
    };
    const Case cases[] = {{200, 1000, 200}, {5000, 1000, 1000}, {0, 100, 0}, {0xFFFFFFFF, 300, 300}, {1, 1, 1}};
    for (unsigned work_type : {1u, 2u})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "work type " << work_type << ", limit " << c.limit << ", capacity "
                                            << c.capacity);
            run([&] {
                adc_ready();
                TARNA_ADCTSC_module_ctrl(work_type, 1);
                preset_fifos(tagged(0, 0x123), tagged(1, 0xABC));
                Buffer even(c.capacity), odd(c.capacity);
                ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, even.data(), c.capacity), 1);
                ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(1, 1, 0, 1, 0, odd.data(), c.capacity), 1);
                EXPECT_EQ(test::stdout_of([&] { EXPECT_EQ(TARNA_ADCTSC_work(c.limit), 0); }), "");
                EXPECT_EQ(even.stored(), c.stored);
                EXPECT_EQ(odd.stored(), c.stored);
                EXPECT_TRUE(even.guard_intact());
                EXPECT_TRUE(odd.guard_intact());
                for (std::size_t i = 0; i < c.stored; ++i) {
                    ASSERT_EQ(even.words[i], 0x123u) << i;
                    ASSERT_EQ(odd.words[i], 0xABCu) << i;
                }
                // Steps and converter off, records rewound.
                EXPECT_EQ(sim::peek(STEPENABLE), 0u);
                EXPECT_EQ(sim::peek(CTRL) & 0x3u, 0u);
                EXPECT_EQ(ADCTSC.channel[0].count, 0u);
                EXPECT_EQ(ADCTSC.channel[0].write_position, even.data());
                EXPECT_EQ(ADCTSC.channel[1].enabled, 0);
            });
        }
}

TEST_F(AdcMemory, WordsOfChannelsOutsideTheRunAreNeverStored)
{
    for_each_work_type(Mode::Memory, [](unsigned) {
        // Channel 2 had a buffer, then left the runs; its step is
        // switched on by hand. Its words (FIFO0), and words tagged 7 and
        // 9, must reach no buffer.
        Buffer stale(16), odd(50);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(2, 1, 0, 1, 0, stale.data(), 16), 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(2, 1, 0, 1, 0, nullptr, 0), 1);
        TARNA_ADCTSC_channel_status(2, 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(3, 1, 0, 1, 0, odd.data(), 50), 1);
        for (uint32_t stray : {tagged(2, 0x111), tagged(7, 0x777), tagged(9, 0x999)}) {
            SCOPED_TRACE(testing::Message() << std::hex << stray);
            const ADCTSC_channel records[8] = {ADCTSC.channel[0], ADCTSC.channel[1], ADCTSC.channel[2],
                                               ADCTSC.channel[3], ADCTSC.channel[4], ADCTSC.channel[5],
                                               ADCTSC.channel[6], ADCTSC.channel[7]};
            preset_fifos(stray, tagged(3, 0x333));
            EXPECT_EQ(TARNA_ADCTSC_work(30), 0);
            EXPECT_EQ(stale.stored(), 0u);
            EXPECT_EQ(odd.stored(), 30u);
            EXPECT_EQ(std::memcmp(records, ADCTSC.channel, sizeof records), 0) << "a channel record changed";
        }
    });
}

TEST_F(AdcMemory, AnEmptyChannelMaskRunsAtOnceInEitherWorkType)
{
    for_each_work_type(Mode::Memory, [](unsigned work_type) {
        preset_fifos(tagged(0, 1), tagged(1, 1), 0);
        sim::poke(STEPENABLE, 0);
        EXPECT_EQ(TARNA_ADCTSC_work(100), 0);
        EXPECT_EQ(sim::peek(CTRL) & 0x3u, 0u);
        EXPECT_EQ(sim::peek(STEPENABLE), 0u);
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "work type " << work_type;
        itimerval timer;
        getitimer(ITIMER_REAL, &timer);
        EXPECT_EQ(timer.it_value.tv_sec | timer.it_value.tv_usec | timer.it_interval.tv_usec, 0);
    });
}

// ---- the timer run and the process's SIGALRM ---------------------------------

namespace {
volatile sig_atomic_t g_own_alarms;
void own_alarm_handler(int)
{
    ++g_own_alarms;
}
}  // namespace

// In a child of the calling process (which inherits its dispositions): an
// alarm() of the program's own ends it, as SIGALRM's default action does.
bool a_later_alarm_ends_the_process()
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(1);
        for (;;)
            pause();
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
}

TEST_F(AdcMemory, ATimerRunGivesSigalrmBackAndLeavesTheTimerDisarmed)
{
    run([] {
        adc_ready();
        TARNA_ADCTSC_module_ctrl(2, 1);
        preset_fifos(tagged(0, 5), tagged(1, 5), 3);
        Buffer buffer(10);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer.data(), 10), 1);

        // Where SIGALRM had its default disposition, it has it again: the
        // run's last expiry was its last, and a later alarm() ends the
        // process as before the run...
        ASSERT_TRUE(a_later_alarm_ends_the_process()) << "before any run";
        for (int run = 0; run < 20; ++run) {
            EXPECT_EQ(TARNA_ADCTSC_work(10), 0);
            EXPECT_EQ(buffer.stored(), 10u);
        }
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
        EXPECT_TRUE(a_later_alarm_ends_the_process()) << "after timer runs";

        // ...and a handler of the program's own comes back, and no expiry
        // of the run reaches it.
        struct sigaction own = {};
        own.sa_handler = own_alarm_handler;
        sigemptyset(&own.sa_mask);
        ASSERT_EQ(sigaction(SIGALRM, &own, nullptr), 0);
        const itimerval later = {{0, 0}, {30, 0}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &later, nullptr), 0);
        for (int run = 0; run < 20; ++run)
            EXPECT_EQ(TARNA_ADCTSC_work(10), 0);
        EXPECT_EQ(buffer.stored(), 10u);
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, own_alarm_handler);
        itimerval timer;
        getitimer(ITIMER_REAL, &timer);
        EXPECT_EQ(timer.it_value.tv_sec | timer.it_value.tv_usec | timer.it_interval.tv_usec, 0)
            << "the run leaves ITIMER_REAL disarmed";
        usleep(2000);
        EXPECT_EQ(g_own_alarms, 0) << "an expiry of the run reached the program's handler";
    });
}

TEST_F(AdcMemory, ThousandsOfTimerRunsInARow)
{
    run([] {
        adc_ready();
        TARNA_ADCTSC_module_ctrl(2, 1);
        preset_fifos(tagged(0, 0x42), tagged(1, 0x43), 2);
        Buffer even(2), odd(1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, even.data(), 2), 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(1, 1, 0, 1, 0, odd.data(), 1), 1);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(TARNA_ADCTSC_work(0xFFFFFFFF), 0) << "run " << i;
            ASSERT_EQ(even.stored(), 2u) << "run " << i;
            ASSERT_EQ(odd.stored(), 1u) << "run " << i;
            ASSERT_TRUE(even.guard_intact() && odd.guard_intact()) << "run " << i;
        }
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    });
}

TEST_F(AdcMemory, WhenTheTimerCannotBeArmedTheRunReturnsAtOnce)
{
    run([] {
        adc_ready();
        TARNA_ADCTSC_module_ctrl(2, 1);
        preset_fifos(tagged(0, 9), tagged(1, 9), 4);
        Buffer buffer(8);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer.data(), 8), 1);
        g_fail_setitimer = true;
        int r = -1;
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_ADCTSC_work(8); }), "setitimer error\n");
        g_fail_setitimer = false;
        EXPECT_EQ(r, 0);
        // Steps, converter and handler are left as they are...
        EXPECT_EQ(sim::peek(STEPENABLE), 0x2u);
        EXPECT_EQ(sim::peek(CTRL) & 0x3u, 0x3u);
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, _ADCTSC_work);
        // ...but a SIGALRM from elsewhere finds no run to store into.
        raise(SIGALRM);
        EXPECT_EQ(buffer.stored(), 0u);
        EXPECT_EQ(ADCTSC.running_mask, 0);
        signal(SIGALRM, SIG_DFL);
    });
}

// ---- runs on the simulated converter (device mode) -----------------------------

namespace {

// The inputs of the device-mode runs: AIN0 a sine, AIN1 a constant, AIN2 and
// AIN5 ramps of different lengths.
std::vector<uint16_t> ramp(unsigned length, unsigned step)
{
    std::vector<uint16_t> out;
    for (unsigned k = 0; k < length; ++k)
        out.push_back(static_cast<uint16_t>((k * step) & 0xFFF));
    return out;
}

struct Input {
    unsigned channel;
    std::vector<uint16_t> wave;
    unsigned averaging;
    // The k-th sample the channel stores: the mean of its step's samples.
    uint32_t expected(std::size_t k) const
    {
        const std::size_t n = std::size_t{1} << averaging;
        uint32_t sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += wave[(k * n + i) % wave.size()];
        return sum / static_cast<uint32_t>(n);
    }
};

const std::vector<Input> &device_inputs()
{
    static const std::vector<Input> inputs = {
        {0, sim::sine_wave(50), 0},
        {1, {1234}, 0},
        {2, ramp(100, 41), 2},
        {5, ramp(37, 110), 0},
    };
    return inputs;
}

}  // namespace

TEST(AdcDevice, BothWorkTypesStoreTheInputsSamplesInOrder)
{
    struct Case {
        unsigned limit, capacity;
        std::size_t stored;
    };
    const Case cases[] = {{200, 300, 200}, {500, 120, 120}, {0xFFFFFFFF, 90, 90}, {0, 40, 0}};
    for (unsigned work_type : {1u, 2u})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "work type " << work_type << ", limit " << c.limit << ", capacity "
                                            << c.capacity);
            test::in_fresh_process(Mode::Device, [&] {
                adc_ready();
                TARNA_ADCTSC_module_ctrl(work_type, 1);
                std::vector<Buffer> buffers;
                for (const Input &in : device_inputs()) {
                    sim::set_ain(in.channel, in.wave);
                    buffers.emplace_back(c.capacity);
                }
                for (std::size_t i = 0; i < device_inputs().size(); ++i) {
                    const Input &in = device_inputs()[i];
                    ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(in.channel, 1, 0, 1, in.averaging, buffers[i].data(),
                                                        c.capacity),
                              1);
                }
                sim::clear_trace();
                EXPECT_EQ(TARNA_ADCTSC_work(c.limit), 0);
                for (std::size_t i = 0; i < device_inputs().size(); ++i) {
                    const Input &in = device_inputs()[i];
                    SCOPED_TRACE(testing::Message() << "AIN" << in.channel);
                    EXPECT_EQ(buffers[i].stored(), c.stored);
                    EXPECT_TRUE(buffers[i].guard_intact());
                    for (std::size_t k = 0; k < c.stored; ++k)
                        ASSERT_EQ(buffers[i].words[k], in.expected(k)) << "sample " << k;
                }
                // Even channels come through FIFO0, odd ones through FIFO1.
                for (const sim::Access &a : sim::trace("ADC_TSC")) {
                    if (a.write || (a.offset != 0x100 && a.offset != 0x200) || a.value == 0)
                        continue;
                    const unsigned tag = (a.value >> 16) & 0xF;
                    ASSERT_EQ(tag & 1u, a.offset == 0x200 ? 1u : 0u) << "tag " << tag;
                }
                const sim::AdcCounts counts = sim::adc_counts();
                EXPECT_EQ(counts.overruns[0] + counts.overruns[1], 0u);
                EXPECT_EQ(sim::peek(STEPENABLE), 0u);
                EXPECT_EQ(sim::peek(CTRL) & 0x3u, 0u);
            });
        }
}

TEST(AdcDevice, AnEmptyRunOnlyStartsAndStopsTheConverter)
{
    for_each_work_type(Mode::Device, [](unsigned) {
        test::begin_watch();
        EXPECT_EQ(TARNA_ADCTSC_work(10), 0);
        test::expect_sequence("R32 ADC_TSC_CTRL 0x00000000\n"
                              "W32 ADC_TSC_CTRL 0x00000003\n"
                              "R32 ADC_TSC_CTRL 0x00000003\n"
                              "W32 ADC_TSC_CTRL 0x00000000\n");
    });
}

TEST(AdcDevice, ThousandsOfTimerRunsInARow)
{
    test::in_fresh_process(Mode::Device, [] {
        adc_ready();
        TARNA_ADCTSC_module_ctrl(2, 1);
        sim::set_ain(0, ramp(4096, 1));
        sim::set_ain(3, 3000);
        Buffer even(3), odd(2);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, even.data(), 3), 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(3, 1, 0, 1, 0, odd.data(), 2), 1);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(TARNA_ADCTSC_work(0xFFFFFFFF), 0) << "run " << i;
            ASSERT_EQ(odd.words[0], 3000u) << "run " << i;
            ASSERT_EQ(odd.words[1], 3000u) << "run " << i;
            ASSERT_TRUE(even.guard_intact() && odd.guard_intact()) << "run " << i;
            // AIN0's ramp goes on from run to run; within a run nothing is lost.
            ASSERT_EQ(even.words[1], (even.words[0] + 1) & 0xFFF) << "run " << i;
            ASSERT_EQ(even.words[2], (even.words[0] + 2) & 0xFFF) << "run " << i;
        }
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
        EXPECT_EQ(sim::adc_counts().overruns[0] + sim::adc_counts().overruns[1], 0u);
    });
}

// ---- runs that end, and runs that read no word they do not store ---------------

namespace {

// Ends the process with a message when body has not returned after a
// generous while: a run that never ends fails its test instead of hanging
// the suite.
void must_return(const char *what, const std::function<void()> &body)
{
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !done.load(); ++i)
            usleep(100000);
        if (!done.load()) {
            std::fprintf(stderr, "%s never returned\n", what);
            _exit(3);
        }
    });
    body();
    done.store(true);
    watchdog.join();
}

// Reads of a FIFO data register in the trace that popped a word of `tag`.
std::size_t words_read(const std::vector<sim::Access> &trace, unsigned tag)
{
    std::size_t n = 0;
    for (const sim::Access &a : trace)
        n += !a.write && (a.offset == 0x100 || a.offset == 0x200) && ((a.value >> 16) & 0xF) == tag;
    return n;
}

}  // namespace

TEST(AdcDevice, AOneShotChannelLeavesTheRunWithItsOneSample)
{
    struct Case {
        unsigned limit;
        std::size_t one_shot_stored, continuous_stored;
    };
    const Case cases[] = {{1, 1, 1}, {6, 1, 6}, {0xFFFFFFFF, 1, 12}, {0, 0, 0}};
    for (const Case &c : cases)
        for_each_work_type(Mode::Device, [&](unsigned work_type) {
            SCOPED_TRACE(testing::Message() << "limit " << c.limit);
            sim::set_ain(2, 777);
            sim::set_ain(4, 3333);
            sim::set_ain(3, 1500);
            // One-shot AIN2 and AIN3 (one per FIFO), continuous AIN4 beside them.
            Buffer two(12), three(12), four(12);
            ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(2, 0, 0, 1, 0, two.data(), 12), 1);
            ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(3, 0, 0, 1, 0, three.data(), 12), 1);
            ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(4, 1, 0, 1, 0, four.data(), 12), 1);
            must_return(work_type == 1 ? "a polling run" : "a timer run",
                        [&] { EXPECT_EQ(TARNA_ADCTSC_work(c.limit), 0); });
            EXPECT_EQ(two.stored(), c.one_shot_stored);
            EXPECT_EQ(three.stored(), c.one_shot_stored);
            EXPECT_EQ(four.stored(), c.continuous_stored);
            if (c.one_shot_stored != 0) {
                EXPECT_EQ(two.words[0], 777u);
                EXPECT_EQ(three.words[0], 1500u);
            }
            EXPECT_TRUE(two.guard_intact() && three.guard_intact() && four.guard_intact());
            EXPECT_EQ(sim::peek(STEPENABLE), 0u);
            EXPECT_EQ(sim::peek(CTRL) & 0x3u, 0u);
            // A one-shot channel alone ends its run too.
            ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(4, 1, 0, 1, 0, nullptr, 0), 1);
            must_return("a run of one-shot channels", [&] { EXPECT_EQ(TARNA_ADCTSC_work(c.limit), 0); });
            EXPECT_EQ(two.stored(), c.one_shot_stored);
        });
}

TEST(AdcDevice, BackToBackRunsOverARampLoseNothing)
{
    // A program sampling in batches of 8: each run stores the ramp's next
    // 8 samples, and reads no FIFO word more than it stores.
    constexpr unsigned BATCH = 8, RUNS = 40;
    for_each_work_type(Mode::Device, [&](unsigned) {
        sim::set_ain(0, ramp(4096, 1));
        sim::set_ain(2, ramp(4096, 3));
        Buffer even(64), other(64);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, even.data(), 64), 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(2, 1, 0, 1, 0, other.data(), 64), 1);
        for (unsigned run = 0; run < RUNS; ++run) {
            SCOPED_TRACE(testing::Message() << "run " << run);
            sim::clear_trace();
            ASSERT_EQ(TARNA_ADCTSC_work(BATCH), 0);
            const std::vector<sim::Access> trace = sim::trace("ADC_TSC");
            EXPECT_EQ(words_read(trace, 0), BATCH);
            EXPECT_EQ(words_read(trace, 2), BATCH);
            for (unsigned k = 0; k < BATCH; ++k) {
                ASSERT_EQ(even.words[k], run * BATCH + k) << "AIN0 sample " << k;
                ASSERT_EQ(other.words[k], (3 * (run * BATCH + k)) & 0xFFF) << "AIN2 sample " << k;
            }
        }
        EXPECT_EQ(sim::adc_counts().overruns[0], 0u);
    });
}

// A configuration that overruns on the board: one channel at the fastest
// step (14 ADC clocks of 24 MHz, 583 ns) fills FIFO0's 64 words in 37 us,
// while a timer run drains only every 100 us. Paced by time, the converter
// overruns as the board's does: each run still gets the 64 oldest words
// (enough for 20 samples), but the conversions between them and the next
// restart are lost. Paced by count reads it never overruns.
TEST(AdcDevice, ATimerRunOfAConverterTooFastForItsDrain)
{
    for (const sim::Pacing pacing : {sim::Pacing::Count, sim::Pacing::Time}) {
        SCOPED_TRACE(pacing == sim::Pacing::Count ? "count pacing" : "time pacing");
        test::in_fresh_process(Mode::Device, [pacing] {
            adc_ready();
            sim::set_pacing(pacing);
            TARNA_ADCTSC_module_ctrl(2, 1);
            sim::set_ain(0, ramp(4096, 1));
            Buffer buffer(20);
            ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer.data(), 20), 1);
            EXPECT_EQ(TARNA_ADCTSC_work(20), 0);
            ASSERT_EQ(buffer.stored(), 20u);
            for (uint32_t k = 0; k < 20; ++k)
                EXPECT_EQ(buffer.words[k], k) << "the run stores the first conversions";
            const uint32_t raw = sim::peek(ADC + 0x24);
            for (int run = 0; run < 3; ++run) {
                ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, buffer.data(), 20), 1);
                EXPECT_EQ(TARNA_ADCTSC_work(20), 0);
                EXPECT_EQ(buffer.stored(), 20u) << "every run ends: the restart recovers";
            }
            const sim::AdcCounts counts = sim::adc_counts();
            if (pacing == sim::Pacing::Count) {
                EXPECT_EQ(counts.overruns[0], 0u);
                EXPECT_EQ(raw & 0x8u, 0u);
            } else {
                EXPECT_GT(counts.overruns[0], 0u) << "conversions dropped while FIFO0 was full";
                EXPECT_EQ(raw & 0x8u, 0x8u) << "IRQSTATUS_RAW shows FIFO0's overrun";
            }
        });
    }
}

// A run that needs more words than a FIFO holds, of a converter that fills
// both FIFOs between two drains: each 100 us of the board clock (moved by
// hand, between the run's register accesses) overruns FIFO0 and FIFO1.
// An overrun FIFO stores nothing until the converter restarts, so the run
// ends with full buffers only if it restarts the converter mid-run; the
// words it stores are conversions in order, none twice.
TEST(AdcDevice, ARunRestartsTheConverterWhenAFifoOverruns)
{
    constexpr unsigned SAMPLES = 300;
    for_each_work_type(Mode::Device, [&](unsigned work_type) {
        sim::set_pacing(sim::Pacing::Manual);
        sim::set_ain(0, ramp(4096, 1));
        sim::set_ain(1, ramp(4096, 1));
        Buffer even(SAMPLES), odd(SAMPLES);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, even.data(), SAMPLES), 1);
        ASSERT_EQ(TARNA_ADCTSC_channel_ctrl(1, 1, 0, 1, 0, odd.data(), SAMPLES), 1);
        std::atomic<bool> done{false};
        std::thread clock([&] {
            // Conversions so far, stored or dropped: the converter catches up
            // with the clock at the run's next register access.
            const auto converted = [] {
                const sim::AdcCounts c = sim::adc_counts();
                return c.stored[0] + c.stored[1] + c.overruns[0] + c.overruns[1];
            };
            while (!done.load()) {
                const std::uint64_t before = converted();
                sim::advance_clock(100000);
                // The next 100 us once the run has seen these (or after
                // 200 ms: a converter stopped for its restart converts
                // nothing), so that a loaded machine holding the run back
                // does not move the clock on and on between two of its
                // accesses, taking the inputs' ramps round.
                usleep(2000);
                for (int i = 0; i < 100 && !done.load() && converted() == before; ++i)
                    usleep(2000);
            }
        });
        must_return(work_type == 1 ? "a polling run" : "a timer run",
                    [&] { EXPECT_EQ(TARNA_ADCTSC_work(SAMPLES), 0); });
        done.store(true);
        clock.join();
        ASSERT_EQ(even.stored(), SAMPLES);
        ASSERT_EQ(odd.stored(), SAMPLES);
        EXPECT_TRUE(even.guard_intact() && odd.guard_intact());
        for (unsigned k = 1; k < SAMPLES; ++k) {
            ASSERT_GT(even.words[k], even.words[k - 1]) << "AIN0 sample " << k;
            ASSERT_GT(odd.words[k], odd.words[k - 1]) << "AIN1 sample " << k;
        }
        const sim::AdcCounts counts = sim::adc_counts();
        EXPECT_GT(counts.overruns[0], 0u);
        EXPECT_GT(counts.overruns[1], 0u);
        EXPECT_EQ(sim::peek(CTRL) & 0x3u, 0u);
        EXPECT_EQ(sim::peek(STEPENABLE), 0u);
    });
}
