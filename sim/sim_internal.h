// Shared between the simulator's device plumbing and its register models.
#ifndef LARKSPUR_SIM_INTERNAL_H
#define LARKSPUR_SIM_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "larkspur_sim.h"

namespace larkspur_sim::detail {

// Size of the sparse physical-memory file: covers every L4 block we model.
constexpr std::uint64_t PHYS_SIZE = 0x50000000ull;

// Backing view of a block inside the simulator (the models' register file;
// in memory mode the library's windows alias the same pages). Null when the
// address lies in no block.
volatile std::uint32_t *reg_ptr(std::uint32_t phys);

// Register models (device mode). Called with the board lock held. Returns
// false and a reason for accesses the silicon would not serve.
bool model_access(std::uint32_t phys, unsigned width, bool write, std::uint32_t *value,
                  char *why, std::size_t why_size);
// Start values of every modelled register, written through reg_ptr.
void model_start(Start start);
// Input level of bank's lines (device mode; memory mode writes DATAIN).
void model_set_input(unsigned bank, std::uint32_t bit_mask, bool high);
void model_reset_inputs();

// Header pins of the BeagleBone Black, as wired on the board.
struct HeaderPin {
    const char *name;     // "P8_12"
    std::int8_t bank;     // -1: no GPIO
    std::uint8_t bit;
};
const HeaderPin *header_pin(const char *name);
const HeaderPin *header_pin_of(unsigned bank, unsigned bit);

// Name of a register at `offset` in `block`, or null.
const char *register_name(const Block &block, std::uint32_t offset);

}  // namespace larkspur_sim::detail

#endif
