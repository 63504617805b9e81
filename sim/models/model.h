// How to add a block to the simulated board:
//  1. Write sim/models/NAME.cpp defining `const Model NAME_model = {...}`
//     (namespace larkspur_sim::detail): its blocks (name, physical base,
//     length), its register table (offset, width 2 or 4, name), a start
//     function writing the values of each Start through reg32()/reg16(),
//     and an access function serving loads and stores of the code under test.
//  2. Add one line MODEL(NAME_model) to sim/models/list.def, and
//     models/NAME.cpp to SIM_SOURCES in sim/CMakeLists.txt.
//  3. Optional hooks: activity() turns traced accesses into words for
//     --activity and pin_activity(); outputs() says what the block's outputs
//     carry now. A block no model serves yet is listed in registry.cpp.
#ifndef LARKSPUR_SIM_MODEL_H
#define LARKSPUR_SIM_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "larkspur_sim.h"

namespace larkspur_sim::detail {

// A named register of a block: offset in the block, width in bytes (2 or 4).
struct Register {
    std::uint32_t offset;
    std::uint8_t width;
    const char *name;
};

// The reason a model refuses an access (reported as a fault of the code
// under test). refuse() fills it and returns false.
struct Why {
    char *text;
    std::size_t size;
    bool refuse(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

// Last value seen of each register while an activity hook walks a trace, so
// a read-modify-write shows as the bits it changed.
class Seen {
public:
    bool get(std::uint32_t phys, std::uint32_t *value) const;
    void set(std::uint32_t phys, std::uint32_t value);

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> values_;
};

struct Model {
    const Block *blocks;  // instances, each a physical range of its own
    std::size_t block_count;
    const Register *registers;  // the same table for every instance
    std::size_t register_count;
    // Names print as BLOCK_NAME ("GPIO1_OE"); false: the name alone
    // ("CM_PER_GPIO1_CLKCTRL").
    bool prefixed_names;
    // Start values of the block's registers.
    void (*start)(Start start);
    // A load or store of `width` bytes at `offset` of instance `instance`,
    // called with the board lock held. A named register has already been
    // checked for its width; any other offset arrives as a 4-byte aligned
    // access. For a write *value holds the bits stored, for a read the model
    // fills it.
    bool (*access)(unsigned instance, std::uint32_t offset, unsigned width, bool write, std::uint32_t *value,
                   Why &why);
    // Optional: words for one traced access ("P8_12 (GPIO1_12) -> high").
    void (*activity)(unsigned instance, const Access &access, Seen &seen, std::vector<std::string> &out);
    // Optional: what the outputs of instance `instance` carry now, one line
    // each. Called with the board lock held.
    void (*outputs)(unsigned instance, std::vector<std::string> &out);
};

// ---- services for models --------------------------------------------------

// The backing store of a register (the models' register file; in memory mode
// the library's windows alias the same pages). Null outside every block.
volatile std::uint32_t *reg32(std::uint32_t phys);
volatile std::uint16_t *reg16(std::uint32_t phys);

// Module clock of the CLKCTRL register at `offset` in CM_PER (CM_WKUP at
// 0x400): MODULEMODE enabled.
bool module_clock_on(std::uint32_t clkctrl_offset);

// Header pins of the BeagleBone Black, as wired on the board.
struct HeaderPin {
    const char *name;  // "P8_12"
    std::int8_t bank;  // -1: no GPIO
    std::uint8_t bit;
};
const HeaderPin *header_pin(const char *name);
const HeaderPin *header_pin_of(unsigned bank, unsigned bit);

// ---- the registry (registry.cpp) -------------------------------------------

// The model serving the block at `phys` and the instance, or null.
const Model *model_at(std::uint32_t phys, unsigned *instance, const Block **block);
// Every model, in registry order.
const std::vector<const Model *> &models();
// The named register at `offset` of a block, or null.
const Register *register_at(const Block &block, std::uint32_t offset);

}  // namespace larkspur_sim::detail

#endif
