// Decode-and-emulate of one faulting load or store, for the device mode of
// the simulated board. The signal handler calls emulate_access() with the
// interrupted context; the decoder finds the instruction at the context's
// program counter, performs its memory accesses through the bus callback
// (which runs the register models), writes any loaded value into the
// destination register, and advances the program counter past the
// instruction. The window itself stays inaccessible throughout.
#ifndef LARKSPUR_SIM_DECODE_H
#define LARKSPUR_SIM_DECODE_H

#include <cstdint>
#include <ucontext.h>

namespace larkspur_sim {

// One access of the instruction under emulation. `address` is the virtual
// address the instruction accessed (its effective address, not si_addr),
// `width` 1, 2 or 4 bytes (an 8-byte access reaches the bus as two 4-byte
// accesses, lower address first; a refusal of the second leaves the first
// done). For a write, *value holds the stored bits (zero-
// extended); for a read, the bus fills *value (zero-extended, the decoder
// applies sign extension itself). Returns false when the access cannot be
// served (unknown register, straddles two registers, ...); the decoder then
// returns DecodeResult::BusError without touching the context further.
//
// Before the first access of an instruction that writes memory, the decoder
// asks the bus about each of its writes with value == nullptr: such a call
// performs nothing (no register model, no trace) and answers whether the
// write may be made at all (false for an address outside the windows or a
// window mapped without PROT_WRITE). A refusal is a BusError before any
// access, so a read-modify-write through a read-only window reads nothing
// (a read with a side effect, such as a FIFO pop, does not happen).
using BusFn = bool (*)(std::uintptr_t address, unsigned width, bool is_write, std::uint32_t *value,
                       void *cookie);

enum class DecodeResult {
    Emulated,      // accesses done, registers and PC updated: return from the handler
    Unsupported,   // instruction not a load/store form this decoder knows (nothing done)
    BusError,      // decoded, but the bus refused an access
};

// fault_address: si_addr of the SIGSEGV, used only as a hint / cross-check.
DecodeResult emulate_access(ucontext_t *context, std::uintptr_t fault_address, BusFn bus, void *cookie);

// Human-readable description of the instruction at pc (for fault reports),
// written into buf (NUL-terminated, at most size bytes).
void describe_instruction(const ucontext_t *context, char *buf, unsigned size);

}  // namespace larkspur_sim

#endif
