// How to add a block to the simulated board:
//  1. Write sim/models/NAME.cpp defining `const Model NAME_model = {...}`
//     (namespace larkspur_sim::detail): its blocks (name, physical base,
//     length), its register table (offset, width 2 or 4, name), the
//     clock-control register of each instance, a start function writing the
//     values of each Start through reg32()/reg16(), and an access function
//     serving loads and stores of the code under test.
//  2. Add one line MODEL(NAME_model) to sim/models/list.def. The build
//     compiles every source in sim/models/.
//  3. Say what the block shows, for --activity, the waveform file, the live
//     page and SimBoard: activity() turns traced accesses into words,
//     outputs() says what its outputs carry in a line each, `lines` are
//     its pin levels, `generators` its PWM outputs, `analog` its analog
//     inputs. A block no model serves yet is listed in registry.cpp.
// The registry finds the register an access lands in, checks its width and
// the instance's module clock, and only then calls access(); a block whose
// range lies inside another's (eCAP in a PWM subsystem) takes the accesses
// to its range.
#ifndef LARKSPUR_SIM_MODEL_H
#define LARKSPUR_SIM_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "header_pins.h"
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

// The module clock of one instance: its clock-control register in CM_PER
// (CM_WKUP at 0x400), served by the clocks model under `name`. While its
// MODULEMODE is not enabled the registry refuses every access to the
// instance.
struct Clock {
    std::uint32_t offset;  // 0x0AC
    const char *name;      // "CM_PER_GPIO1_CLKCTRL"
    std::uint8_t on;       // ON_FROM_RESET | ON_WHEN_BOOTED: clocked at start
};
constexpr std::uint8_t ON_FROM_RESET = 1;
constexpr std::uint8_t ON_WHEN_BOOTED = 2;

// Pin levels: 32 lines per instance (a GPIO bank), numbered as the
// instance's bits. Every hook allocates nothing (the fault handler samples
// them); board lock held.
struct Lines {
    // What each line carries: the output latch for outputs, the input level
    // for inputs.
    std::uint32_t (*levels)(unsigned instance);
    // Lines driven as outputs.
    std::uint32_t (*driven)(unsigned instance);
    // The outside world drives the lines of `mask` high or low.
    void (*drive)(unsigned instance, std::uint32_t mask, bool high);
    // The register whose reads show the inputs (GPIO_DATAIN).
    std::uint32_t input_register;
};

// A PWM output of a block: its frequency and duty, in the waveform file
// (NAME_hz, NAME_duty in scope PWM), on the live page and --vcd-pins.
struct Generator {
    const char *name;   // "EHRPWM0A", "ECAP0"
    const char *label;  // "PWMSS0 A": the live page's row
    unsigned instance;
    unsigned index;     // the model's own number for the output
};

// Analog inputs AIN0 onwards; those the header carries ("AINn" pins) show
// in the waveform file and on the live page. Board lock held; code, swap,
// hold and recent allocate nothing (hold once reserve has run).
struct AnalogInputs {
    unsigned count;
    double full_scale_volts;  // the level that reads 4095
    // The 12-bit code the input's next sampling reads.
    std::uint16_t (*code)(unsigned input);
    // The input's samples, read in turn from its next sampling on, swapped
    // in (the old ones come back in `samples`).
    void (*swap)(unsigned input, std::vector<std::uint16_t> &samples);
    // A constant level.
    void (*hold)(unsigned input, std::uint16_t code);
    void (*reserve)();
    // Conversions stored of an input and the last `n` (up to 8) of them,
    // slot (taken - 1) % 8 newest.
    void (*recent)(unsigned input, std::uint64_t *taken, std::uint16_t *recent, unsigned n);
};

struct Model {
    const Block *blocks;  // instances, each a physical range of its own
    std::size_t block_count;
    const Register *registers;  // the same table for every instance
    std::size_t register_count;
    // Names print as BLOCK_NAME ("GPIO1_OE"); false: the name alone
    // ("CM_PER_GPIO1_CLKCTRL").
    bool prefixed_names;
    // The clock of each instance (block_count of them), or null: none.
    const Clock *clocks;
    // The refusal of an access while it is off: "BLOCK+0xOFF: access while
    // <clock_off> is off" ("the bank's module clock").
    const char *clock_off;
    // The refusal of an offset no register is named at ("BLOCK+0xOFF:
    // <unnamed>"); null: such offsets reach access() as 32-bit words.
    const char *unnamed;
    // Start values of the block's registers.
    void (*start)(Start start);
    // A load or store of `width` bytes at `offset` of instance `instance`,
    // called with the board lock held, the register `reg` (null at an
    // unnamed offset) found, its width checked and the module clock on.
    // For a write *value holds the bits stored, for a read the model fills
    // it.
    bool (*access)(unsigned instance, const Register *reg, std::uint32_t offset, unsigned width, bool write,
                   std::uint32_t *value, Why &why);
    // Optional: words for one traced access ("P8_12 (GPIO1_12) -> high").
    void (*activity)(unsigned instance, const Access &access, Seen &seen, std::vector<std::string> &out);
    // Optional: what the outputs of instance `instance` carry now, one line
    // each. Called with the board lock held.
    void (*outputs)(unsigned instance, std::vector<std::string> &out);
    // Optional: what the block shows.
    const Lines *lines = nullptr;
    const Generator *generators = nullptr;
    std::size_t generator_count = 0;
    PwmOutput (*generate)(unsigned instance, unsigned index) = nullptr;  // board lock held
    const AnalogInputs *analog = nullptr;
    // The clocks model: serves every model's Clock as a register of its own.
    bool serves_clocks = false;
};

// ---- services for models --------------------------------------------------

// The backing store of a register (the models' register file; in memory mode
// the library's windows alias the same pages). Null outside every block.
volatile std::uint32_t *reg32(std::uint32_t phys);
volatile std::uint16_t *reg16(std::uint32_t phys);

// Module clock of the CLKCTRL register at `offset` in CM_PER (CM_WKUP at
// 0x400): MODULEMODE enabled.
bool module_clock_on(std::uint32_t clkctrl_offset);
// False while the program enabled the module and has not yet read its
// IDLEST "functional": the registry refuses accesses to it then.
bool module_seen_functional(std::uint32_t clkctrl_offset);
// The module clock of a model's instance runs (true for a model without).
bool clock_on(const Model &model, unsigned instance);

// ---- the registry (registry.cpp) -------------------------------------------

// The model serving the block at `phys` and the instance, or null.
const Model *model_at(std::uint32_t phys, unsigned *instance, const Block **block);
// Every model, in registry order.
const std::vector<const Model *> &models();
// Whether a block lies inside another one (eCAP in its PWM subsystem):
// its registers are then backed by that one's pages.
bool inner_block(const Block &block);
// The named register at `offset` of a block, or null.
const Register *register_at(const Block &block, std::uint32_t offset);
// The register table the registry serves for a model: its own, and for the
// clocks model every model's clock-control register.
const std::vector<Register> &registers_of(const Model &model);

// What the blocks show, found through the interface above (null or empty
// when no model shows it).
struct GeneratorOf {
    const Model *model;
    const Generator *generator;
};
const Model *line_model();  // instance n: bank n
const std::vector<GeneratorOf> &generators();
const AnalogInputs *analog_inputs();

}  // namespace larkspur_sim::detail

#endif
