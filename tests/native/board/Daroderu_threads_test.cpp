// Mapping and configuration changes from many threads at once, on the
// simulated board. Every case holds on a single core: the threads are
// started together and then left to the scheduler; nothing relies on their
// truly running in parallel, only on the end state.
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

class Threads : public test::FreshBoard {
protected:
    // Device mode emulates every access (microseconds each): fewer rounds.
    int rounds() const { return GetParam() == Mode::Device ? 12 : 300; }
};

// Runs body(0 .. n-1) on n threads released together.
void race(int n, const std::function<void(int)> &body)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                sched_yield();
            body(t);
        });
    go.store(true);
    for (std::thread &t : threads)
        t.join();
}

int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Lines of a text, counted.
std::map<std::string, int> line_counts(const std::string &text)
{
    std::map<std::string, int> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out[text.substr(at, end - at + 1)]++;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The header pins of GPIO1, with their bits.
struct Pin {
    int port, pin, bit;
};
const std::vector<Pin> kBank1Pins = {
    {8, 25, 0},  {8, 24, 1},  {8, 5, 2},   {8, 6, 3},   {8, 23, 4},  {8, 22, 5},  {8, 3, 6},
    {8, 4, 7},   {8, 12, 12}, {8, 11, 13}, {8, 16, 14}, {8, 15, 15}, {9, 15, 16}, {9, 23, 17},
    {9, 14, 18}, {9, 16, 19}, {9, 12, 28}, {8, 26, 29}, {8, 21, 30}, {8, 20, 31},
};

}  // namespace

TEST_P(Threads, RacingInitsMapTheBoardOnce)
{
    run([] {
        const int before = open_descriptors();
        constexpr int kThreads = 16;
        int results[kThreads];
        const std::string out = test::stdout_of([&] { race(kThreads, [&](int t) { results[t] = iolib_init(); }); });
        int mapped = 0;
        for (int r : results) {
            EXPECT_TRUE(r == 0 || r == -1) << r;
            mapped += r == 0;
        }
        EXPECT_EQ(mapped, 1);
        EXPECT_EQ(line_counts(out), (std::map<std::string, int>{{"iolib_init: memory already mapped?\n", kThreads - 1}}));
        EXPECT_EQ(sim::windows().size(), 6u);
        EXPECT_EQ(open_descriptors(), before + 1) << "one /dev/mem descriptor";
    });
}

TEST_P(Threads, RacingFreesCloseTheDescriptorOnce)
{
    run([] {
        test::map_board();
        const int before = open_descriptors();
        // Each thread frees, then opens a file that may take the freed
        // number: a second close of that number would close the file.
        constexpr int kThreads = 8;
        int files[kThreads];
        race(kThreads, [&](int t) {
            EXPECT_EQ(iolib_free(), 0);
            files[t] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        });
        for (int fd : files) {
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << "iolib_free closed another thread's file " << fd;
            close(fd);
        }
        EXPECT_EQ(open_descriptors(), before - 1);
    });
}

TEST_P(Threads, DirectionChangesOfOneBankLoseNothing)
{
    const int rounds = this->rounds();
    run([rounds] {
        test::map_board();
        sim::poke("GPIO1_OE", 0x5A5A5A5A);
        // One thread per header pin of GPIO1 through iolib_setdir, and one per
        // bit without a pin through TARNA_GPIO_set_dir; even threads end with
        // an output, odd ones with an input.
        const std::vector<int> free_bits = {8, 9, 10, 11, 20, 21, 22, 23, 24, 25, 26, 27};
        const int pins = static_cast<int>(kBank1Pins.size());
        const std::string out = test::stdout_of([&] {
            race(pins + static_cast<int>(free_bits.size()), [&](int t) {
                for (int i = 0; i <= rounds; ++i) {
                    const int output = ((i + t) & 1) == (rounds & 1);
                    if (t < pins) {
                        EXPECT_EQ(iolib_setdir(kBank1Pins[t].port, kBank1Pins[t].pin, output), 0);
                    } else {
                        const uint32_t bit = 1u << free_bits[t - pins];
                        EXPECT_EQ(TARNA_GPIO_set_dir(1, output ? 0 : bit, output ? bit : 0), 0);
                    }
                }
            });
        });
        uint32_t expected = 0;
        std::map<std::string, int> lines;
        for (int t = 0; t < pins; ++t) {
            expected |= (t & 1) ? 1u << kBank1Pins[t].bit : 0u;
            lines["iolib_setdir: PortSet_ptr P" + std::to_string(kBank1Pins[t].port) + "." +
                  std::to_string(kBank1Pins[t].pin) + "\n"] = rounds + 1;
        }
        for (std::size_t b = 0; b < free_bits.size(); ++b)
            expected |= ((pins + b) & 1) ? 1u << free_bits[b] : 0u;
        EXPECT_EQ(sim::peek("GPIO1_OE"), expected);
        EXPECT_EQ(line_counts(out), lines);
    });
}

TEST_P(Threads, DebouncingAndModuleClocksOfOneBankLoseNothing)
{
    const int rounds = this->rounds();
    run([rounds] {
        test::map_board();
        sim::poke("GPIO1_DEBOUNCENABLE", 0);
        // Debouncing switched off and on for every pin of GPIO1, ending on;
        // meanwhile one thread keeps writing the bank's module clock bit into
        // the same clock-control register.
        const int pins = static_cast<int>(kBank1Pins.size());
        const std::string out = test::stdout_of([&] {
            race(pins + 1, [&](int t) {
                for (int i = 0; i < rounds; ++i) {
                    if (t == pins) {
                        EXPECT_EQ(TARNA_sys_Enable_GPIO(1), 1);
                        continue;
                    }
                    const Pin &p = kBank1Pins[t];
                    EXPECT_EQ(TARNA_sys_Disable_Debouncing(p.port, p.pin, 0), 0);
                    EXPECT_EQ(TARNA_sys_Enable_Debouncing(p.port, p.pin, t), 0);
                }
            });
        });
        EXPECT_EQ(out, "");
        uint32_t all = 0;
        for (const Pin &p : kBank1Pins)
            all |= 1u << p.bit;
        EXPECT_EQ(sim::peek("GPIO1_DEBOUNCENABLE"), all);
        // The last change of the debounce clock was an enable, and the
        // module clock bit was never lost.
        EXPECT_EQ(sim::peek("CM_PER_GPIO1_CLKCTRL") & 0x40002u, 0x40002u);
        EXPECT_LT(sim::peek("GPIO1_DEBOUNCINGTIME"), static_cast<uint32_t>(pins));
    });
}

INSTANTIATE_TEST_SUITE_P(Sim, Threads, testing::Values(Mode::Memory, Mode::Device), test::mode_name);
