// The board library's one lock.
//
// Mapping (iolib_init, iolib_free and the later blocks' initialisers) and
// every read-modify-write of a register that more than one call may change
// (GPIO_OE, GPIO_DEBOUNCENABLE, the clock-control registers, and whatever
// the PWM, ADC and McSPI blocks share) run inside a ConfigLock section, so
// threads configuring different pins or channels of one block lose nothing
// and the board is mapped exactly once.
//
// Level operations (a pin write or read, the set and clear registers, the
// sample FIFOs) take no lock: each is one access the hardware applies as a
// whole.
//
// The lock is a spin lock on one atomic word that yields the processor while
// another thread holds it: it needs nothing beyond libc, and sections are a
// few register accesses (iolib_init: an open and six mmaps), so waiting is
// short. Rules for holders:
//  - not recursive: never call a function that takes it while holding it
//    (the exported board functions take it themselves; call the unlocked
//    helpers of a block from inside a section instead);
//  - not for signal handlers: a handler that interrupts a holder on its own
//    thread would spin for ever;
//  - no printing inside a section where it can be avoided (messages are
//    printed before or after, keeping sections short).
//
//     {
//         board::ConfigLock lock;
//         modify32(bank, GPIO_OE, mask, 0);
//     }
//
// or, for a single change, board::locked_modify32(bank, GPIO_OE, mask, 0).
#ifndef LARKSPUR_BOARD_LOCK_H
#define LARKSPUR_BOARD_LOCK_H

#include <atomic>
#include <cstdint>
#include <sched.h>

#include "reg.h"

namespace board {

// One word for the whole library (an inline variable: one object across
// every source of liblarkspur.so).
inline std::atomic<bool> config_lock_held{false};

class ConfigLock {
public:
    ConfigLock()
    {
        while (config_lock_held.exchange(true, std::memory_order_acquire)) {
            // Wait with plain loads, so waiters do not fight over the line.
            while (config_lock_held.load(std::memory_order_relaxed))
                sched_yield();
        }
    }
    ~ConfigLock() { config_lock_held.store(false, std::memory_order_release); }
    ConfigLock(const ConfigLock &) = delete;
    ConfigLock &operator=(const ConfigLock &) = delete;
};

// modify32 inside its own section.
inline void locked_modify32(volatile std::uint32_t *base, std::uint32_t offset,
                            std::uint32_t clear, std::uint32_t set)
{
    ConfigLock lock;
    modify32(base, offset, clear, set);
}

}  // namespace board

#endif
