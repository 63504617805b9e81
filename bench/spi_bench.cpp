// What spiTransfer adds to the transfer ioctl, on a simulated spidev node:
// the helper (one record filled, one SPI_IOC_MESSAGE(1)) beside the same
// ioctl made directly with a record filled beforehand. Both end in the
// simulator, whose own cost varies far more than the helper's, so the calls
// are timed in pairs, in turns (which goes first alternates), and the figure
// is the median over batches of the per-batch difference.
//
//   larkspur_spi_bench [BATCHES [PAIRS_PER_BATCH]]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <vector>

#include "larkspur.h"
#include "larkspur_sim_internal.h"

namespace {

const char *const kNode = "/dev/spidev-bench.0";
constexpr int kLength = 16;
int g_fd = -1;
std::uint8_t g_tx[kLength];
std::uint8_t g_rx[kLength];
spi_ioc_transfer g_record;

std::int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t helper_call()
{
    const std::int64_t t0 = now_ns();
    const int n = spiTransfer(g_fd, g_tx, g_rx, kLength, 0, 0, 8);
    const std::int64_t t1 = now_ns();
    if (n != kLength)
        std::exit(1);
    return t1 - t0;
}

std::int64_t bare_call()
{
    const std::int64_t t0 = now_ns();
    const int n = ioctl(g_fd, SPI_IOC_MESSAGE(1), &g_record);
    const std::int64_t t1 = now_ns();
    if (n != kLength)
        std::exit(1);
    return t1 - t0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const int batches = argc > 1 ? std::atoi(argv[1]) : 300;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 1000;
    larkspur_sim::add_spidev(kNode);
    g_fd = spiOpen(kNode, 0, 1000000, 8, 0);
    for (int i = 0; i < kLength; ++i)
        g_tx[i] = static_cast<std::uint8_t>(i);
    if (g_fd < 0 || spiTransfer(g_fd, g_tx, g_rx, kLength, 0, 0, 8) != kLength ||
        std::memcmp(g_tx, g_rx, kLength) != 0) {
        std::fprintf(stderr, "larkspur_spi_bench: the simulated spidev node does not loop back\n");
        return 1;
    }
    std::memset(&g_record, 0, sizeof g_record);
    g_record.tx_buf = reinterpret_cast<std::uintptr_t>(g_tx);
    g_record.rx_buf = reinterpret_cast<std::uintptr_t>(g_rx);
    g_record.len = kLength;
    g_record.bits_per_word = 8;

    std::vector<double> helper, bare, added;
    for (int b = -3; b < batches; ++b) {
        std::int64_t h = 0, r = 0;
        for (int i = 0; i < pairs; ++i) {
            // The node records every call; emptied (untimed) before each pair,
            // so neither call of a pair pays for the record growing.
            larkspur_sim::clear_node_calls(kNode);
            if (i & 1) {
                r += bare_call();
                h += helper_call();
            } else {
                h += helper_call();
                r += bare_call();
            }
        }
        if (b < 0)
            continue;  // warm-up
        helper.push_back(static_cast<double>(h) / pairs);
        bare.push_back(static_cast<double>(r) / pairs);
        added.push_back(static_cast<double>(h - r) / pairs);
    }
    std::printf("spiTransfer %.0f ns/call, bare SPI_IOC_MESSAGE(1) ioctl %.0f ns/call: the helper adds %+.1f ns/call\n",
                median(helper), median(bare), median(added));
    std::printf("(%d-byte transfers on a simulated spidev node; %d batches of %d pairs in turns; medians)\n", kLength,
                batches, pairs);
    spiClose(g_fd);
    return 0;
}
