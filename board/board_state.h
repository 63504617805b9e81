// The board library's own view of what is mapped. The exported globals of
// Daroderu.h publish the same windows; these copies hold only windows whose
// mapping succeeded, so a null here means "must not be touched" (not yet
// mapped, or a failed mapping that left MAP_FAILED in the exported pointer).
#ifndef LARKSPUR_BOARD_STATE_H
#define LARKSPUR_BOARD_STATE_H

#include <array>
#include <cstdint>

#include "am335x_gpio.h"
#include "reg.h"

namespace board {

// Slot of a header pin's bank in the window tables: 0-3, or NO_GPIO.
constexpr std::uint8_t NO_GPIO = 4;

struct PinGpio {
    std::uint32_t mask;
    std::uint8_t bank;  // 0-3, NO_GPIO for pins without a GPIO
};

// Every (port, pin) pair of 8-bit values the level operations can receive:
// index (port - 8) << 8 | pin. All but the 92 header pins with a GPIO hold
// NO_GPIO, so one compare covers port, pin and bank.
constexpr std::uint32_t PIN_LOOKUP_SIZE = 2u << 8;
extern const std::array<PinGpio, PIN_LOOKUP_SIZE> pin_lookup;

// GPIO bank windows for checked operations: [bank] null until mapped,
// [NO_GPIO] null for ever.
extern volatile std::uint32_t *gpio_window[NO_GPIO + 1];
// The same windows for the level operations, which check nothing on their
// fast path: an unmapped bank, and every pin without GPIO, lead to a scratch
// page of the library instead, so their one access reaches no register.
extern volatile std::uint32_t *level_window[NO_GPIO + 1];
// The same once more for is_low: here an unmapped bank leads to a scratch
// block whose GPIO_DATAIN reads all ones, so a read that reaches no GPIO
// answers 0 from is_high and from is_low alike.
extern volatile std::uint32_t *level_low_window[NO_GPIO + 1];
extern volatile std::uint32_t *cm_per_window;
extern volatile std::uint32_t *cm_wkup_window;
extern volatile std::uint32_t *control_window;
// The /dev/mem descriptor is open (false before iolib_init, after a failed
// open and after iolib_free): later windows may only be mapped through it
// while this holds.
extern bool mem_descriptor_open;

inline const PinGpio &level_pin(unsigned port, unsigned pin)
{
    const unsigned index = ((port - 8u) << 8) | pin;
    return pin_lookup[index < PIN_LOOKUP_SIZE ? index : 0];
}

// The level operations. Inline, so that the Java bindings make the access
// themselves instead of calling through to the exported functions: one table
// entry and one register access, no branch on the pin's validity.
inline void level_high(unsigned port, unsigned pin)
{
    const PinGpio &p = level_pin(port, pin);
    write32(level_window[p.bank], am335x::gpio::GPIO_SETDATAOUT, p.mask);
}

inline void level_low(unsigned port, unsigned pin)
{
    const PinGpio &p = level_pin(port, pin);
    write32(level_window[p.bank], am335x::gpio::GPIO_CLEARDATAOUT, p.mask);
}

inline int level_is_high(unsigned port, unsigned pin)
{
    const PinGpio &p = level_pin(port, pin);
    return (read32(level_window[p.bank], am335x::gpio::GPIO_DATAIN) & p.mask) != 0;
}

inline int level_is_low(unsigned port, unsigned pin)
{
    const PinGpio &p = level_pin(port, pin);
    return (~read32(level_low_window[p.bank], am335x::gpio::GPIO_DATAIN) & p.mask) != 0;
}

// Window and mask of header pin P<port>_<pin> for the checked operations;
// null for a port other than 8 or 9, a pin outside 1-46, a pin without GPIO
// or an unmapped bank.
inline volatile std::uint32_t *pin_window(int port, int pin, std::uint32_t &mask)
{
    const unsigned header = static_cast<unsigned>(port) - 8u;
    const unsigned index = static_cast<unsigned>(pin) - 1u;
    if (header > 1u || index > 45u)
        return nullptr;
    const PinGpio &p = pin_lookup[header << 8 | (index + 1u)];
    mask = p.mask;
    return gpio_window[p.bank];
}

}  // namespace board

#endif
