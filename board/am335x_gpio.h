// GPIO bank registers of the AM335x (byte offsets from a bank's base).
#ifndef LARKSPUR_AM335X_GPIO_H
#define LARKSPUR_AM335X_GPIO_H

#include <cstdint>

namespace am335x::gpio {

constexpr std::uint32_t WINDOW_SIZE          = 0x1000;

constexpr std::uint32_t GPIO_OE              = 0x134;  // 1 = input, 0 = output
constexpr std::uint32_t GPIO_DATAIN          = 0x138;
constexpr std::uint32_t GPIO_DATAOUT         = 0x13C;
constexpr std::uint32_t GPIO_DEBOUNCENABLE   = 0x150;
constexpr std::uint32_t GPIO_DEBOUNCINGTIME  = 0x154;  // (value + 1) x 31 us
constexpr std::uint32_t GPIO_CLEARDATAOUT    = 0x190;  // write-one-to-clear
constexpr std::uint32_t GPIO_SETDATAOUT      = 0x194;  // write-one-to-set

}  // namespace am335x::gpio

#endif
