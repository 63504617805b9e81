// Decode-and-emulate of one faulting load or store on 32-bit ARM (armhf),
// Thumb-2 (the compiler's default) and ARM state.
//
// Covered: every single-register load/store of byte, halfword and word, signed
// or not, with immediate or register offset (ARM: any immediate shift of the
// index), offset, pre-indexed or post-indexed addressing with writeback, PC- and
// SP-relative forms, and LDRD/STRD as two word accesses. Multiple, exclusive,
// coprocessor and vector transfers are left to the caller (Unsupported).
//
// fault_address (si_addr) cross-checks the decode: an address outside the bytes
// the instruction accesses gives Unsupported. An address inside the instruction
// itself means the fetch faulted (a jump into a window): Unsupported, the code
// is not read, and the address is left in uc_mcontext.fault_address so that
// describe_instruction() does not read it either.
//
// Runs inside a SIGSEGV handler, possibly nested in another signal handler and
// in many threads at once: no library calls, no global state.
#if defined(__arm__)

#include "decode.h"
#include "text.h"

namespace larkspur_sim {
namespace {

constexpr std::uint32_t CPSR_T = 1u << 5;           // Thumb state
constexpr std::uint32_t CPSR_C = 1u << 29;          // carry, for RRX
constexpr std::uint32_t CPSR_IT_HIGH = 0x3fu << 10;  // ITSTATE[7:2]
constexpr std::uint32_t CPSR_IT_LOW = 0x3u << 25;    // ITSTATE[1:0]
constexpr unsigned SP = 13;
constexpr unsigned PC = 15;

enum Shift : std::uint8_t { LSL = 0, LSR = 1, ASR = 2, ROR = 3 };  // ROR #0 encodes RRX

struct Insn {
    std::uint32_t encoding;  // Thumb 32-bit: first halfword in the top half
    std::uint8_t length;     // 2 or 4 bytes
    bool thumb;
    bool load;
    bool sign;  // sign-extending load
    bool dual;  // LDRD/STRD: words at address and address + 4
    std::uint8_t width;
    std::uint8_t rt, rt2, rn, rm;
    bool register_offset;
    std::uint8_t shift_type, shift_amount;  // register offset, encoded as in the instruction
    std::uint32_t imm;
    bool add, index, writeback;
};

unsigned long *slot(mcontext_t &m, unsigned n)
{
    switch (n) {
    case 0: return &m.arm_r0;
    case 1: return &m.arm_r1;
    case 2: return &m.arm_r2;
    case 3: return &m.arm_r3;
    case 4: return &m.arm_r4;
    case 5: return &m.arm_r5;
    case 6: return &m.arm_r6;
    case 7: return &m.arm_r7;
    case 8: return &m.arm_r8;
    case 9: return &m.arm_r9;
    case 10: return &m.arm_r10;
    case 11: return &m.arm_fp;
    case 12: return &m.arm_ip;
    case 13: return &m.arm_sp;
    case 14: return &m.arm_lr;
    default: return &m.arm_pc;
    }
}

std::uint32_t instruction_address(const mcontext_t &m)
{
    return static_cast<std::uint32_t>(m.arm_pc) & ~1u;
}

// A register as the instruction reads it: PC reads as the instruction's address
// plus 8 (ARM) or plus 4 (Thumb).
std::uint32_t read_register(const mcontext_t &m, const Insn &insn, unsigned n)
{
    if (n == PC) return instruction_address(m) + (insn.thumb ? 4 : 8);
    return static_cast<std::uint32_t>(*slot(const_cast<mcontext_t &>(m), n));
}

// -- Thumb, 16-bit encodings -------------------------------------------------

bool decode_thumb16(std::uint32_t hw, Insn &d)
{
    d.length = 2;
    d.encoding = hw;
    d.index = true;
    d.add = true;
    d.rt = hw & 7;
    d.rn = (hw >> 3) & 7;
    if ((hw & 0xf000) == 0x5000) {  // 0101 opB Rm Rn Rt: register offset
        static const std::uint8_t widths[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        unsigned op = (hw >> 9) & 7;  // STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        d.width = widths[op];
        d.load = op >= 3;
        d.sign = op == 3 || op == 7;
        d.register_offset = true;
        d.rm = (hw >> 6) & 7;
        return true;
    }
    if ((hw & 0xe000) == 0x6000) {  // 011 B L imm5 Rn Rt: word (imm5 x 4) or byte
        bool byte = hw & (1u << 12);
        d.width = byte ? 1 : 4;
        d.load = hw & (1u << 11);
        d.imm = ((hw >> 6) & 31) * d.width;
        return true;
    }
    if ((hw & 0xf000) == 0x8000) {  // 1000 L imm5 Rn Rt: halfword, imm5 x 2
        d.width = 2;
        d.load = hw & (1u << 11);
        d.imm = ((hw >> 6) & 31) * 2;
        return true;
    }
    if ((hw & 0xf000) == 0x9000) {  // 1001 L Rt imm8: word at SP + imm8 x 4
        d.width = 4;
        d.load = hw & (1u << 11);
        d.rt = (hw >> 8) & 7;
        d.rn = SP;
        d.imm = (hw & 0xff) * 4;
        return true;
    }
    if ((hw & 0xf800) == 0x4800) {  // 01001 Rt imm8: word at Align(PC, 4) + imm8 x 4
        d.width = 4;
        d.load = true;
        d.rt = (hw >> 8) & 7;
        d.rn = PC;
        d.imm = (hw & 0xff) * 4;
        return true;
    }
    return false;
}

// -- Thumb, 32-bit encodings -------------------------------------------------

bool decode_thumb32(std::uint32_t hw1, std::uint32_t hw2, Insn &d)
{
    d.length = 4;
    d.encoding = (hw1 << 16) | hw2;
    d.rn = hw1 & 15;
    d.rt = hw2 >> 12;
    if ((hw1 & 0xfe00) == 0xf800) {  // 1111 100 S x size L Rn: single load/store
        bool sign = hw1 & (1u << 8);
        unsigned size = (hw1 >> 5) & 3;
        d.load = hw1 & (1u << 4);
        if (size == 3 || (sign && (!d.load || size == 2))) return false;
        // Rt = PC: loads to PC are branches, byte/halfword ones are PLD/PLI hints.
        if (d.rt == PC) return false;
        d.width = static_cast<std::uint8_t>(1u << size);
        d.sign = sign;
        if (d.rn == PC) {  // literal: U in bit 7, imm12
            if (!d.load) return false;
            d.index = true;
            d.add = hw1 & (1u << 7);
            d.imm = hw2 & 0xfff;
            return true;
        }
        if (hw1 & (1u << 7)) {  // positive imm12
            d.index = true;
            d.add = true;
            d.imm = hw2 & 0xfff;
            return true;
        }
        if (hw2 & (1u << 11)) {  // 1 P U W imm8 (PUW = 110: the unprivileged form)
            d.index = hw2 & (1u << 10);
            d.add = hw2 & (1u << 9);
            d.writeback = hw2 & (1u << 8);
            d.imm = hw2 & 0xff;
            if (!d.index && !d.writeback) return false;
            return !(d.writeback && d.rn == d.rt);
        }
        if ((hw2 & 0x0fc0) == 0) {  // 000000 imm2 Rm: register, LSL #0..3
            d.index = true;
            d.add = true;
            d.register_offset = true;
            d.rm = hw2 & 15;
            d.shift_type = LSL;
            d.shift_amount = (hw2 >> 4) & 3;
            return d.rm != SP && d.rm != PC;
        }
        return false;
    }
    if ((hw1 & 0xfe40) == 0xe840) {  // 1110 100 P U 1 W L Rn: LDRD/STRD imm8 x 4
        d.index = hw1 & (1u << 8);
        d.add = hw1 & (1u << 7);
        d.writeback = hw1 & (1u << 5);
        d.load = hw1 & (1u << 4);
        if (!d.index && !d.writeback) return false;  // LDREX/STREX/TBB space
        d.dual = true;
        d.width = 4;
        d.rt2 = (hw2 >> 8) & 15;
        d.imm = (hw2 & 0xff) * 4;
        if (d.rt == PC || d.rt2 == PC || (d.load && d.rt == d.rt2)) return false;
        if (d.rn == PC && (d.writeback || !d.load)) return false;
        return !(d.writeback && (d.rn == d.rt || d.rn == d.rt2));
    }
    return false;
}

// -- ARM encodings -----------------------------------------------------------

bool decode_arm(std::uint32_t w, Insn &d)
{
    d.length = 4;
    d.encoding = w;
    if ((w >> 28) == 15) return false;  // unconditional space: PLD, ...
    d.rn = (w >> 16) & 15;
    d.rt = (w >> 12) & 15;
    d.index = w & (1u << 24);
    d.add = w & (1u << 23);
    d.load = w & (1u << 20);
    d.writeback = !d.index || (w & (1u << 21));  // P = 0, W = 1: unprivileged form
    if ((w & 0x0c000000) == 0x04000000) {  // cond 01 I P U B W L Rn Rt ...: LDR/STR{B}
        if ((w & (1u << 25)) && (w & (1u << 4))) return false;  // media instructions
        d.width = (w & (1u << 22)) ? 1 : 4;
        if (w & (1u << 25)) {
            d.register_offset = true;
            d.rm = w & 15;
            d.shift_type = (w >> 5) & 3;
            d.shift_amount = (w >> 7) & 31;
            if (d.rm == PC) return false;
        } else {
            d.imm = w & 0xfff;
        }
    } else if ((w & 0x0e000090) == 0x00000090 && (w & 0x60) != 0) {
        // cond 000 P U I W L Rn Rt imm4H 1 op2 1 imm4L/Rm: halfword, signed, dual
        unsigned op2 = (w >> 5) & 3;
        if (d.load) {
            d.width = op2 == 2 ? 1 : 2;
            d.sign = op2 != 1;
        } else if (op2 == 1) {
            d.width = 2;
        } else {  // LDRD (op2 = 2), STRD (op2 = 3) with L = 0
            if (!d.index && (w & (1u << 21))) return false;  // no unprivileged form
            d.dual = true;
            d.load = op2 == 2;
            d.width = 4;
            d.rt2 = d.rt + 1;
            if ((d.rt & 1) || d.rt == 14) return false;
        }
        if (w & (1u << 22)) {
            d.imm = ((w >> 4) & 0xf0) | (w & 15);
        } else {
            if (w & 0xf00) return false;
            d.register_offset = true;
            d.rm = w & 15;
            if (d.rm == PC) return false;
        }
    } else {
        return false;
    }
    if (d.rt == PC && (d.load || d.width != 4)) return false;  // loads to PC branch
    if (d.writeback && (d.rn == PC || d.rn == d.rt || (d.dual && d.rn == d.rt2))) return false;
    return true;
}

enum class Found { Access, Other, Unreadable };

// `unreadable`: an address known to fault. When it lies in the instruction
// itself the fault was the instruction fetch (a jump into a window), and
// reading the code here would fault again with SIGSEGV blocked.
Found decode(const mcontext_t &m, std::uintptr_t unreadable, Insn &d)
{
    d = Insn{};
    std::uint32_t pc = instruction_address(m);
    d.thumb = m.arm_cpsr & CPSR_T;
    if (d.thumb) {
        const volatile std::uint16_t *code = reinterpret_cast<const volatile std::uint16_t *>(pc);
        if (unreadable - pc < 2) return Found::Unreadable;
        std::uint32_t hw1 = code[0];
        if ((hw1 >> 11) >= 0x1d) {
            if (unreadable - (pc + 2) < 2) return Found::Unreadable;
            return decode_thumb32(hw1, code[1], d) ? Found::Access : Found::Other;
        }
        return decode_thumb16(hw1, d) ? Found::Access : Found::Other;
    }
    if (unreadable - pc < 4) return Found::Unreadable;
    return decode_arm(*reinterpret_cast<const volatile std::uint32_t *>(pc), d) ? Found::Access : Found::Other;
}

std::uint32_t shifted_index(const mcontext_t &m, const Insn &d)
{
    std::uint32_t v = read_register(m, d, d.rm);
    unsigned n = d.shift_amount;
    switch (d.shift_type) {
    case LSL: return v << n;
    case LSR: return n == 0 ? 0 : v >> n;
    case ASR: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (n == 0 ? 31 : n));
    default:
        if (n == 0) return ((m.arm_cpsr & CPSR_C) ? 0x80000000u : 0) | (v >> 1);  // RRX
        return (v >> n) | (v << (32 - n));
    }
}

struct Addresses {
    std::uint32_t access;  // first byte accessed
    std::uint32_t offset;  // base +/- offset, the writeback value
};

Addresses addresses(const mcontext_t &m, const Insn &d)
{
    std::uint32_t base = read_register(m, d, d.rn);
    if (d.rn == PC) base &= ~3u;  // literal addressing uses Align(PC, 4)
    std::uint32_t offset = d.register_offset ? shifted_index(m, d) : d.imm;
    std::uint32_t offset_address = d.add ? base + offset : base - offset;
    return {d.index ? offset_address : base, offset_address};
}

// ITAdvance(): the next instruction of an IT block, or out of it after the last.
std::uint32_t advance_it(std::uint32_t cpsr)
{
    std::uint32_t it = ((cpsr >> 8) & 0xfc) | ((cpsr >> 25) & 3);
    if (it == 0) return cpsr;
    it = (it & 7) == 0 ? 0 : (it & 0xe0) | ((it << 1) & 0x1f);
    return (cpsr & ~(CPSR_IT_HIGH | CPSR_IT_LOW)) | ((it & 0xfc) << 8) | ((it & 3) << 25);
}

// -- description -------------------------------------------------------------

void put_reg(Text &t, unsigned r)
{
    static const char *const names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                          "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    t.put(names[r & 15]);
}

const char *const condition_names[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                         "hi", "ls", "ge", "lt", "gt", "le", "",   ""};

void describe_operands(const mcontext_t &m, const Insn &d, Text &t)
{
    t.put(d.load ? "ldr" : "str");
    if (d.dual) t.put('d');
    else if (d.sign) t.put(d.width == 1 ? "sb" : "sh");
    else if (d.width == 1) t.put('b');
    else if (d.width == 2) t.put('h');
    if (d.thumb) {
        std::uint32_t it = ((m.arm_cpsr >> 8) & 0xfc) | ((m.arm_cpsr >> 25) & 3);
        if (it & 15) t.put(condition_names[it >> 4]);
    } else {
        t.put(condition_names[d.encoding >> 28]);
    }
    t.put(' ');
    put_reg(t, d.rt);
    t.put(", ");
    if (d.dual) {
        put_reg(t, d.rt2);
        t.put(", ");
    }
    t.put('[');
    put_reg(t, d.rn);
    if (!d.index) t.put(']');
    if (d.register_offset) {
        t.put(d.add ? ", " : ", -");
        put_reg(t, d.rm);
        static const char *const shifts[4] = {", lsl #", ", lsr #", ", asr #", ", ror #"};
        unsigned n = d.shift_amount;
        if (d.shift_type == ROR && n == 0) {
            t.put(", rrx");
        } else if (n != 0 || d.shift_type != LSL) {
            t.put(shifts[d.shift_type]);
            t.dec(n == 0 ? 32 : n);
        }
    } else if (d.imm != 0 || !d.add || !d.index) {
        t.put(d.add ? ", #" : ", #-");
        t.dec(d.imm);
    }
    if (d.index) t.put(d.writeback ? "]!" : "]");
}

}  // namespace

DecodeResult emulate_access(ucontext_t *context, std::uintptr_t fault_address, BusFn bus, void *cookie)
{
    mcontext_t &m = context->uc_mcontext;
    Insn d;
    switch (decode(m, fault_address, d)) {
    case Found::Access: break;
    case Found::Other: return DecodeResult::Unsupported;
    case Found::Unreadable:
        // Where describe_instruction() looks for it; the kernel stores the
        // faulting address there too, qemu-arm leaves 0. Nothing reads it back.
        m.fault_address = fault_address;
        return DecodeResult::Unsupported;
    }
    Addresses a = addresses(m, d);
    // A mismatch means the instruction at PC is not the one that faulted.
    unsigned span = d.dual ? 8u : d.width;
    if (fault_address - a.access >= span) return DecodeResult::Unsupported;

    unsigned count = d.dual ? 2 : 1;
    std::uint32_t values[2] = {0, 0};
    std::uint32_t mask = d.width == 4 ? 0xffffffffu : (1u << (8 * d.width)) - 1;
    if (!d.load) {
        values[0] = read_register(m, d, d.rt) & mask;
        if (d.dual) values[1] = read_register(m, d, d.rt2);
    }
    // Every write's permission before the first access (STRD writes two words).
    if (!d.load) {
        for (unsigned i = 0; i < count; ++i)
            if (!bus(a.access + 4 * i, d.width, true, nullptr, cookie)) return DecodeResult::BusError;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!bus(a.access + 4 * i, d.width, !d.load, &values[i], cookie)) return DecodeResult::BusError;
    }
    if (d.load) {
        std::uint32_t v = values[0] & mask;
        if (d.sign) {
            std::uint32_t sign_bit = 1u << (8 * d.width - 1);
            v = (v ^ sign_bit) - sign_bit;
        }
        *slot(m, d.rt) = v;
        if (d.dual) *slot(m, d.rt2) = values[1];
    }
    if (d.writeback) *slot(m, d.rn) = a.offset;
    m.arm_pc = instruction_address(m) + d.length;
    if (d.thumb) m.arm_cpsr = advance_it(static_cast<std::uint32_t>(m.arm_cpsr));
    return DecodeResult::Emulated;
}

void describe_instruction(const ucontext_t *context, char *buf, unsigned size)
{
    if (size == 0) return;
    Text t{buf, size};
    buf[0] = '\0';
    const mcontext_t &m = context->uc_mcontext;
    Insn d;
    Found found = decode(m, m.fault_address, d);
    if (found == Found::Unreadable) {
        t.put("instruction fetch from inaccessible pc 0x");
        t.hex(instruction_address(m), 8);
        return;
    }
    t.put(d.thumb ? "thumb " : "arm ");
    if (d.thumb && d.length == 4) {
        t.hex(d.encoding >> 16, 4);
        t.put(' ');
        t.hex(d.encoding & 0xffff, 4);
    } else {
        t.hex(d.encoding, d.length * 2);
    }
    t.put(" at 0x");
    t.hex(instruction_address(m), 8);
    t.put(": ");
    if (found == Found::Other) {
        t.put("not a load or store the simulator emulates");
        return;
    }
    describe_operands(m, d, t);
    t.put(" (address 0x");
    t.hex(addresses(m, d).access, 8);
    t.put(')');
}

}  // namespace larkspur_sim

#endif  // __arm__
