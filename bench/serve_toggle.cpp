// A device-mode pin-toggle loop for `larkspur-sim [--serve] serve_toggle N`:
// N pairs of pin_high/pin_low on P8_12, each store emulated by the
// simulator. Prints the time per store, so scripts/bench.sh can hold the
// loop with the live page's publication against the loop without it.
#include <cstdio>
#include <cstdlib>
#include <time.h>

#include "Daroderu.h"

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    if (n <= 0 || iolib_init() != 0)
        return 1;
    std::fclose(stdout);  // iolib_setdir's console line is not the figure
    iolib_setdir(8, 12, 1);
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long i = 0; i < n; ++i) {
        pin_high(8, 12);
        pin_low(8, 12);
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    const double s = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
    std::fprintf(stderr, "%.3f\n", s * 1e6 / (2.0 * static_cast<double>(n)));
    iolib_free();
    return 0;
}
