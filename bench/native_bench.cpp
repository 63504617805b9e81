// Cost of the header-pin level operations on the simulated board in memory
// mode (every window is plain shared memory, so a register access costs what
// a store to RAM costs), beside the bare register access and an empty
// function called through the same kind of PLT entry from another library.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Daroderu.h"
#include "bench_board.h"
#include "bench_empty.h"

namespace {

using bench::kMask;
using bench::kPin;
using bench::kPort;

void BM_pin_high(benchmark::State &state)
{
    for (auto _ : state)
        pin_high(kPort, kPin);
}

void BM_pin_low(benchmark::State &state)
{
    for (auto _ : state)
        pin_low(kPort, kPin);
}

void BM_is_high(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(is_high(kPort, kPin));
}

void BM_bare_store(benchmark::State &state)
{
    volatile std::uint32_t *reg = bench::gpio1_reg(bench::GPIO_SETDATAOUT);
    for (auto _ : state)
        *reg = kMask;
}

void BM_bare_load(benchmark::State &state)
{
    volatile std::uint32_t *reg = bench::gpio1_reg(bench::GPIO_DATAIN);
    for (auto _ : state) {
        std::uint32_t value = *reg;
        benchmark::DoNotOptimize(value);
    }
}

void BM_empty(benchmark::State &state)
{
    for (auto _ : state)
        bench_empty(kPort, kPin);
}

void BM_empty_read(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_empty_read(kPort, kPin));
}

BENCHMARK(BM_pin_high);
BENCHMARK(BM_pin_low);
BENCHMARK(BM_is_high);
BENCHMARK(BM_bare_store);
BENCHMARK(BM_bare_load);
BENCHMARK(BM_empty);
BENCHMARK(BM_empty_read);

// The level operations must reach the bank's window, not the scratch page
// that an unmapped bank or a pin without GPIO leads to.
void check_board()
{
    pin_high(kPort, kPin);
    if (larkspur_sim::peek("GPIO1_SETDATAOUT") != kMask)
        bench::fail("larkspur_native_bench", "pin_high(8, 12) did not reach GPIO1_SETDATAOUT");
}

}  // namespace

int main(int argc, char **argv)
{
    bench::map_board(larkspur_sim::Mode::Memory);
    check_board();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
