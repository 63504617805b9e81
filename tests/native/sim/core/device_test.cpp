// The simulated board's device mode itself: faults it must report, faults it
// must pass on, and exact emulation under threads and a 100 us SIGALRM.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

volatile uint32_t *map_gpio1(int prot)
{
    const int fd = open("/dev/mem", O_RDWR);
    if (fd < 0)
        return nullptr;
    void *p = mmap(nullptr, 0x1000, prot, MAP_SHARED, fd, 0x4804C000);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<volatile uint32_t *>(p);
}

// Deliberately misaligned: the sanitizer would report it before the simulator does.
__attribute__((no_sanitize("undefined"))) void store_straddling(volatile uint32_t *g)
{
    *reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile uint8_t *>(g) + 0x136) = 1;
}

void device_board()
{
    sim::fresh_board(Mode::Device);
    sim::require_simulator();
}

}  // namespace

TEST(SimDevice, ModelsSideEffectsAndTrace)
{
    test::in_fresh_process(Mode::Device, [] {
        test::declare_gpio_pads();
        volatile uint32_t *gpio = map_gpio1(PROT_READ | PROT_WRITE);
        ASSERT_NE(gpio, nullptr);
        sim::set_input(1, 16, true);
        gpio[0x134 / 4] = 0xFFFFEFFF;     // bit 12 output, the rest inputs
        gpio[0x194 / 4] = 0x00011000;     // set 12 and 16 (16 is an input: latch only)
        const uint32_t in = gpio[0x138 / 4];
        gpio[0x190 / 4] = 0x00001000;
        const uint32_t in2 = gpio[0x138 / 4];
        EXPECT_EQ(in, 0x00011000u);
        EXPECT_EQ(in2, 0x00010000u);
        EXPECT_EQ(sim::peek("GPIO1_DATAOUT"), 0x00010000u);
        gpio[0x138 / 4] = 0;              // DATAIN is read-only
        EXPECT_EQ(gpio[0x138 / 4], 0x00010000u);
        const auto t = sim::trace();
        ASSERT_EQ(t.size(), 7u);
        EXPECT_EQ(sim::format({t[0], t[1], t[2]}), "W32 GPIO1_OE 0xffffefff\n"
                                                   "W32 GPIO1_SETDATAOUT 0x00011000\n"
                                                   "R32 GPIO1_DATAIN 0x00011000\n");
        EXPECT_EQ(t[0].thread, static_cast<long>(gettid()));
        for (std::size_t i = 1; i < t.size(); ++i)
            EXPECT_EQ(t[i].seq, t[i - 1].seq + 1);
        EXPECT_EQ(sim::trace("GPIO1").size(), 7u);
        EXPECT_TRUE(sim::trace("GPIO2").empty());
        EXPECT_EQ(sim::pin_activity(t), std::vector<std::string>({"P8_12 (GPIO1_12) -> high",
                                                                   "P9_15 (GPIO1_16) output latch high, not driven: "
                                                                   "the pin is an input",
                                                                   "P8_12 (GPIO1_12) -> low"}));
    });
}

TEST(SimDevice, MappingsNeedADescriptorOpenForThem)
{
    test::in_fresh_process(Mode::Memory, [] {
        const int ro = open("/dev/mem", O_RDONLY);
        ASSERT_GE(ro, 0);
        errno = 0;
        EXPECT_EQ(mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_SHARED, ro, 0x4804C000), MAP_FAILED);
        EXPECT_EQ(errno, EACCES);
        void *p = mmap(nullptr, 0x1000, PROT_READ, MAP_SHARED, ro, 0x4804C000);
        EXPECT_NE(p, MAP_FAILED);
        close(ro);
        // A closed descriptor number is not the simulated device any more.
        EXPECT_EQ(mmap(nullptr, 0x1000, PROT_READ, MAP_SHARED, ro, 0x4804C000), MAP_FAILED);
        EXPECT_EQ(errno, EBADF);
    });
}

TEST(SimDevice, AFailedMunmapNextToAWindowKeepsIt)
{
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *gpio = map_gpio1(PROT_READ | PROT_WRITE);
        ASSERT_NE(gpio, nullptr);
        auto *window = reinterpret_cast<std::uint8_t *>(const_cast<uint32_t *>(gpio));
        // Both fail in the kernel (unaligned, empty) and so unmap nothing.
        EXPECT_EQ(munmap(window - 0x1000 + 1, 0x1000), -1);
        EXPECT_EQ(munmap(window, 0), -1);
        ASSERT_EQ(sim::windows().size(), 1u);
        gpio[0x13C / 4] = 0x5;
        EXPECT_EQ(sim::peek("GPIO1_DATAOUT"), 0x5u);
        // A length short of a page unmaps the whole page.
        EXPECT_EQ(munmap(window, 10), 0);
        EXPECT_TRUE(sim::windows().empty());
    });
}

namespace {

std::uint8_t *map_block(std::uint32_t phys, std::size_t length)
{
    const int fd = open("/dev/mem", O_RDWR);
    if (fd < 0)
        return nullptr;
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
}

}  // namespace

// Windows with pages of them unmapped: what stays mapped stays followed, at
// its own physical address.
TEST(SimDevice, AWindowPartlyUnmappedKeepsItsOtherPages)
{
    test::in_fresh_process(Mode::Device, [] {
        constexpr std::uint32_t kClocks = 0x44E00000, kControl = 0x44E10000;
        // CM_PER (four pages): its second, then its fourth page unmapped.
        // The first page stays in its slot, the third in a slot of its own.
        std::uint8_t *clocks = map_block(kClocks, 0x4000);
        ASSERT_NE(clocks, nullptr);
        ASSERT_EQ(munmap(clocks + 0x1000, 0x1000), 0);
        ASSERT_EQ(munmap(clocks + 0x3000, 0x1000), 0);
        std::vector<sim::Window> left = sim::windows();
        ASSERT_EQ(left.size(), 2u);
        std::sort(left.begin(), left.end(), [](const sim::Window &a, const sim::Window &b) { return a.virt < b.virt; });
        EXPECT_EQ(left[0].virt, reinterpret_cast<std::uintptr_t>(clocks));
        EXPECT_EQ(left[0].phys, kClocks);
        EXPECT_EQ(left[0].length, 0x1000u);
        EXPECT_EQ(left[1].virt, reinterpret_cast<std::uintptr_t>(clocks + 0x2000));
        EXPECT_EQ(left[1].phys, kClocks + 0x2000);
        EXPECT_EQ(left[1].length, 0x1000u);
        *reinterpret_cast<volatile std::uint32_t *>(clocks + 0xAC) = 0x2;
        EXPECT_EQ(sim::peek("CM_PER_GPIO1_CLKCTRL") & 0x3, 0x2u);
        // The control module's window without its second page: pwmss_ctrl
        // (0x664, in the first) stays reachable.
        std::uint8_t *control = map_block(kControl, 0x2000);
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(munmap(control + 0x1000, 0x1000), 0);
        sim::poke(kControl + 0x664, 0x7);
        EXPECT_EQ(*reinterpret_cast<volatile std::uint32_t *>(control + 0x664), 0x7u);
        // Its first page unmapped, the rest of a window keeps its address.
        std::uint8_t *again = map_block(kControl, 0x2000);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(munmap(again, 0x1000), 0);
        const std::vector<sim::Window> now = sim::windows();
        EXPECT_EQ(std::count_if(now.begin(), now.end(), [&](const sim::Window &w) {
                      return w.virt == reinterpret_cast<std::uintptr_t>(again + 0x1000) && w.phys == kControl + 0x1000 &&
                             w.length == 0x1000u;
                  }),
                  1);
    });
}

// The kernel refuses a range that runs past the address space and unmaps
// nothing of it; the windows in it stay.
TEST(SimDevice, ARefusedOversizedMunmapKeepsTheWindows)
{
    if (sizeof(void *) != 8)
        GTEST_SKIP() << "a 32-bit process has no range past its address space to ask for";
    test::in_fresh_process(Mode::Device, [] {
        volatile uint32_t *gpio = map_gpio1(PROT_READ | PROT_WRITE);
        ASSERT_NE(gpio, nullptr);
        auto *window = reinterpret_cast<std::uint8_t *>(const_cast<uint32_t *>(gpio));
        errno = 0;
        EXPECT_EQ(munmap(window, SIZE_MAX / 4 + 1), -1);  // 2^62 bytes
        EXPECT_EQ(errno, EINVAL);
        ASSERT_EQ(sim::windows().size(), 1u);
        gpio[0x13C / 4] = 0x5;
        EXPECT_EQ(sim::peek("GPIO1_DATAOUT"), 0x5u);
    });
}

TEST(SimDeviceDeathTest, ActivityAtExitInWords)
{
    EXPECT_EXIT(
        {
            setenv("LARKSPUR_SIM_ACTIVITY", "1", 1);  // as larkspur-sim --activity sets it
            device_board();
            test::stdout_of([] { iolib_init(); iolib_setdir(8, 12, 1); });
            for (int i = 0; i < 3; ++i)
                pin_high(8, 12);
            pin_low(8, 12);
            pin_high(8, 11);  // still an input: only its output latch changes
            pin_low(8, 11);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        R"re(larkspur-sim: P8_12 \(GPIO1_12\) -> output
larkspur-sim: P8_12 \(GPIO1_12\) -> high \(x3\)
larkspur-sim: P8_12 \(GPIO1_12\) -> low
larkspur-sim: P8_11 \(GPIO1_13\) output latch high, not driven: the pin is an input
larkspur-sim: P8_11 \(GPIO1_13\) output latch low, not driven: the pin is an input
$)re");
}

// Accesses the silicon would not serve end the process with a report.
TEST(SimDeviceDeathTest, AccessesTheModelsRefuse)
{
    const struct {
        const char *what;
        void (*access)(volatile uint32_t *);
        const char *report;
    } cases[] = {
        {"16-bit", [](volatile uint32_t *g) { *reinterpret_cast<volatile uint16_t *>(g + 0x134 / 4) = 1; },
         "GPIO1\\+0x134: 2-byte access to a 32-bit register"},
        {"8-bit read", [](volatile uint32_t *g) { (void)*reinterpret_cast<volatile uint8_t *>(g + 0x138 / 4); },
         "GPIO1\\+0x138: 1-byte access"},
        {"unknown register", [](volatile uint32_t *g) { g[0x1A0 / 4] = 1; }, "GPIO1\\+0x1a0: no such GPIO register"},
        {"straddling", store_straddling, "GPIO1\\+0x136"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                device_board();
                c.access(map_gpio1(PROT_READ | PROT_WRITE));
                std::exit(0);
            },
            testing::KilledBySignal(SIGBUS), c.report);
    }
    // An instruction the models cannot serve (a vector or multiple load) is a
    // fault of the code under test.
    EXPECT_EXIT(
        {
            device_board();
            volatile uint32_t *g = map_gpio1(PROT_READ | PROT_WRITE);
#if defined(__x86_64__)
            asm volatile("movdqu (%0), %%xmm0" ::"r"(g + 0x134 / 4) : "xmm0", "memory");
#elif defined(__arm__)
            asm volatile("ldm %0, {r2, r3}" ::"r"(g + 0x134 / 4) : "r2", "r3", "memory");
#endif
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "instruction the register models cannot serve");
    // A store through a read-only window crashes, as it would on the board.
    EXPECT_EXIT(
        {
            device_board();
            volatile uint32_t *g = map_gpio1(PROT_READ);
            (void)g[0x138 / 4];
            g[0x194 / 4] = 1;
            std::exit(0);
        },
        testing::KilledBySignal(SIGBUS), "without PROT_WRITE");
}

// Faults outside the windows belong to whoever handled SIGSEGV before.
namespace {
sigjmp_buf g_escape;
volatile int g_foreign_faults;
void foreign_handler(int, siginfo_t *, void *)
{
    ++g_foreign_faults;
    siglongjmp(g_escape, 1);
}
}  // namespace

TEST(SimDevice, FaultsOutsideTheWindowsReachThePreviousHandler)
{
    test::in_fresh_process(Mode::Device, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = foreign_handler;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &sa, nullptr);
        // The simulator installs its handler with the first window, on top.
        volatile uint32_t *gpio = map_gpio1(PROT_READ | PROT_WRITE);
        ASSERT_NE(gpio, nullptr);
        void *guard = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        for (int i = 0; i < 3; ++i) {
            if (sigsetjmp(g_escape, 1) == 0)
                (void)*static_cast<volatile int *>(guard);
            gpio[0x194 / 4] = 1u << i;  // windows keep working in between
        }
        EXPECT_EQ(g_foreign_faults, 3);
        EXPECT_EQ(sim::trace().size(), 3u);
    });
}

// Four threads drive their own pins of one bank while a 100 us SIGALRM
// handler drives another; every access is emulated and recorded exactly once.
namespace {
std::atomic<int> g_alarm_toggles{0};
std::atomic<int> g_alarm_done{0};
void alarm_toggle(int)
{
    // SIGALRM may run on several threads at once: claim a turn first, and
    // act in turn order, so the last toggle (low) is the last one made. The
    // wait cannot deadlock: SIGALRM is blocked while its handler runs, so
    // the earlier turn runs on another thread.
    const int n = g_alarm_toggles.fetch_add(1, std::memory_order_relaxed);
    if (n < 2000) {
        while (g_alarm_done.load(std::memory_order_acquire) != n)
            ;
        if (n % 2 == 0)
            pin_high(8, 11);
        else
            pin_low(8, 11);
        g_alarm_done.store(n + 1, std::memory_order_release);
    }
}
}  // namespace

TEST(SimDevice, ExactUnderThreadsAndSigalrm)
{
    test::in_fresh_process(Mode::Device, [] {
        test::stdout_of([] { ASSERT_EQ(iolib_init(), 0); });
        sim::poke("GPIO1_OE", 0);  // all outputs
        sim::clear_trace();
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = alarm_toggle;
        sigemptyset(&sa.sa_mask);  // a blocked SIGSEGV would kill instead of emulating
        sa.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
        itimerval tv = {{0, 100}, {0, 100}};
        setitimer(ITIMER_REAL, &tv, nullptr);

        constexpr int kPerThread = 3000;
        std::vector<std::thread> threads;
        std::atomic<int> mismatches{0};
        for (int pin : {12, 15, 16, 26}) {  // GPIO1 bits 12, 15, 14, 29; P8_11 is bit 13
            threads.emplace_back([pin, &mismatches] {
                for (int i = 0; i < kPerThread; ++i) {
                    pin_high(8, static_cast<uint8_t>(pin));
                    if (is_high(8, static_cast<uint8_t>(pin)) != 1)
                        ++mismatches;
                    pin_low(8, static_cast<uint8_t>(pin));
                    if (is_high(8, static_cast<uint8_t>(pin)) != 0)
                        ++mismatches;
                }
            });
        }
        for (auto &t : threads)
            t.join();
        while (g_alarm_done.load() < 2000)
            usleep(1000);
        itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        EXPECT_EQ(mismatches.load(), 0);
        EXPECT_EQ(sim::trace().size(), 4u * kPerThread * 4u + 2000u);
        EXPECT_EQ(sim::peek("GPIO1_DATAOUT"), 0u);
    });
}
