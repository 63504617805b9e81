// Driver for counting what a level operation executes: calls one function N
// times in a loop of its own, on the simulated board in memory mode.
//
//   larkspur_level_loop FUNCTION N   FUNCTION: pin_high pin_low is_high
//                                    empty empty_read bare_store
//   larkspur_level_loop --trace      each level operation once in device
//                                    mode, with the register accesses it made
//
// Under callgrind, --toggle-collect=level_loop_<FUNCTION> counts the loop
// alone; two runs with different N give the exact instructions per call.
// Under strace, two runs with different N show whether the loop itself
// makes a system call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Daroderu.h"
#include "bench_board.h"
#include "bench_empty.h"

namespace {

using bench::kPin;
using bench::kPort;

volatile int sink;

}  // namespace

// One loop per function, never inlined, so that callgrind can collect each
// by name. The calls go through the PLT like any caller's.
extern "C" {

__attribute__((noinline)) void level_loop_pin_high(long n)
{
    for (long i = 0; i < n; ++i)
        pin_high(kPort, kPin);
}

__attribute__((noinline)) void level_loop_pin_low(long n)
{
    for (long i = 0; i < n; ++i)
        pin_low(kPort, kPin);
}

__attribute__((noinline)) void level_loop_is_high(long n)
{
    int count = 0;
    for (long i = 0; i < n; ++i)
        count += is_high(kPort, kPin);
    sink = count;
}

__attribute__((noinline)) void level_loop_empty(long n)
{
    for (long i = 0; i < n; ++i)
        bench_empty(kPort, kPin);
}

__attribute__((noinline)) void level_loop_empty_read(long n)
{
    int count = 0;
    for (long i = 0; i < n; ++i)
        count += bench_empty_read(kPort, kPin);
    sink = count;
}

__attribute__((noinline)) void level_loop_bare_store(long n)
{
    volatile std::uint32_t *reg = bench::gpio1_reg(bench::GPIO_SETDATAOUT);
    for (long i = 0; i < n; ++i)
        *reg = bench::kMask;
}

}  // extern "C"

namespace {

struct Loop {
    const char *name;
    void (*run)(long);
};

constexpr Loop kLoops[] = {
    {"pin_high", level_loop_pin_high},     {"pin_low", level_loop_pin_low},
    {"is_high", level_loop_is_high},       {"empty", level_loop_empty},
    {"empty_read", level_loop_empty_read}, {"bare_store", level_loop_bare_store},
};

// "pin_high 1 W GPIO1_SETDATAOUT 0x00001000": how many register accesses one
// call made in device mode, then the accesses (';' between them).
int print_traces()
{
    bench::map_board(larkspur_sim::Mode::Device);
    struct Op {
        const char *name;
        void (*call)();
    };
    const Op ops[] = {
        {"pin_high", [] { pin_high(kPort, kPin); }},
        {"pin_low", [] { pin_low(kPort, kPin); }},
        {"is_high", [] { sink = is_high(kPort, kPin); }},
    };
    for (const Op &op : ops) {
        larkspur_sim::clear_trace();
        op.call();
        const auto accesses = larkspur_sim::trace();
        std::string lines = larkspur_sim::format(accesses);
        while (!lines.empty() && lines.back() == '\n')
            lines.pop_back();
        for (char &c : lines)
            if (c == '\n')
                c = ';';
        std::printf("%s %zu %s\n", op.name, accesses.size(), lines.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    constexpr const char *self = "larkspur_level_loop";
    if (argc == 2 && std::strcmp(argv[1], "--trace") == 0)
        return print_traces();
    if (argc != 3)
        bench::fail(self, "usage: larkspur_level_loop FUNCTION N | --trace");
    const Loop *loop = nullptr;
    for (const Loop &l : kLoops)
        if (std::strcmp(l.name, argv[1]) == 0)
            loop = &l;
    if (loop == nullptr)
        bench::fail(self, "unknown function");
    const long n = std::strtol(argv[2], nullptr, 10);
    bench::map_board(larkspur_sim::Mode::Memory);
    loop->run(n);
    return 0;
}
