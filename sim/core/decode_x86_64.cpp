// Decode-and-emulate of one faulting x86-64 load or store.
//
// Covers what gcc and clang emit for volatile register accesses: the mov
// family (88/89/8A/8B, C6/C7, A0-A3, movzx/movsx, movsxd) and the
// read-modify-write forms clang folds into one instruction (the ALU group,
// test, not/neg, inc/dec, shl/shr/sar, imul, setcc, xchg). Everything else
// (SSE/AVX, string instructions, lock, fs/gs) is reported as unsupported
// before any access is made.
//
// Runs inside a SIGSEGV handler, possibly in many threads at once and on
// top of another signal handler: no allocation, no library calls, no state
// outside the caller's stack.
#if defined(__x86_64__)

#include <cstdint>
#include <ucontext.h>

#include "decode.h"
#include "text.h"

namespace larkspur_sim {
namespace {

using u64 = std::uint64_t;

constexpr unsigned MAX_LENGTH = 15;  // the CPU refuses longer instructions

constexpr u64 FLAG_CF = 1u << 0;
constexpr u64 FLAG_PF = 1u << 2;
constexpr u64 FLAG_AF = 1u << 4;
constexpr u64 FLAG_ZF = 1u << 6;
constexpr u64 FLAG_SF = 1u << 7;
constexpr u64 FLAG_OF = 1u << 11;
constexpr u64 ARITH_FLAGS = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;

// gregs[] slot of each general register, by its number in the encoding.
constexpr int GREG_OF[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                             REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
constexpr unsigned RAX = 0;
constexpr unsigned RCX = 1;

enum class Kind : unsigned char {
    Load,        // reg <- mem
    LoadExtend,  // reg <- zero/sign-extended mem (movzx, movsx, movsxd)
    Store,       // mem <- reg
    StoreImm,    // mem <- imm
    Alu,         // add/or/adc/sbb/and/sub/xor/cmp, either direction
    Test,        // flags of mem & src
    Not,
    Neg,
    Inc,
    Dec,
    Shift,       // shl/shr/sar on mem
    Imul,        // reg <- mem * reg or mem * imm
    Setcc,       // mem8 <- condition
    Xchg,
};

enum class Source : unsigned char { None, Reg, Imm, One, CL };

struct Instruction {
    Kind kind = Kind::Load;
    unsigned width = 0;       // bytes accessed in memory
    unsigned reg_width = 0;   // width of the register operand (differs for movzx/movsx/movsxd)
    unsigned reg = 0;         // register operand: ModRM.reg with REX.R, or rAX for A0-A3
    unsigned op = 0;          // ALU operation 0-7, ModRM.reg of a shift, or setcc condition
    bool rex = false;         // any REX present: byte registers 4-7 are SPL..DIL, not AH..BH
    bool signed_load = false;
    bool memory_is_destination = false;
    Source source = Source::None;
    u64 imm = 0;
    std::uintptr_t address = 0;
    unsigned length = 0;
};

constexpr u64 width_mask(unsigned w) { return w >= 8 ? ~u64{0} : (u64{1} << (8 * w)) - 1; }
constexpr u64 sign_bit(unsigned w) { return u64{1} << (8 * w - 1); }

u64 sign_extend(u64 v, unsigned w)
{
    v &= width_mask(w);
    return (v & sign_bit(w)) ? (v | ~width_mask(w)) : v;
}

u64 greg(const ucontext_t *c, int slot) { return static_cast<u64>(c->uc_mcontext.gregs[slot]); }
void set_greg(ucontext_t *c, int slot, u64 v) { c->uc_mcontext.gregs[slot] = static_cast<greg_t>(v); }

// Byte registers 4-7 name AH, CH, DH, BH when the instruction has no REX.
bool is_high_byte(unsigned n, unsigned w, bool rex) { return w == 1 && !rex && n >= 4 && n < 8; }

u64 read_reg(const ucontext_t *c, unsigned n, unsigned w, bool rex)
{
    if (is_high_byte(n, w, rex))
        return (greg(c, GREG_OF[n - 4]) >> 8) & 0xff;
    return greg(c, GREG_OF[n]) & width_mask(w);
}

// x86 semantics: a 32-bit destination clears bits 63:32, an 8- or 16-bit one
// leaves the rest of the register alone.
void write_reg(ucontext_t *c, unsigned n, unsigned w, bool rex, u64 v)
{
    if (is_high_byte(n, w, rex)) {
        const int slot = GREG_OF[n - 4];
        set_greg(c, slot, (greg(c, slot) & ~u64{0xff00}) | ((v & 0xff) << 8));
        return;
    }
    const int slot = GREG_OF[n];
    if (w == 4)
        set_greg(c, slot, v & 0xffffffffu);
    else if (w == 8)
        set_greg(c, slot, v);
    else
        set_greg(c, slot, (greg(c, slot) & ~width_mask(w)) | (v & width_mask(w)));
}

// Instruction bytes are read one at a time and only as far as the decoding
// needs, so every byte read is one the CPU fetched. A byte on the faulting
// page was not fetched (the page is inaccessible): that is a jump into a
// window, and nothing there is read.
struct Cursor {
    const std::uint8_t *start;
    std::uintptr_t forbidden_page;  // page number, or ~0 for none
    unsigned pos = 0;
    bool failed = false;

    std::uint8_t byte()
    {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start) + pos;
        if (failed || pos >= MAX_LENGTH || (at >> 12) == forbidden_page) {
            failed = true;
            return 0;
        }
        return start[pos++];
    }
    u64 little_endian(unsigned n)
    {
        u64 v = 0;
        for (unsigned i = 0; i < n; ++i)
            v |= u64{byte()} << (8 * i);
        return v;
    }
};

// Decodes the instruction at the context's RIP. Returns false for anything
// this decoder does not emulate.
bool decode(const ucontext_t *c, std::uintptr_t forbidden_page, Instruction &in)
{
    const std::uintptr_t rip = greg(c, REG_RIP);
    Cursor cur{reinterpret_cast<const std::uint8_t *>(rip), forbidden_page};

    bool operand16 = false, address32 = false;
    unsigned rex = 0;  // the REX byte, 0 if none
    std::uint8_t b;
    for (;;) {
        b = cur.byte();
        if (cur.failed)
            return false;
        if ((b & 0xf0) == 0x40) {
            rex = b;
            continue;
        }
        // A REX not immediately before the opcode is ignored by the CPU.
        if (b == 0x66)
            operand16 = true;
        else if (b == 0x67)
            address32 = true;
        else if (b == 0x26 || b == 0x2e || b == 0x36 || b == 0x3e)
            ;  // es/cs/ss/ds: base 0 in 64-bit mode
        else
            break;  // includes fs/gs, lock, rep/repne (and SSE's F2/F3): not prefixes we take
        rex = 0;
    }
    const bool rex_w = rex & 8, rex_r = rex & 4, rex_x = rex & 2, rex_b = rex & 1;
    in.rex = rex != 0;
    const unsigned wv = rex_w ? 8 : operand16 ? 2 : 4;  // the "v" operand size
    const unsigned imm_v = wv == 2 ? 2 : 4;            // imm16/imm32 (sign-extended for 64)

    bool has_modrm = true;
    unsigned imm_size = 0;
    bool imm_signed = false;
    std::uint8_t group_reg_required = 0xff;  // for groups: the permitted ModRM.reg values, as a bit set

    if (b < 0x40 && (b & 7) < 4) {
        in.kind = Kind::Alu;
        in.op = b >> 3;
        in.width = (b & 1) ? wv : 1;
        in.memory_is_destination = !(b & 2);
        in.source = Source::Reg;
    } else {
        switch (b) {
        case 0x63:  // movsxd: sign-extends only with REX.W, else a plain mov
            in.kind = Kind::LoadExtend;
            in.width = rex_w ? 4 : wv;
            in.reg_width = wv;
            in.signed_load = true;
            break;
        case 0x69:
        case 0x6b:
            in.kind = Kind::Imul;
            in.width = wv;
            in.source = Source::Imm;
            imm_size = b == 0x69 ? imm_v : 1;
            imm_signed = true;
            break;
        case 0x80:
        case 0x81:
        case 0x83:
            in.kind = Kind::Alu;  // op from ModRM.reg
            in.width = b == 0x80 ? 1 : wv;
            in.memory_is_destination = true;
            in.source = Source::Imm;
            imm_size = b == 0x81 ? imm_v : 1;
            imm_signed = true;
            break;
        case 0x84:
        case 0x85:
            in.kind = Kind::Test;
            in.width = b == 0x84 ? 1 : wv;
            in.source = Source::Reg;
            break;
        case 0x86:
        case 0x87:
            in.kind = Kind::Xchg;
            in.width = b == 0x86 ? 1 : wv;
            break;
        case 0x88:
        case 0x89:
            in.kind = Kind::Store;
            in.width = b == 0x88 ? 1 : wv;
            break;
        case 0x8a:
        case 0x8b:
            in.kind = Kind::Load;
            in.width = b == 0x8a ? 1 : wv;
            break;
        case 0xa0:
        case 0xa1:
        case 0xa2:
        case 0xa3:  // mov between AL/rAX and a full absolute address
            in.kind = (b & 2) ? Kind::Store : Kind::Load;
            in.width = (b & 1) ? wv : 1;
            in.reg = RAX;
            has_modrm = false;
            break;
        case 0xc0:
        case 0xc1:
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3:
            in.kind = Kind::Shift;
            in.width = (b & 1) ? wv : 1;
            in.source = b <= 0xc1 ? Source::Imm : b <= 0xd1 ? Source::One : Source::CL;
            imm_size = b <= 0xc1 ? 1 : 0;
            group_reg_required = (1u << 4) | (1u << 5) | (1u << 7);  // shl, shr, sar
            break;
        case 0xc6:
        case 0xc7:
            in.kind = Kind::StoreImm;
            in.width = b == 0xc6 ? 1 : wv;
            imm_size = b == 0xc6 ? 1 : imm_v;
            imm_signed = true;
            group_reg_required = 1u << 0;
            break;
        case 0xf6:
        case 0xf7:
            in.width = b == 0xf6 ? 1 : wv;
            group_reg_required = (1u << 0) | (1u << 2) | (1u << 3);  // test, not, neg
            break;
        case 0xfe:
        case 0xff:
            in.width = b == 0xfe ? 1 : wv;
            group_reg_required = (1u << 0) | (1u << 1);  // inc, dec
            break;
        case 0x0f:
            b = cur.byte();
            if (cur.failed)
                return false;
            if (b >= 0x90 && b <= 0x9f) {
                in.kind = Kind::Setcc;
                in.width = 1;
                in.op = b & 0xf;
            } else if (b == 0xaf) {
                in.kind = Kind::Imul;
                in.width = wv;
                in.source = Source::Reg;
            } else if (b == 0xb6 || b == 0xb7 || b == 0xbe || b == 0xbf) {
                in.kind = Kind::LoadExtend;
                in.width = (b & 1) ? 2 : 1;
                in.reg_width = wv;
                in.signed_load = b & 8;
            } else {
                return false;
            }
            break;
        default:
            return false;
        }
    }

    bool rip_relative = false;
    u64 address = 0;
    if (has_modrm) {
        const std::uint8_t modrm = cur.byte();
        if (cur.failed)
            return false;
        const unsigned mod = modrm >> 6, rm = modrm & 7;
        const unsigned reg_field = (modrm >> 3) & 7;
        if (mod == 3)
            return false;  // register operand: this instruction made no memory access
        if (!(group_reg_required & (1u << reg_field)))
            return false;
        in.reg = reg_field | (rex_r ? 8 : 0);
        if (b == 0x80 || b == 0x81 || b == 0x83) {
            in.op = reg_field;
        } else if (b >= 0xc0 && b <= 0xd3) {
            in.op = reg_field;
        } else if (b == 0xf6 || b == 0xf7) {
            static constexpr Kind kinds[4] = {Kind::Test, Kind::Test, Kind::Not, Kind::Neg};
            in.kind = kinds[reg_field];
            if (in.kind == Kind::Test) {
                in.source = Source::Imm;
                imm_size = b == 0xf6 ? 1 : imm_v;
                imm_signed = true;
            }
        } else if (b == 0xfe || b == 0xff) {
            in.kind = reg_field == 0 ? Kind::Inc : Kind::Dec;
        }

        if (rm == 4) {
            const std::uint8_t sib = cur.byte();
            if (cur.failed)
                return false;
            const unsigned scale = sib >> 6;
            const unsigned index = ((sib >> 3) & 7) | (rex_x ? 8 : 0);
            const unsigned base = (sib & 7) | (rex_b ? 8 : 0);
            if (index != 4)  // 100 without REX.X: no index
                address += greg(c, GREG_OF[index]) << scale;
            if ((sib & 7) == 5 && mod == 0)
                address += sign_extend(cur.little_endian(4), 4);  // no base, disp32
            else
                address += greg(c, GREG_OF[base]);
        } else if (rm == 5 && mod == 0) {
            rip_relative = true;
            address = sign_extend(cur.little_endian(4), 4);
        } else {
            address = greg(c, GREG_OF[rm | (rex_b ? 8 : 0)]);
        }
        if (mod == 1)
            address += sign_extend(cur.little_endian(1), 1);
        else if (mod == 2)
            address += sign_extend(cur.little_endian(4), 4);
    } else {
        address = cur.little_endian(address32 ? 4 : 8);  // moffs: as wide as an address
    }

    if (imm_size) {
        in.imm = cur.little_endian(imm_size);
        if (imm_signed)
            in.imm = sign_extend(in.imm, imm_size);
    }
    if (cur.failed)
        return false;
    in.length = cur.pos;
    if (rip_relative)
        address += rip + in.length;  // relative to the next instruction
    if (address32)
        address &= 0xffffffffu;
    in.address = static_cast<std::uintptr_t>(address);
    if (in.reg_width == 0)
        in.reg_width = in.width;
    return true;
}

// ---- bus ---------------------------------------------------------------------
// The bus carries 1, 2 and 4 bytes; an 8-byte access goes as two 4-byte
// accesses, lower address first (how a 32-bit interconnect splits it).

bool bus_read(BusFn bus, void *cookie, std::uintptr_t address, unsigned w, u64 &out)
{
    std::uint32_t lo = 0, hi = 0;
    if (w == 8) {
        if (!bus(address, 4, false, &lo, cookie) || !bus(address + 4, 4, false, &hi, cookie))
            return false;
        out = lo | (u64{hi} << 32);
        return true;
    }
    if (!bus(address, w, false, &lo, cookie))
        return false;
    out = lo & width_mask(w);
    return true;
}

bool bus_write(BusFn bus, void *cookie, std::uintptr_t address, unsigned w, u64 v)
{
    std::uint32_t lo = static_cast<std::uint32_t>(v & width_mask(w < 8 ? w : 4));
    if (w == 8) {
        std::uint32_t hi = static_cast<std::uint32_t>(v >> 32);
        return bus(address, 4, true, &lo, cookie) && bus(address + 4, 4, true, &hi, cookie);
    }
    return bus(address, w, true, &lo, cookie);
}

// ---- flags -------------------------------------------------------------------

u64 sign_zero_parity(u64 r, unsigned w)
{
    u64 f = 0;
    if ((r & width_mask(w)) == 0)
        f |= FLAG_ZF;
    if (r & sign_bit(w))
        f |= FLAG_SF;
    unsigned p = static_cast<unsigned>(r & 0xff);  // PF: even parity of the low byte
    p ^= p >> 4;
    p ^= p >> 2;
    p ^= p >> 1;
    if (!(p & 1))
        f |= FLAG_PF;
    return f;
}

u64 add_flags(u64 a, u64 b, u64 r, unsigned w)
{
    u64 f = sign_zero_parity(r, w);
    if (((a & b) | ((a | b) & ~r)) & sign_bit(w))  // carry out of the top bit
        f |= FLAG_CF;
    if ((a ^ r) & (b ^ r) & sign_bit(w))
        f |= FLAG_OF;
    if ((a ^ b ^ r) & 0x10)
        f |= FLAG_AF;
    return f;
}

u64 sub_flags(u64 a, u64 b, u64 r, unsigned w)
{
    u64 f = sign_zero_parity(r, w);
    if (((~a & b) | (~(a ^ b) & r)) & sign_bit(w))  // borrow out of the top bit
        f |= FLAG_CF;
    if ((a ^ b) & (a ^ r) & sign_bit(w))
        f |= FLAG_OF;
    if ((a ^ b ^ r) & 0x10)
        f |= FLAG_AF;
    return f;
}

// op: 0 add, 1 or, 2 adc, 3 sbb, 4 and, 5 sub, 6 xor, 7 cmp. Returns the
// result; *flags gets the new arithmetic flags (and/or/xor clear AF, which
// the CPU leaves undefined).
u64 alu(unsigned op, unsigned w, u64 a, u64 b, u64 old_flags, u64 *flags)
{
    const u64 m = width_mask(w);
    a &= m;
    b &= m;
    const u64 carry = (op == 2 || op == 3) ? (old_flags & FLAG_CF) : 0;
    u64 r;
    switch (op) {
    case 0:
    case 2:
        r = (a + b + carry) & m;
        *flags = add_flags(a, b, r, w);
        return r;
    case 3:
    case 5:
    case 7:
        r = (a - b - carry) & m;
        *flags = sub_flags(a, b, r, w);
        return r;
    case 1:
        r = a | b;
        break;
    case 4:
        r = a & b;
        break;
    default:
        r = a ^ b;
        break;
    }
    *flags = sign_zero_parity(r, w);
    return r;
}

// ModRM.reg 4 shl, 5 shr, 7 sar; count already masked and non-zero.
u64 shift(unsigned op, unsigned w, u64 a, unsigned count, u64 *flags)
{
    const unsigned bits = 8 * w;
    const u64 m = width_mask(w);
    a &= m;
    u64 r, cf;
    if (op == 4) {
        r = count >= 64 ? 0 : (a << count) & m;
        cf = count <= bits ? (a >> (bits - count)) & 1 : 0;
    } else if (op == 5) {
        r = a >> count;
        cf = count <= bits ? (a >> (count - 1)) & 1 : 0;
    } else {
        const std::int64_t s = static_cast<std::int64_t>(sign_extend(a, w));
        r = static_cast<u64>(s >> count) & m;
        cf = static_cast<u64>(s >> (count - 1)) & 1;
    }
    u64 f = sign_zero_parity(r, w) | (cf ? FLAG_CF : 0);
    // OF is defined for a count of 1 only; this is its value there.
    if ((op == 4 && (((r & sign_bit(w)) != 0) != (cf != 0))) || (op == 5 && (a & sign_bit(w))))
        f |= FLAG_OF;
    *flags = f;
    return r;
}

// reg <- truncated signed product; CF = OF = the product did not fit.
u64 imul(unsigned w, u64 a, u64 b, u64 *flags)
{
    bool overflow;
    u64 r;
    if (w == 2) {
        std::int16_t p;
        overflow = __builtin_mul_overflow(static_cast<std::int16_t>(a), static_cast<std::int16_t>(b), &p);
        r = static_cast<std::uint16_t>(p);
    } else if (w == 4) {
        std::int32_t p;
        overflow = __builtin_mul_overflow(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), &p);
        r = static_cast<std::uint32_t>(p);
    } else {
        std::int64_t p;
        overflow = __builtin_mul_overflow(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), &p);
        r = static_cast<u64>(p);
    }
    *flags = sign_zero_parity(r, w) | (overflow ? FLAG_CF | FLAG_OF : 0);
    return r;
}

bool condition(u64 f, unsigned cc)
{
    const bool of = f & FLAG_OF, cf = f & FLAG_CF, zf = f & FLAG_ZF, sf = f & FLAG_SF, pf = f & FLAG_PF;
    bool r;
    switch (cc >> 1) {
    case 0: r = of; break;
    case 1: r = cf; break;
    case 2: r = zf; break;
    case 3: r = cf || zf; break;
    case 4: r = sf; break;
    case 5: r = pf; break;
    case 6: r = sf != of; break;
    default: r = zf || sf != of; break;
    }
    return (cc & 1) ? !r : r;
}

bool writes_memory(const Instruction &in)
{
    switch (in.kind) {
    case Kind::Load:
    case Kind::LoadExtend:
    case Kind::Test:
    case Kind::Imul:
        return false;
    case Kind::Alu:
        return in.memory_is_destination && in.op != 7;  // cmp only reads
    default:
        return true;
    }
}

// The bus's permission for every write of the instruction, asked before
// its first access (an 8-byte write is two 4-byte ones).
bool writes_permitted(const Instruction &in, BusFn bus, void *cookie)
{
    if (!writes_memory(in))
        return true;
    if (in.width == 8)
        return bus(in.address, 4, true, nullptr, cookie) && bus(in.address + 4, 4, true, nullptr, cookie);
    return bus(in.address, in.width, true, nullptr, cookie);
}

// Carries out a decoded instruction: all bus accesses first, then, only if
// they all succeeded, the registers, flags and RIP.
DecodeResult execute(ucontext_t *c, const Instruction &in, BusFn bus, void *cookie)
{
    if (!writes_permitted(in, bus, cookie))
        return DecodeResult::BusError;
    const unsigned w = in.width;
    const u64 old_flags = greg(c, REG_EFL);
    u64 flags = old_flags;           // what EFLAGS becomes
    u64 changed = 0;                 // which flags the instruction defines
    bool set_register = false;
    u64 register_value = 0;
    u64 mem = 0;

    auto source_value = [&]() -> u64 {
        switch (in.source) {
        case Source::Reg: return read_reg(c, in.reg, w, in.rex);
        case Source::Imm: return in.imm;
        case Source::One: return 1;
        case Source::CL: return greg(c, GREG_OF[RCX]) & 0xff;
        default: return 0;
        }
    };

    switch (in.kind) {
    case Kind::Load:
    case Kind::LoadExtend:
        if (!bus_read(bus, cookie, in.address, w, mem))
            return DecodeResult::BusError;
        register_value = in.signed_load ? sign_extend(mem, w) : mem;
        set_register = true;
        break;
    case Kind::Store:
        if (!bus_write(bus, cookie, in.address, w, read_reg(c, in.reg, w, in.rex)))
            return DecodeResult::BusError;
        break;
    case Kind::StoreImm:
        if (!bus_write(bus, cookie, in.address, w, in.imm))
            return DecodeResult::BusError;
        break;
    case Kind::Setcc:
        if (!bus_write(bus, cookie, in.address, 1, condition(old_flags, in.op) ? 1 : 0))
            return DecodeResult::BusError;
        break;
    case Kind::Alu: {
        if (!bus_read(bus, cookie, in.address, w, mem))
            return DecodeResult::BusError;
        const u64 other = source_value();
        u64 f;
        const u64 r = in.memory_is_destination ? alu(in.op, w, mem, other, old_flags, &f)
                                               : alu(in.op, w, other, mem, old_flags, &f);
        if (in.op != 7) {  // cmp only reads
            if (in.memory_is_destination) {
                if (!bus_write(bus, cookie, in.address, w, r))
                    return DecodeResult::BusError;
            } else {
                register_value = r;
                set_register = true;
            }
        }
        flags = f;
        changed = ARITH_FLAGS;
        break;
    }
    case Kind::Test:
        if (!bus_read(bus, cookie, in.address, w, mem))
            return DecodeResult::BusError;
        flags = sign_zero_parity(mem & source_value(), w);
        changed = ARITH_FLAGS;
        break;
    case Kind::Not:
    case Kind::Neg:
    case Kind::Inc:
    case Kind::Dec: {
        if (!bus_read(bus, cookie, in.address, w, mem))
            return DecodeResult::BusError;
        u64 r;
        if (in.kind == Kind::Not) {
            r = ~mem & width_mask(w);
        } else if (in.kind == Kind::Neg) {
            r = alu(5, w, 0, mem, 0, &flags);
            changed = ARITH_FLAGS;
        } else {
            r = alu(in.kind == Kind::Inc ? 0 : 5, w, mem, 1, 0, &flags);
            changed = ARITH_FLAGS & ~FLAG_CF;  // inc and dec keep CF
        }
        if (!bus_write(bus, cookie, in.address, w, r))
            return DecodeResult::BusError;
        break;
    }
    case Kind::Shift: {
        if (!bus_read(bus, cookie, in.address, w, mem))
            return DecodeResult::BusError;
        const unsigned count = static_cast<unsigned>(source_value()) & (w == 8 ? 0x3f : 0x1f);
        u64 r = mem;
        if (count != 0) {  // a zero count changes no flag, but the write still happens
            r = shift(in.op, w, mem, count, &flags);
            changed = ARITH_FLAGS;
        }
        if (!bus_write(bus, cookie, in.address, w, r))
            return DecodeResult::BusError;
        break;
    }
    case Kind::Imul:
        if (!bus_read(bus, cookie, in.address, w, mem))
            return DecodeResult::BusError;
        register_value = imul(w, mem, source_value(), &flags);
        changed = ARITH_FLAGS;
        set_register = true;
        break;
    case Kind::Xchg:
        if (!bus_read(bus, cookie, in.address, w, mem) ||
            !bus_write(bus, cookie, in.address, w, read_reg(c, in.reg, w, in.rex)))
            return DecodeResult::BusError;
        register_value = mem;
        set_register = true;
        break;
    }

    if (set_register)
        write_reg(c, in.reg, in.reg_width, in.rex, register_value);
    set_greg(c, REG_EFL, (old_flags & ~changed) | (flags & changed));
    set_greg(c, REG_RIP, greg(c, REG_RIP) + in.length);
    return DecodeResult::Emulated;
}

// ---- description -------------------------------------------------------------


const char *mnemonic(const Instruction &in)
{
    static constexpr const char *alu_names[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
    static constexpr const char *set_names[16] = {"seto", "setno", "setb", "setae", "sete", "setne", "setbe", "seta",
                                                  "sets", "setns", "setp", "setnp", "setl", "setge", "setle", "setg"};
    switch (in.kind) {
    case Kind::Load:
    case Kind::Store:
    case Kind::StoreImm: return "mov";
    case Kind::LoadExtend:
        if (in.reg_width == in.width)
            return "mov";
        return in.signed_load ? (in.width == 4 ? "movsxd" : "movsx") : "movzx";
    case Kind::Alu: return alu_names[in.op];
    case Kind::Test: return "test";
    case Kind::Not: return "not";
    case Kind::Neg: return "neg";
    case Kind::Inc: return "inc";
    case Kind::Dec: return "dec";
    case Kind::Shift: return in.op == 4 ? "shl" : in.op == 5 ? "shr" : "sar";
    case Kind::Imul: return "imul";
    case Kind::Setcc: return set_names[in.op];
    case Kind::Xchg: return "xchg";
    }
    return "?";
}

const char *access_kind(const Instruction &in)
{
    switch (in.kind) {
    case Kind::Load:
    case Kind::LoadExtend:
    case Kind::Test:
    case Kind::Imul: return "read";
    case Kind::Alu:
        return (in.op == 7 || !in.memory_is_destination) ? "read" : "read-modify-write";
    case Kind::Store:
    case Kind::StoreImm:
    case Kind::Setcc: return "write";
    default: return "read-modify-write";
    }
}

void put_bytes(Text &t, std::uintptr_t pc, unsigned n)
{
    const std::uint8_t *p = reinterpret_cast<const std::uint8_t *>(pc);
    for (unsigned i = 0; i < n; ++i) {
        t.put(i ? " " : "");
        t.hex(p[i], 2);
    }
}

}  // namespace

DecodeResult emulate_access(ucontext_t *context, std::uintptr_t fault_address, BusFn bus, void *cookie)
{
    Instruction in;
    if (!decode(context, fault_address >> 12, in))
        return DecodeResult::Unsupported;
    return execute(context, in, bus, cookie);
}

void describe_instruction(const ucontext_t *context, char *buf, unsigned size)
{
    if (size == 0)
        return;
    Text t{buf, size};
    buf[0] = '\0';
    const std::uintptr_t pc = greg(context, REG_RIP);
    // Page fault on an instruction fetch (error code bit 4): pc itself is
    // inaccessible, so nothing is read there.
    if (greg(context, REG_TRAPNO) == 14 && (greg(context, REG_ERR) & 0x10)) {
        t.put("instruction fetch from inaccessible pc 0x");
        t.hex(pc);
        return;
    }
    Instruction in;
    if (decode(context, ~std::uintptr_t{0}, in)) {
        t.put(mnemonic(in));
        t.put(" (");
        t.dec(8 * in.width);
        t.put("-bit ");
        t.put(access_kind(in));
        t.put(" at 0x");
        t.hex(in.address);
        t.put(") at pc 0x");
        t.hex(pc);
        t.put(": ");
        put_bytes(t, pc, in.length);
        return;
    }
    // Not decoded: its length is unknown, so show a few bytes, none past
    // the end of pc's page (the next page may not be mapped).
    unsigned n = 8;
    const unsigned to_page_end = static_cast<unsigned>(4096 - (pc & 4095));
    if (n > to_page_end)
        n = to_page_end;
    t.put("unsupported instruction at pc 0x");
    t.hex(pc);
    t.put(": ");
    put_bytes(t, pc, n);
}

}  // namespace larkspur_sim

#endif  // __x86_64__
