// The board every benchmark runs on: the simulated AM335x, P8_12 (GPIO1_12)
// made an output.
#ifndef LARKSPUR_BENCH_BOARD_H
#define LARKSPUR_BENCH_BOARD_H

#include <cstdint>

#include "am335x_gpio.h"
#include "larkspur_sim_internal.h"

namespace bench {

constexpr std::uint8_t kPort = 8;
constexpr std::uint8_t kPin = 12;
constexpr std::uint32_t kMask = 1u << 12;
using am335x::gpio::GPIO_DATAIN;
using am335x::gpio::GPIO_SETDATAOUT;

// A fresh simulated board in `mode` (after the safety interlock), mapped by
// iolib_init, with the pin an output. The library's messages do not reach
// standard output. Exits the process when the board does not map.
void map_board(larkspur_sim::Mode mode);

// A register of GPIO bank 1's window, as the library mapped it.
volatile std::uint32_t *gpio1_reg(std::uint32_t offset);

[[noreturn]] void fail(const char *program, const char *what);

}  // namespace bench

#endif
