// Driver for counting what a polling run of the ADC sampler executes per
// stored sample, on the simulated board in memory mode: both FIFOs preset
// to a count of 64 and a word tagged for channel 0 (FIFO0) and channel 1
// (FIFO1), so every drain pops 64 words and the run stores N samples into
// each of the two channels.
//
//   larkspur_adc_loop N
//
// Under callgrind, --toggle-collect=adc_loop_run counts the run alone; two
// runs with different N give the instructions per stored sample (the
// difference over 2 x the difference of N).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Daroderu.h"
#include "am335x_adc_tsc.h"
#include "bench_board.h"

using namespace am335x::adc_tsc;

extern "C" __attribute__((noinline)) int adc_loop_run(unsigned limit)
{
    return TARNA_ADCTSC_work(limit);
}

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (n <= 0)
        bench::fail("larkspur_adc_loop", "usage: larkspur_adc_loop N (samples per channel)");
    bench::map_board(larkspur_sim::Mode::Memory);
    if (TARNA_ADCTSC_Init() != 1)
        bench::fail("larkspur_adc_loop", "the ADC did not initialise");
    larkspur_sim::poke(ADC_TSC_BASE + FIFO0COUNT, FIFO_DEPTH);
    larkspur_sim::poke(ADC_TSC_BASE + FIFO1COUNT, FIFO_DEPTH);
    larkspur_sim::poke(ADC_TSC_BASE + FIFO0DATA, 0u << FIFODATA_ADCCHNLID_SHIFT | 0x123);
    larkspur_sim::poke(ADC_TSC_BASE + FIFO1DATA, 1u << FIFODATA_ADCCHNLID_SHIFT | 0x456);
    const unsigned count = static_cast<unsigned>(n);
    std::vector<std::uint32_t> even(count), odd(count);
    if (TARNA_ADCTSC_channel_ctrl(0, 1, 0, 1, 0, even.data(), count) != 1 ||
        TARNA_ADCTSC_channel_ctrl(1, 1, 0, 1, 0, odd.data(), count) != 1)
        bench::fail("larkspur_adc_loop", "channel configuration refused");
    adc_loop_run(0xFFFFFFFF);
    if (even[count - 1] != 0x123 || odd[count - 1] != 0x456)
        bench::fail("larkspur_adc_loop", "the run did not fill both buffers");
    return 0;
}
