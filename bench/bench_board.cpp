/*
 * Brings up the simulated board through the library's own mapping calls, then hands out register
 * pointers into the window they mapped, so map_board must run before gpio1_reg.
 */
#include "bench_board.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "Daroderu.h"

namespace bench {

void map_board(larkspur_sim::Mode mode)
{
    larkspur_sim::fresh_board(mode);
    larkspur_sim::require_simulator();
    // Text already buffered would otherwise be flushed into /dev/null.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0)
        fail("bench", "cannot silence standard output");
    dup2(null, 1);
    close(null);
    const int mapped = iolib_init();
    const int dir = iolib_setdir(kPort, kPin, 1);
    // Pushes out the library's buffered lines before descriptor 1 is restored, or they would
    // surface later.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (mapped != 0 || dir != 0)
        fail("bench", "the simulated board did not map");
}

volatile std::uint32_t *gpio1_reg(std::uint32_t offset)
{
    // Offsets count bytes; adding one to a 32-bit pointer would scale it by four.
    return reinterpret_cast<volatile std::uint32_t *>(reinterpret_cast<volatile std::uint8_t *>(gpio_addr[1]) +
                                                      offset);
}

void fail(const char *program, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::exit(1);
}

}  // namespace bench
