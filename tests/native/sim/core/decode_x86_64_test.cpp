// The x86-64 decode-and-emulate of device mode (sim/decode_x86_64.cpp).
//
// Each instruction form runs twice: once on a plain reference page, once on
// an inaccessible "window" whose faults this test's SIGSEGV handler hands to
// emulate_access() with a bus backed by the reference page. Registers,
// flags, memory and the bus accesses must come out as the CPU made them.
#if defined(__x86_64__)

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/time.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "decode.h"

using larkspur_sim::DecodeResult;

// General registers in encoding order (rsp unused), then EFLAGS: the layout
// the asm harness loads before the instruction and stores after it.
struct DecodeRegs {
    // The index is the register's encoding number, so r[i] lies at byte 8 * i: rcx at 8, r15 at
    // 120. Byte 32, the rsp slot, is neither loaded nor stored by the harness.
    std::uint64_t r[16];
    // Sits at 16 * 8 = 128. The harness loads it with popfq and stores back the raw pushfq image,
    // so callers mask out the bits they care about.
    std::uint64_t flags;
};
// In the harness below, rdi is the struct pointer and is therefore loaded last. Flags are saved
// with pushfq right after the instruction, before anything can change them. At that point the
// stack holds the resulting rdi, the flags and the struct pointer saved on entry, which is why the
// pointer is fetched back from 16(%rsp).
static_assert(offsetof(DecodeRegs, flags) == 128, "the harness asm hard-codes this layout");

// A local function `name(DecodeRegs *)` that loads every register and the
// arithmetic flags from the struct, runs `insn`, and stores them back.
#define DECODE_HARNESS(name, insn)                                                                   \
    asm(".text\n.p2align 4\n" #name ":\n"                                                           \
        "push %rbx\npush %rbp\npush %r12\npush %r13\npush %r14\npush %r15\npush %rdi\n"             \
        "pushq 128(%rdi)\npopfq\n"                                                                   \
        "mov 0(%rdi),%rax\nmov 8(%rdi),%rcx\nmov 16(%rdi),%rdx\nmov 24(%rdi),%rbx\n"                 \
        "mov 40(%rdi),%rbp\nmov 48(%rdi),%rsi\nmov 64(%rdi),%r8\nmov 72(%rdi),%r9\n"                 \
        "mov 80(%rdi),%r10\nmov 88(%rdi),%r11\nmov 96(%rdi),%r12\nmov 104(%rdi),%r13\n"              \
        "mov 112(%rdi),%r14\nmov 120(%rdi),%r15\nmov 56(%rdi),%rdi\n" insn "\n"                      \
        "pushfq\npush %rdi\nmov 16(%rsp),%rdi\n"                                                     \
        "mov %rax,0(%rdi)\nmov %rcx,8(%rdi)\nmov %rdx,16(%rdi)\nmov %rbx,24(%rdi)\n"                 \
        "mov %rbp,40(%rdi)\nmov %rsi,48(%rdi)\nmov %r8,64(%rdi)\nmov %r9,72(%rdi)\n"                 \
        "mov %r10,80(%rdi)\nmov %r11,88(%rdi)\nmov %r12,96(%rdi)\nmov %r13,104(%rdi)\n"              \
        "mov %r14,112(%rdi)\nmov %r15,120(%rdi)\npopq 56(%rdi)\npopq 128(%rdi)\nadd $8,%rsp\n"       \
        "pop %r15\npop %r14\npop %r13\npop %r12\npop %rbp\npop %rbx\nret\n");                        \
    extern "C" void name(DecodeRegs *);

namespace {

// The values are the x86-64 encoding numbers. They index DecodeRegs::r and REG_NAMES and are shift
// counts in P(), so the order is fixed.
enum Reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
// Used in failure messages; same order as Reg.
const char *const REG_NAMES[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// Bit positions as in EFLAGS, so the masks apply directly to what pushfq stored.
constexpr std::uint64_t CF = 1u << 0, PF = 1u << 2, AF = 1u << 4, ZF = 1u << 6, SF = 1u << 7, OF = 1u << 11;
// Flags compared after each form: those the instruction defines (and all of
// them for instructions that must leave the flags alone).
constexpr std::uint64_t ALL = CF | PF | AF | ZF | SF | OF;
// A bit the CPU leaves undefined may differ between the real run and the emulated one without
// either being wrong, so it is masked out of the comparison.
constexpr std::uint64_t LOGIC = ALL & ~AF;      // and/or/xor/test: AF undefined
constexpr std::uint64_t SHIFT1 = ALL & ~AF;     // shift by 1
// For real counts above 1 only. shl32_by_cl_zero uses ALL instead: a 32-bit shift takes its count
// modulo 32, so cl = 32 is a shift by 0, which must leave each flag as it was. shr64_by_cl masks
// with 63, so its 37 stays 37.
constexpr std::uint64_t SHIFTN = ALL & ~AF & ~OF;  // shift by more: OF undefined too
// imul defines just these two; SF, ZF, AF and PF are undefined after it.
constexpr std::uint64_t IMUL = CF | OF;

// One bus access an instruction is expected to make. The bus moves at most 4 bytes at a time, so a
// 64-bit operand is listed as two 4-byte accesses, low half first.
struct Access {
    // Zero in the unused tail of Form::accesses, which is how check_form() finds the end of the
    // list.
    char kind;  // 'r' or 'w'
    unsigned width;
    // Already includes POINTER_OFFSET and the displacement: 4(%rax) with rax at page + 0x100 is
    // listed as 0x104.
    unsigned offset;  // from the page start
};

// The value indexes g_mappings, so this order must match the order in which pages() registers the
// three mappings.
enum class Page { Mapped, RipRelative, Absolute };

// One row of the test tables: how to run an instruction on each page, how to set up its registers,
// and what it should do to the flags and the bus.
struct Form {
    const char *name;
    // The same function as on_window when the address comes from a register. RIP-relative and
    // absolute forms have the address built into the instruction, so they need one function per
    // page.
    void (*on_reference)(DecodeRegs *);
    void (*on_window)(DecodeRegs *);
    Page page;
    // Bit i stands for register i in Reg order. Zero for forms whose address is part of the
    // instruction.
    unsigned pointers;  // registers holding page + POINTER_OFFSET
    int fixed_reg;      // a register with a fixed value (index, shift count), or -1
    // Written after the pointer registers by inputs(), so it would win if both named the same
    // register.
    std::uint64_t fixed_value;
    // Mask of the flags that must agree with the real CPU's result.
    std::uint64_t flags;
    // Four is the longest case: a 64-bit read-modify-write makes two reads and two writes.
    Access accesses[4];
};

// Far enough into the page for negative displacements to stay inside it: -0x100(%rax) lands
// exactly on offset 0.
constexpr unsigned POINTER_OFFSET = 0x100;

}  // namespace

// ---- the forms -----------------------------------------------------------------
// X(name, instruction, pointer registers, fixed register, compared flags, accesses...)
#define P(r) (1u << (r))
// Expands to two macro arguments, the register and its value. A macro that names its parameters
// sees them separately only after one more round of expansion.
#define NOFIX -1, 0
// The cast lets a negative index stand in a braced initializer without a narrowing error. FIX(RCX,
// -2) becomes 2^64 - 2, and with scale 8 and displacement 0x20 the address wraps to 0x100 + 0x20 -
// 16 = 0x110.
#define FIX(r, v) r, static_cast<std::uint64_t>(v)
// RD and WR list accesses in the order the bus must see them; check_form() compares position by
// position.
#define RD(w, off) Access{'r', w, off}
#define WR(w, off) Access{'w', w, off}

#define DECODE_FORMS(X)                                                                 \
    /* loads */                                                                         \
    X(ld8, "movb 4(%rax), %cl", P(RAX), NOFIX, ALL, RD(1, 0x104))                       \
    X(ld8_ch, "movb 5(%rax), %ch", P(RAX), NOFIX, ALL, RD(1, 0x105))                    \
    X(ld8_bh, "movb 5(%rsi), %bh", P(RSI), NOFIX, ALL, RD(1, 0x105))                    \
    X(ld8_sil, "movb 4(%rax), %sil", P(RAX), NOFIX, ALL, RD(1, 0x104))                  \
    X(ld8_r9b, "movb 4(%rax), %r9b", P(RAX), NOFIX, ALL, RD(1, 0x104))                  \
    X(ld8_r12_base, "movb 3(%r12), %dl", P(R12), NOFIX, ALL, RD(1, 0x103))              \
    X(ld16, "movw 6(%rax), %dx", P(RAX), NOFIX, ALL, RD(2, 0x106))                      \
    X(ld16_r10w, "movw 6(%r11), %r10w", P(R11), NOFIX, ALL, RD(2, 0x106))               \
    X(ld32, "movl 8(%rax), %ebx", P(RAX), NOFIX, ALL, RD(4, 0x108))                     \
    X(ld32_into_base, "movl 8(%rax), %eax", P(RAX), NOFIX, ALL, RD(4, 0x108))           \
    X(ld32_r13_r14d, "movl 8(%r13), %r14d", P(R13), NOFIX, ALL, RD(4, 0x108))           \
    X(ld32_r13_no_disp, "movl (%r13), %eax", P(R13), NOFIX, ALL, RD(4, 0x100))          \
    X(ld32_r12_no_disp, "movl (%r12), %eax", P(R12), NOFIX, ALL, RD(4, 0x100))          \
    X(ld32_rbp, "movl (%rbp), %ecx", P(RBP), NOFIX, ALL, RD(4, 0x100))                  \
    X(ld32_disp8_negative, "movl -8(%rax), %ecx", P(RAX), NOFIX, ALL, RD(4, 0xf8))      \
    X(ld32_disp32, "movl 0x200(%rax), %ecx", P(RAX), NOFIX, ALL, RD(4, 0x300))          \
    X(ld32_disp32_negative, "movl -0x100(%rax), %ecx", P(RAX), NOFIX, ALL, RD(4, 0))    \
    X(ld32_sib, "movl (%rax,%rcx,4), %edx", P(RAX), FIX(RCX, 3), ALL, RD(4, 0x10c))     \
    X(ld32_sib_r11_index, "movl 4(%rax,%r11,8), %r8d", P(RAX), FIX(R11, 2), ALL, RD(4, 0x114)) \
    X(ld32_sib_r15_r12, "movl 0x10(%r15,%r12,2), %edx", P(R15), FIX(R12, 5), ALL, RD(4, 0x11a)) \
    X(ld32_sib_r13_base, "movl 4(%r13,%rdx,1), %esi", P(R13), FIX(RDX, 8), ALL, RD(4, 0x10c)) \
    X(ld32_sib_r12_index, "movl (%rbx,%r12,4), %ecx", P(RBX), FIX(R12, 1), ALL, RD(4, 0x104)) \
    X(ld32_sib_negative_index, "movl 0x20(%rax,%rcx,8), %edx", P(RAX), FIX(RCX, -2), ALL, RD(4, 0x110)) \
    X(ld64, "movq 16(%rax), %rdx", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114))      \
    X(ld64_r15, "movq 16(%r8), %r15", P(R8), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114))    \
    /* zero and sign extension */                                                       \
    X(movzbl, "movzbl 4(%rax), %ecx", P(RAX), NOFIX, ALL, RD(1, 0x104))                 \
    X(movzbw, "movzbw 4(%rax), %cx", P(RAX), NOFIX, ALL, RD(1, 0x104))                  \
    X(movzbq, "movzbq 4(%rax), %r9", P(RAX), NOFIX, ALL, RD(1, 0x104))                  \
    X(movzwl, "movzwl 6(%rax), %ecx", P(RAX), NOFIX, ALL, RD(2, 0x106))                 \
    X(movzwq, "movzwq 6(%rax), %r10", P(RAX), NOFIX, ALL, RD(2, 0x106))                 \
    X(movsbl, "movsbl 4(%rax), %ecx", P(RAX), NOFIX, ALL, RD(1, 0x104))                 \
    X(movsbw, "movsbw 4(%rax), %cx", P(RAX), NOFIX, ALL, RD(1, 0x104))                  \
    X(movsbq, "movsbq 4(%rax), %rcx", P(RAX), NOFIX, ALL, RD(1, 0x104))                 \
    X(movswl, "movswl 6(%rax), %ecx", P(RAX), NOFIX, ALL, RD(2, 0x106))                 \
    X(movswq, "movswq 6(%rax), %r12", P(RAX), NOFIX, ALL, RD(2, 0x106))                 \
    X(movslq, "movslq 8(%rax), %rdx", P(RAX), NOFIX, ALL, RD(4, 0x108))                 \
    X(movslq_r9_r14, "movslq 8(%r9), %r14", P(R9), NOFIX, ALL, RD(4, 0x108))            \
    X(movsxd_without_rexw, ".byte 0x63, 0x48, 0x08", P(RAX), NOFIX, ALL, RD(4, 0x108))  \
    /* stores */                                                                        \
    X(st8, "movb %cl, 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                       \
    X(st8_ah, "movb %ah, 5(%rcx)", P(RCX), NOFIX, ALL, WR(1, 0x105))                    \
    X(st8_dil, "movb %dil, 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                  \
    X(st8_r11b, "movb %r11b, 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                \
    X(st16, "movw %dx, 6(%rax)", P(RAX), NOFIX, ALL, WR(2, 0x106))                      \
    X(st16_r9w_r10, "movw %r9w, 6(%r10)", P(R10), NOFIX, ALL, WR(2, 0x106))             \
    X(st32, "movl %edx, 8(%rax)", P(RAX), NOFIX, ALL, WR(4, 0x108))                     \
    X(st32_r8d_r9, "movl %r8d, 8(%r9)", P(R9), NOFIX, ALL, WR(4, 0x108))                \
    X(st32_sib, "movl %ecx, (%rax,%rdx,2)", P(RAX), FIX(RDX, 6), ALL, WR(4, 0x10c))     \
    X(st64, "movq %rsi, 16(%rax)", P(RAX), NOFIX, ALL, WR(4, 0x110), WR(4, 0x114))      \
    X(st64_r13_r14, "movq %r13, -16(%r14)", P(R14), NOFIX, ALL, WR(4, 0xf0), WR(4, 0xf4)) \
    X(sti8, "movb $0x5a, 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                    \
    X(sti16, "movw $0x1234, 6(%rax)", P(RAX), NOFIX, ALL, WR(2, 0x106))                 \
    X(sti32, "movl $0x89abcdef, 8(%rax)", P(RAX), NOFIX, ALL, WR(4, 0x108))             \
    X(sti64, "movq $-2, 16(%rax)", P(RAX), NOFIX, ALL, WR(4, 0x110), WR(4, 0x114))      \
    X(sti32_disp32, "movl $7, 0x200(%r10)", P(R10), NOFIX, ALL, WR(4, 0x300))           \
    X(sti8_sib_disp32, "movb $0x81, 0x300(%rax,%rcx,1)", P(RAX), FIX(RCX, 0x10), ALL, WR(1, 0x410)) \
    /* read-modify-write, memory destination */                                         \
    X(or32, "orl %edi, 4(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x104), WR(4, 0x104))      \
    X(or8, "orb %cl, 4(%rax)", P(RAX), NOFIX, LOGIC, RD(1, 0x104), WR(1, 0x104))        \
    X(or16, "orw %dx, 6(%rax)", P(RAX), NOFIX, LOGIC, RD(2, 0x106), WR(2, 0x106))       \
    X(or64, "orq %rdx, 16(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    X(add32, "addl %esi, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))      \
    X(adc32, "adcl %esi, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))      \
    X(sbb32, "sbbl %esi, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))      \
    X(sub32, "subl %esi, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))      \
    X(and32, "andl %esi, 8(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x108), WR(4, 0x108))    \
    X(xor32, "xorl %esi, 8(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x108), WR(4, 0x108))    \
    X(cmp32, "cmpl %esi, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108))                    \
    X(add8_bh, "addb %bh, 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))     \
    X(sbb8, "sbbb %dl, 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))        \
    X(sub16_r8w, "subw %r8w, 6(%rax)", P(RAX), NOFIX, ALL, RD(2, 0x106), WR(2, 0x106))  \
    X(add64_r13, "addq %r13, 16(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    X(cmp64, "cmpq %rcx, 16(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114))     \
    /* read-modify-write, register destination */                                       \
    X(add32_to_reg, "addl 8(%rax), %esi", P(RAX), NOFIX, ALL, RD(4, 0x108))             \
    X(or8_to_ch, "orb 4(%rax), %ch", P(RAX), NOFIX, LOGIC, RD(1, 0x104))                \
    X(and16_to_reg, "andw 6(%rax), %dx", P(RAX), NOFIX, LOGIC, RD(2, 0x106))            \
    X(sub64_to_r9, "subq 16(%rax), %r9", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114)) \
    X(cmp32_reg_first, "cmpl 8(%rax), %esi", P(RAX), NOFIX, ALL, RD(4, 0x108))          \
    X(xor32_to_r10d, "xorl 8(%rax), %r10d", P(RAX), NOFIX, LOGIC, RD(4, 0x108))         \
    X(adc8_to_sil, "adcb 4(%rax), %sil", P(RAX), NOFIX, ALL, RD(1, 0x104))              \
    X(sbb64_to_reg, "sbbq 16(%rax), %rdx", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114)) \
    X(cmp8_dh, "cmpb 4(%rax), %dh", P(RAX), NOFIX, ALL, RD(1, 0x104))                   \
    /* immediates */                                                                    \
    X(or32_imm32, "orl $0x1000, 8(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x108), WR(4, 0x108)) \
    X(and32_imm8, "andl $-17, 8(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x108), WR(4, 0x108)) \
    X(add8_imm, "addb $0x7f, 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))  \
    X(sub16_imm16, "subw $0x1234, 6(%rax)", P(RAX), NOFIX, ALL, RD(2, 0x106), WR(2, 0x106)) \
    X(add16_imm8_r13, "addw $-3, 6(%r13)", P(R13), NOFIX, ALL, RD(2, 0x106), WR(2, 0x106)) \
    X(cmp16_imm8, "cmpw $5, 6(%rax)", P(RAX), NOFIX, ALL, RD(2, 0x106))                 \
    X(cmp32_imm32, "cmpl $0x5a5a5a5a, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108))       \
    X(cmp8_imm, "cmpb $0x80, 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104))                \
    X(or64_imm32, "orq $0x1000, 16(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    X(and64_imm32, "andq $-0x10000, 16(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    X(xor8_imm, "xorb $0x80, 4(%rax)", P(RAX), NOFIX, LOGIC, RD(1, 0x104), WR(1, 0x104)) \
    X(adc32_imm8, "adcl $1, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))   \
    X(sbb32_imm8, "sbbl $1, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))   \
    /* test */                                                                          \
    X(test32_reg, "testl %ecx, 8(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x108))            \
    X(test8_ah, "testb %ah, 4(%rcx)", P(RCX), NOFIX, LOGIC, RD(1, 0x104))               \
    X(test8_imm, "testb $4, 4(%rax)", P(RAX), NOFIX, LOGIC, RD(1, 0x104))               \
    X(test16_imm, "testw $0x8000, 6(%rax)", P(RAX), NOFIX, LOGIC, RD(2, 0x106))         \
    X(test32_imm, "testl $0x80000001, 8(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x108))     \
    X(test64_imm, "testq $-1, 16(%rax)", P(RAX), NOFIX, LOGIC, RD(4, 0x110), RD(4, 0x114)) \
    /* not, neg, inc, dec */                                                            \
    X(not32, "notl 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))            \
    X(not8, "notb 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))             \
    X(neg8, "negb 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))             \
    X(neg16, "negw 6(%rax)", P(RAX), NOFIX, ALL, RD(2, 0x106), WR(2, 0x106))            \
    X(neg32, "negl 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))            \
    X(neg64, "negq 16(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    X(inc32, "incl 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))            \
    X(dec8, "decb 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))             \
    X(dec16, "decw 6(%rax)", P(RAX), NOFIX, ALL, RD(2, 0x106), WR(2, 0x106))            \
    X(inc64, "incq 16(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    /* shifts */                                                                        \
    X(shl32_by_1, "shll 8(%rax)", P(RAX), NOFIX, SHIFT1, RD(4, 0x108), WR(4, 0x108))    \
    X(shl32_by_imm_1, ".byte 0xc1, 0x60, 0x08, 0x01", P(RAX), NOFIX, SHIFT1, RD(4, 0x108), WR(4, 0x108)) \
    X(shl8_by_1, "shlb 4(%rax)", P(RAX), NOFIX, SHIFT1, RD(1, 0x104), WR(1, 0x104))     \
    X(shr8_by_1, "shrb 4(%rax)", P(RAX), NOFIX, SHIFT1, RD(1, 0x104), WR(1, 0x104))     \
    X(sar16_by_1, "sarw 6(%rax)", P(RAX), NOFIX, SHIFT1, RD(2, 0x106), WR(2, 0x106))    \
    X(shr32_by_cl, "shrl %cl, 8(%rax)", P(RAX), FIX(RCX, 5), SHIFTN, RD(4, 0x108), WR(4, 0x108)) \
    X(shl32_by_cl_zero, "shll %cl, 8(%rax)", P(RAX), FIX(RCX, 32), ALL, RD(4, 0x108), WR(4, 0x108)) \
    X(sar32_by_imm, "sarl $3, 8(%rax)", P(RAX), NOFIX, SHIFTN, RD(4, 0x108), WR(4, 0x108)) \
    X(sar8_by_cl, "sarb %cl, 4(%rax)", P(RAX), FIX(RCX, 3), SHIFTN, RD(1, 0x104), WR(1, 0x104)) \
    X(shl64_by_imm, "shlq $4, 16(%rax)", P(RAX), NOFIX, SHIFTN, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    X(shr64_by_cl, "shrq %cl, 16(%rax)", P(RAX), FIX(RCX, 37), SHIFTN, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    /* imul */                                                                          \
    X(imul16, "imulw 6(%rax), %dx", P(RAX), NOFIX, IMUL, RD(2, 0x106))                  \
    X(imul32, "imull 8(%rax), %esi", P(RAX), NOFIX, IMUL, RD(4, 0x108))                 \
    X(imul64, "imulq 16(%rax), %r9", P(RAX), NOFIX, IMUL, RD(4, 0x110), RD(4, 0x114))   \
    X(imul32_imm8, "imull $3, 8(%rax), %ecx", P(RAX), NOFIX, IMUL, RD(4, 0x108))        \
    X(imul32_imm32, "imull $0x12345, 8(%rax), %ecx", P(RAX), NOFIX, IMUL, RD(4, 0x108)) \
    X(imul16_imm16, "imulw $-300, 6(%rax), %r11w", P(RAX), NOFIX, IMUL, RD(2, 0x106))   \
    /* setcc */                                                                         \
    X(seto, "seto 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(setno, "setno 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(setb, "setb 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(setae, "setae 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(sete, "sete 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(setne, "setne 4(%r9)", P(R9), NOFIX, ALL, WR(1, 0x104))                           \
    X(setbe, "setbe 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(seta, "seta 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(sets, "sets 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(setns, "setns 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(setp, "setp 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(setnp, "setnp 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(setl, "setl 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    X(setge, "setge 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(setle, "setle 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                         \
    X(setg, "setg 4(%rax)", P(RAX), NOFIX, ALL, WR(1, 0x104))                           \
    /* xchg */                                                                          \
    X(xchg8, "xchgb %dl, 4(%rax)", P(RAX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))      \
    X(xchg8_ah, "xchgb %ah, 4(%rcx)", P(RCX), NOFIX, ALL, RD(1, 0x104), WR(1, 0x104))   \
    X(xchg16, "xchgw %si, 6(%rax)", P(RAX), NOFIX, ALL, RD(2, 0x106), WR(2, 0x106))     \
    X(xchg32, "xchgl %ecx, 8(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x108), WR(4, 0x108))    \
    X(xchg64_r8, "xchgq %r8, 16(%rax)", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114), WR(4, 0x110), WR(4, 0x114)) \
    /* prefix placement */                                                              \
    X(ds_prefix, ".byte 0x3e; movl 8(%rax), %ecx", P(RAX), NOFIX, ALL, RD(4, 0x108))    \
    X(redundant_rex, ".byte 0x40, 0x8b, 0x48, 0x08", P(RAX), NOFIX, ALL, RD(4, 0x108))  \
    X(rexw_beats_opsize, ".byte 0x66, 0x48, 0x8b, 0x48, 0x10", P(RAX), NOFIX, ALL, RD(4, 0x110), RD(4, 0x114)) \
    X(rex_before_opsize_ignored, ".byte 0x48, 0x66, 0x8b, 0x48, 0x06", P(RAX), NOFIX, ALL, RD(2, 0x106))

// RIP-relative forms address a page in .bss. X(name, before the address, after it, ...).
#define DECODE_RIP_FORMS(X)                                                             \
    X(rip_ld32, "movl ", "+8(%rip), %ecx", 0, NOFIX, ALL, RD(4, 8))                     \
    X(rip_st32, "movl %edx, ", "+12(%rip)", 0, NOFIX, ALL, WR(4, 12))                   \
    X(rip_sti32, "movl $0x12345678, ", "+16(%rip)", 0, NOFIX, ALL, WR(4, 16))           \
    X(rip_sti8, "movb $7, ", "+19(%rip)", 0, NOFIX, ALL, WR(1, 19))                     \
    X(rip_or16_imm16, "orw $0x1234, ", "+20(%rip)", 0, NOFIX, LOGIC, RD(2, 20), WR(2, 20)) \
    X(rip_cmp8_imm, "cmpb $5, ", "+24(%rip)", 0, NOFIX, ALL, RD(1, 24))                 \
    X(rip_shl32_imm, "shll $2, ", "+28(%rip)", 0, NOFIX, SHIFTN, RD(4, 28), WR(4, 28))  \
    X(rip_ld64, "movq ", "+32(%rip), %r11", 0, NOFIX, ALL, RD(4, 32), RD(4, 36))        \
    X(rip_test32_imm, "testl $1, ", "+40(%rip)", 0, NOFIX, LOGIC, RD(4, 40))            \
    X(rip_movzbl, "movzbl ", "+44(%rip), %r9d", 0, NOFIX, ALL, RD(1, 44))

// Absolute addresses (SIB without base, moffs, 32-bit addressing) reach a
// page mapped at a fixed low address.
#define DECODE_ABSOLUTE_FORMS(X)                                                        \
    X(abs_ld32, "movl ", "+8, %ecx", 0, NOFIX, ALL, RD(4, 8))                           \
    X(abs_st32_index, "movl %ecx, ", "+8(,%rdx,4)", 0, FIX(RDX, 3), ALL, WR(4, 20))     \
    X(abs_cmp32_imm8, "cmpl $5, ", "+12", 0, NOFIX, ALL, RD(4, 12))                     \
    X(moffs_ld32, "movabs ", "+8, %eax", 0, NOFIX, ALL, RD(4, 8))                       \
    X(moffs_st8, "movabs %al, ", "+9", 0, NOFIX, ALL, WR(1, 9))                         \
    X(moffs_st16, "movabs %ax, ", "+10", 0, NOFIX, ALL, WR(2, 10))                      \
    X(moffs_ld64, "movabs ", "+16, %rax", 0, NOFIX, ALL, RD(4, 16), RD(4, 20))          \
    X(addr32_wraps, "movl ", "+0x1008(%ecx), %edx", 0, FIX(RCX, 0xdeadbeeffffff100), ALL, RD(4, 0x108))

// Pasted into the asm text as symbol names, so they must match the two extern "C" arrays defined
// further down.
#define DECODE_RIP_WINDOW "larkspur_decode_rip_window"
#define DECODE_RIP_REFERENCE "larkspur_decode_rip_reference"
// The same addresses as ABS_WINDOW and ABS_REFERENCE, as text for the assembler. Change both
// together.
#define DECODE_ABS_WINDOW "0x3f000000"
#define DECODE_ABS_REFERENCE "0x3f002000"
// Below 2 GiB, so a sign-extended 32-bit displacement reaches them without a base register. They
// are two pages apart, which leaves one page between window and reference.
constexpr std::uintptr_t ABS_WINDOW = 0x3f000000, ABS_REFERENCE = 0x3f002000;

// One function serves both pages, because the address comes from a register that inputs() fills.
// The variadic part swallows the columns that matter only to the row macros.
#define DECODE_DEFINE(name, insn, ...) DECODE_HARNESS(larkspur_decode_form_##name, insn)
// Adjacent string literals join into one instruction: "movl ", the symbol and "+8(%rip), %ecx"
// become a load from byte 8 of the named page.
#define DECODE_DEFINE_RIP(name, before, after, ...)                                        \
    DECODE_HARNESS(larkspur_decode_form_##name##_ref, before DECODE_RIP_REFERENCE after)   \
    DECODE_HARNESS(larkspur_decode_form_##name##_win, before DECODE_RIP_WINDOW after)
// Joins the text in the same way, giving for example "movl 0x3f002000+8, %ecx" for the reference
// page.
#define DECODE_DEFINE_ABS(name, before, after, ...)                                        \
    DECODE_HARNESS(larkspur_decode_form_##name##_ref, before DECODE_ABS_REFERENCE after)   \
    DECODE_HARNESS(larkspur_decode_form_##name##_win, before DECODE_ABS_WINDOW after)

// First expansion of the tables: it emits the harness functions. The second, into the Form arrays,
// takes their addresses, so a row and its code come from the same line and cannot drift apart.
DECODE_FORMS(DECODE_DEFINE)
DECODE_RIP_FORMS(DECODE_DEFINE_RIP)
DECODE_ABSOLUTE_FORMS(DECODE_DEFINE_ABS)

// Instructions the decoder must refuse, with the window pointer in rax, rsi
// and rdi and a count of 4 in rcx.
DECODE_HARNESS(larkspur_decode_refused_movdqu, "movdqu (%rax), %xmm0")
DECODE_HARNESS(larkspur_decode_refused_movaps, "movaps %xmm0, (%rax)")
DECODE_HARNESS(larkspur_decode_refused_rep_stosb, "rep stosb")
DECODE_HARNESS(larkspur_decode_refused_lodsb, "lodsb")
DECODE_HARNESS(larkspur_decode_refused_lock_or, "lock orl $1, (%rax)")
DECODE_HARNESS(larkspur_decode_refused_cmpxchg, "cmpxchgl %ecx, (%rax)")
DECODE_HARNESS(larkspur_decode_refused_push, "pushq (%rax)\npopq %rdx")
DECODE_HARNESS(larkspur_decode_refused_div, "divl (%rax)")
// Faults the bus refuses or decides.
DECODE_HARNESS(larkspur_decode_bus_load, "movl 8(%rax), %ecx")
DECODE_HARNESS(larkspur_decode_bus_or, "orl %edi, 4(%rax)")
DECODE_HARNESS(larkspur_decode_bus_or64, "orq %rdi, 16(%rax)")
DECODE_HARNESS(larkspur_decode_bus_straddle_store, "movl %ecx, 0xffe(%rax)")
DECODE_HARNESS(larkspur_decode_bus_straddle_load, "movl 0xffe(%rax), %edx")

extern "C" {
// Exactly one page, aligned to a page, so that closing it with mprotect() affects no other
// variable. Hidden visibility lets the asm address it directly relative to rip, also in
// position-independent code.
__attribute__((visibility("hidden"), aligned(4096))) unsigned char larkspur_decode_rip_window[4096];
// Stays readable and writable throughout. It backs the window on the bus and is what the reference
// run addresses.
__attribute__((visibility("hidden"), aligned(4096))) unsigned char larkspur_decode_rip_reference[4096];
}

namespace {

// The extra level expands NOFIX/FIX into their two fields before the row is built.
#define DECODE_FORM(name, ref, win, page, pointers, fixed_reg, fixed_value, flags, ...) \
    Form{#name, ref, win, page, pointers, fixed_reg, fixed_value, flags, {__VA_ARGS__}},
// Takes the row as __VA_ARGS__ so that NOFIX, FIX, RD and WR are expanded before DECODE_FORM
// splits its arguments. Calling DECODE_FORM directly would count NOFIX as one argument and shift
// each later column.
#define DECODE_EXPAND(...) DECODE_FORM(__VA_ARGS__)
// Passes the same function for reference and window; only the register contents differ between the
// two runs.
#define DECODE_ROW(name, insn, ...) \
    DECODE_EXPAND(name, larkspur_decode_form_##name, larkspur_decode_form_##name, Page::Mapped, __VA_ARGS__)
#define DECODE_ROW_RIP(name, before, after, ...)                                                            \
    DECODE_EXPAND(name, larkspur_decode_form_##name##_ref, larkspur_decode_form_##name##_win, Page::RipRelative, \
                  __VA_ARGS__)
#define DECODE_ROW_ABS(name, before, after, ...)                                                            \
    DECODE_EXPAND(name, larkspur_decode_form_##name##_ref, larkspur_decode_form_##name##_win, Page::Absolute, \
                  __VA_ARGS__)

// Each row runs with its pointer registers at page + POINTER_OFFSET.
const Form MAPPED_FORMS[] = {DECODE_FORMS(DECODE_ROW)};
// A RIP-relative displacement counts from the end of the instruction, including any immediate that
// follows it. The rows therefore mix forms without an immediate and with 1, 2 and 4 bytes of it: a
// decoder that ignored the immediate of rip_sti32 would be 4 bytes short.
const Form RIP_FORMS[] = {DECODE_RIP_FORMS(DECODE_ROW_RIP)};
// addr32_wraps checks that the 0x67 prefix cuts the sum to 32 bits. Of rcx only 0xfffff100 counts,
// and 0x3f000000 + 0x1008 + 0xfffff100 wraps to 0x3f000108, offset 0x108 of the window.
const Form ABSOLUTE_FORMS[] = {DECODE_ABSOLUTE_FORMS(DECODE_ROW_ABS)};

// ---- the simulated bus -------------------------------------------------------------

constexpr std::size_t MAPPED_SIZE = 2 * 4096;  // two pages, for accesses across the page boundary

// Ties an inaccessible address range to the memory that stands behind it. Byte n of the window is
// byte n of the reference.
struct Mapping {
    // Kept as an integer: the bus only does arithmetic on it and never dereferences it.
    std::uintptr_t window;
    unsigned char *reference;
    std::size_t size;
};

// One bus access, or one question about a write, as the bus saw it.
struct Recorded {
    std::uintptr_t address;
    unsigned width;
    bool write;
    // The data written, or the data read once the read has succeeded. Stays 0 for a refused read
    // and for a question, which carries no data.
    std::uint32_t value;
};

// Filled once by pages(), in Page order. The absolute mapping comes last because it may be absent.
Mapping g_mappings[3];
// The bus searches only this many entries, so when the fixed addresses are taken the third is
// never looked at.
unsigned g_mapping_count;
// Well above the four accesses a form may make, so a few surplus ones are still kept for
// inspection.
constexpr unsigned LOG_CAPACITY = 16;
// Written from the SIGSEGV handler and read by the same thread after the instruction has finished.
// The tests that use several threads or alarms leave g_recording off, so they never write here.
Recorded g_log[LOG_CAPACITY];
// Keeps counting past LOG_CAPACITY; readers must clamp it.
std::atomic<unsigned> g_log_count{0};
// On only around a single guarded run, so that other faults leave no entries in the logs.
std::atomic<bool> g_recording{false};
// Switches the tests set to make the bus refuse everything, all writes, or any access that crosses
// a 4096-byte boundary.
std::atomic<bool> g_refuse_all{false}, g_refuse_writes{false}, g_refuse_straddle{false};
std::atomic<bool> g_refuse_after_reads{false};        // writes refused when made, not when asked about
std::atomic<std::uintptr_t> g_refuse_upper_half{0};   // a write address refused when asked about
// Counts each call, questions included, whether or not recording is on.
std::atomic<std::uint64_t> g_bus_calls{0};
// The decoder's questions whether a write may be made (value == nullptr),
// and how many of them came after an access had been made.
Recorded g_probes[LOG_CAPACITY];
std::atomic<unsigned> g_probe_count{0};
// Must stay 0. A read can have side effects in a device, so a write that will be refused has to be
// known before the read is made.
std::atomic<unsigned> g_late_probes{0};

// Answers a question about a write without touching memory. g_refuse_after_reads is deliberately
// not consulted: it stands for a bus that first agrees and then refuses the write itself.
bool write_permitted(std::uintptr_t address, unsigned width)
{
    if (g_recording.load(std::memory_order_relaxed)) {
        // Any entry in the access log means the instruction has already touched the bus, which
        // makes this question too late.
        if (g_log_count.load() != 0)
            g_late_probes.fetch_add(1);
        const unsigned slot = g_probe_count.fetch_add(1);
        if (slot < LOG_CAPACITY)
            g_probes[slot] = Recorded{address, width, true, 0};
    }
    // g_refuse_upper_half is 0 when unused, and no mapping starts there, so the comparison then
    // refuses nothing that would have been granted.
    if (g_refuse_all || g_refuse_writes || address == g_refuse_upper_half)
        return false;
    // XOR of the first and last byte address, with the low 12 bits dropped, is non-zero only if
    // they lie on different pages. For 4 bytes at 0xffe the last is 0x1001, and 0xffe ^ 0x1001 =
    // 0x1fff, which leaves 1. At 0x104 the last is 0x107 and the result is 0.
    if (g_refuse_straddle && ((address ^ (address + width - 1)) >> 12) != 0)
        return false;
    // The whole access must lie inside a single window; one that runs past the end is refused.
    for (unsigned i = 0; i < g_mapping_count; ++i)
        if (address >= g_mappings[i].window && address + width <= g_mappings[i].window + g_mappings[i].size)
            return true;
    return false;
}

// The bus given to emulate_access(). False means refused. It runs inside the SIGSEGV handler,
// possibly on several threads at once, so it uses only atomics and memcpy and takes no lock.
bool test_bus(std::uintptr_t address, unsigned width, bool is_write, std::uint32_t *value, void *)
{
    g_bus_calls.fetch_add(1, std::memory_order_relaxed);
    // A null value pointer is a question, not an access. Only writes may be asked about; a
    // question about a read gets false.
    if (value == nullptr)
        return is_write && write_permitted(address, width);
    // LOG_CAPACITY doubles as "not recorded", so the read path below can test the slot alone.
    unsigned slot = LOG_CAPACITY;
    if (g_recording.load(std::memory_order_relaxed)) {
        // Logged before any refusal is decided, so a refused access still appears in the log. The
        // bus refusal test counts on finding it there.
        slot = g_log_count.fetch_add(1);
        if (slot < LOG_CAPACITY)
            g_log[slot] = Recorded{address, width, is_write, is_write ? *value : 0};
    }
    // g_refuse_after_reads takes effect only here, once the question has been granted and any read
    // has gone through.
    if (g_refuse_all || (is_write && (g_refuse_writes || g_refuse_after_reads)))
        return false;
    if (g_refuse_straddle && ((address ^ (address + width - 1)) >> 12) != 0)
        return false;
    // The bus has 32-bit data, so wider operands must arrive in pieces.
    if (width != 1 && width != 2 && width != 4)
        return false;
    for (unsigned i = 0; i < g_mapping_count; ++i) {
        const Mapping &m = g_mappings[i];
        if (address < m.window || address + width > m.window + m.size)
            continue;
        // Same offset in the reference page. The window itself stays closed, even to the bus.
        unsigned char *at = m.reference + (address - m.window);
        if (is_write) {
            std::memcpy(at, value, width);
        } else {
            *value = 0;
            // The value was zeroed first, so a read of 1 or 2 bytes arrives zero-extended: on this
            // little-endian CPU the copied bytes are the low ones.
            std::memcpy(value, at, width);
            // The log entry was made with value 0, because the data of a read is known only now.
            if (slot < LOG_CAPACITY)
                g_log[slot].value = *value;
        }
        return true;
    }
    return false;
}

// ---- the fault handler -------------------------------------------------------------

sigjmp_buf g_escape;
// Non-zero only while g_escape belongs to a live run_guarded() frame. Jumping to the buffer at any
// other time would land in a function that has already returned.
volatile sig_atomic_t g_escape_armed = 0;
// Written by the handler and read after the jump out of it, hence volatile. It changes only on a
// refusal, so Emulated after a run means nothing was refused.
volatile DecodeResult g_last_result = DecodeResult::Emulated;
// Whether the general registers in the signal context, rip and flags among them, were the same
// after the refusal as before it.
volatile bool g_last_untouched = false;

// Hands the faulting instruction to the decoder. If it was emulated, returning makes the kernel
// reload the registers from the edited context, and the program goes on from there. If not, the
// result is kept for the test and the handler jumps out, since a plain return would run the same
// instruction into the same fault.
void on_segv(int, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    // Copied before the decoder can edit the context, to prove later that a refusal left it alone.
    greg_t before[NGREG];
    std::memcpy(before, uc->uc_mcontext.gregs, sizeof before);
    const DecodeResult r =
        larkspur_sim::emulate_access(uc, reinterpret_cast<std::uintptr_t>(info->si_addr), test_bus, nullptr);
    if (r == DecodeResult::Emulated)
        return;
    g_last_result = r;
    g_last_untouched = std::memcmp(before, uc->uc_mcontext.gregs, sizeof before) == 0;
    if (g_escape_armed) {
        // Disarmed before the jump, so that the buffer is used once at most.
        g_escape_armed = 0;
        // The handler runs with all signals blocked. The jump restores the mask saved by
        // sigsetjmp(), without which the next SIGSEGV would arrive blocked and end the process.
        siglongjmp(g_escape, 1);
    }
    // Not expected by the test: crash on the instruction as it would have.
    signal(SIGSEGV, SIG_DFL);
}

// The pages, mapped once per process; the handler, installed per test.
struct Pages {
    unsigned char *window = nullptr;
    unsigned char *reference = nullptr;
    // False if either fixed address could not be had; the absolute test is then skipped.
    bool absolute = false;
};

// The first call makes the mappings, and SetUp() makes it in normal code. Later calls from threads
// and from the SIGALRM handler then only read a finished static.
const Pages &pages()
{
    static const Pages p = [] {
        Pages q;
        // No access at all, so both loads and stores through it fault.
        q.window = static_cast<unsigned char *>(
            mmap(nullptr, MAPPED_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        q.reference = static_cast<unsigned char *>(
            mmap(nullptr, MAPPED_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Must be registered first, to match Page::Mapped = 0, and the .bss page next, to match
        // Page::RipRelative = 1.
        g_mappings[g_mapping_count++] = Mapping{reinterpret_cast<std::uintptr_t>(q.window), q.reference, MAPPED_SIZE};
        g_mappings[g_mapping_count++] = Mapping{reinterpret_cast<std::uintptr_t>(larkspur_decode_rip_window),
                                                larkspur_decode_rip_reference, 4096};
        // MAP_FIXED_NOREPLACE fails if something is already mapped here, where MAP_FIXED would
        // silently replace it.
        void *w = mmap(reinterpret_cast<void *>(ABS_WINDOW), 4096, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        void *r = mmap(reinterpret_cast<void *>(ABS_REFERENCE), 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // Compared with the exact address, not with MAP_FAILED, because a kernel that does not
        // know the flag takes the address as a hint and may map somewhere else.
        q.absolute = w == reinterpret_cast<void *>(ABS_WINDOW) && r == reinterpret_cast<void *>(ABS_REFERENCE);
        if (q.absolute)
            g_mappings[g_mapping_count++] =
                Mapping{ABS_WINDOW, reinterpret_cast<unsigned char *>(ABS_REFERENCE), 4096};
        return q;
    }();
    return p;
}

// The accesses logged since the last reset, in order. At most LOG_CAPACITY are returned, since the
// counter can run past the array.
std::vector<Recorded> recorded()
{
    const unsigned n = g_log_count.load() < LOG_CAPACITY ? g_log_count.load() : LOG_CAPACITY;
    return std::vector<Recorded>(g_log, g_log + n);
}

// The questions about writes, clamped in the same way.
std::vector<Recorded> probes()
{
    const unsigned n = g_probe_count.load() < LOG_CAPACITY ? g_probe_count.load() : LOG_CAPACITY;
    return std::vector<Recorded>(g_probes, g_probes + n);
}

// Installs the test's SIGSEGV handler for one test, as the simulator does:
// SA_SIGINFO with every signal blocked while it runs.
class DecodeX86 : public ::testing::Test {
protected:
    // The handler must be in place before the .bss window is closed, so that no fault on it can go
    // unhandled.
    void SetUp() override
    {
        // Also triggers the one-time mapping, and with it fills g_mappings before the first fault
        // can ask for them.
        ASSERT_NE(pages().window, MAP_FAILED);
        ASSERT_NE(pages().reference, MAP_FAILED);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_segv;
        sa.sa_flags = SA_SIGINFO;
        // With each signal blocked, an alarm cannot interrupt an emulation halfway; it is
        // delivered once the handler has returned.
        sigfillset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGSEGV, &sa, &previous_), 0);
        // Closed only while a test runs: the rest of the process (a leak
        // checker scanning .bss, say) must be able to read it.
        ASSERT_EQ(mprotect(larkspur_decode_rip_window, 4096, PROT_NONE), 0);
        reset_bus();
    }
    // Undoes SetUp() in reverse: the window is opened again while the handler is still installed,
    // then the earlier handler returns.
    void TearDown() override
    {
        mprotect(larkspur_decode_rip_window, 4096, PROT_READ | PROT_WRITE);
        sigaction(SIGSEGV, &previous_, nullptr);
        reset_bus();
    }
    // Run before and after each test, so a switch left on by a failed assertion does not carry
    // over. g_refuse_after_reads and g_refuse_upper_half are cleared by the tests that set them,
    // straight after the run.
    static void reset_bus()
    {
        g_recording = false;
        g_log_count = 0;
        g_probe_count = 0;
        g_late_probes = 0;
        g_refuse_all = g_refuse_writes = g_refuse_straddle = false;
    }

private:
    // The action found at SetUp(), put back by TearDown().
    struct sigaction previous_;
};

// ---- instruction forms against the reference ---------------------------------------

std::uint64_t splitmix(std::uint64_t x)
{
    // The SplitMix64 generator step. It is a pure function of x, so the reference run and the
    // window run get identical inputs and a failing variant can be repeated. The unsigned overflow
    // is intended.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Inputs for one run: memory and registers either random or one byte
// repeated (equal operands, carries, borrows, signed overflow), and flags.
struct Variant {
    int memory_byte;    // -1: random
    int register_byte;  // -1: random
    // Matters only where one of the bytes is -1.
    std::uint64_t seed;
    // The flags before the instruction. They decide the result of adc, sbb and setcc, and show
    // whether a mov leaves them alone.
    std::uint64_t flags;
};

// The byte pairs (memory, register) aim at flag edges at any operand width. For add, 0x7f + 0x01 =
// 0x80 overflows into the sign, and 0xff and 0x01 produce a carry. For sub, 0x80 - 0x01 = 0x7f is
// signed overflow, 0x00 - 0x01 borrows, and 0x5a - 0x5a gives zero.
const Variant VARIANTS[] = {
    {-1, -1, 1, 0},          {-1, -1, 2, CF},         {-1, -1, 3, ALL},       {-1, -1, 4, ZF | PF},
    {-1, -1, 5, SF | OF},    {0x00, 0x00, 0, 0},      {0x5a, 0x5a, 0, CF},    {0xff, 0xff, 0, ZF},
    {0x80, 0x80, 0, CF | OF}, {0x7f, 0x01, 0, 0},     {0x80, 0x01, 0, SF},    {0x00, 0x01, 0, CF},
    {0xff, 0x01, 0, 0},      {0x01, 0xff, 0, SF | ZF}, {0x7f, 0x7f, 0, OF | SF}, {0x00, 0x80, 0, CF | ZF},
};

// The multiplication copies the byte into all eight positions: 0x5a becomes 0x5a5a5a5a5a5a5a5a.
std::uint64_t repeated(int byte) { return 0x0101010101010101ull * static_cast<std::uint8_t>(byte); }

// Builds the registers in layers, each overriding the one before: background values, then page
// pointers, then the fixed register. Only the pointers depend on the page, so the two runs of a
// variant differ in nothing else.
DecodeRegs inputs(const Form &f, const Variant &v, std::uintptr_t page)
{
    DecodeRegs r{};
    // Seeds are 64 apart and only 16 values are used, so variants do not share register values:
    // seed 1 covers 64 to 79, seed 2 starts at 128.
    for (int i = 0; i < 16; ++i)
        r.r[i] = v.register_byte < 0 ? splitmix(v.seed * 64 + i) : repeated(v.register_byte);
    // The harness never loads this slot; a fixed value keeps the struct predictable.
    r.r[RSP] = 0;
    for (int i = 0; i < 16; ++i)
        if (f.pointers & (1u << i))
            r.r[i] = page + POINTER_OFFSET;
    if (f.fixed_reg >= 0)
        r.r[f.fixed_reg] = f.fixed_value;
    // Bit 1 of EFLAGS always reads as 1. Masking with ALL keeps a variant from setting anything
    // but arithmetic flags, such as the trap or direction flag.
    r.flags = 0x2 | (v.flags & ALL);
    return r;
}

// Writes 8 bytes at a time, so size must be a multiple of 8. The mappings are 4096 and 8192 bytes.
void fill(unsigned char *page, std::size_t size, const Variant &v)
{
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t x = v.memory_byte < 0 ? splitmix(v.seed * 4096 + i) : repeated(v.memory_byte);
        std::memcpy(page + i, &x, 8);
    }
}

// Reads 1, 2 or 4 bytes zero-extended, the same form in which the bus reports a value, so the two
// compare directly.
std::uint32_t bytes_at(const unsigned char *p, unsigned width)
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, width);
    return v;
}

// Runs fn; false if a fault in it was not emulated (the handler escaped).
bool run_guarded(void (*fn)(DecodeRegs *), DecodeRegs *regs)
{
    // Reset here because the handler stores a result only when it refuses.
    g_last_result = DecodeResult::Emulated;
    // Returns 0 when it saves the state and 1 when the handler jumps back. The second argument
    // asks for the signal mask to be saved too. After a jump the harness never reached its stores,
    // so *regs still holds the inputs.
    if (sigsetjmp(g_escape, 1) != 0)
        return false;
    // Armed only once the buffer is filled, and disarmed below before this frame ends.
    g_escape_armed = 1;
    fn(regs);
    g_escape_armed = 0;
    return true;
}

// For each variant, lets the CPU run the instruction on open memory, puts the memory back, runs it
// again through the window, and then compares registers, flags, memory and the bus log. The real
// CPU is the model, so the table needs no result values.
void check_form(const Form &f)
{
    // Needs pages() to have run, which SetUp() sees to.
    const Mapping &m = g_mappings[static_cast<int>(f.page)];  // in Page order
    std::vector<unsigned char> initial(m.size), after_reference(m.size);
    for (std::size_t vi = 0; vi < sizeof VARIANTS / sizeof VARIANTS[0]; ++vi) {
        const Variant &v = VARIANTS[vi];
        SCOPED_TRACE(testing::Message() << f.name << ", variant " << vi);
        const DecodeRegs in_ref = inputs(f, v, reinterpret_cast<std::uintptr_t>(m.reference));
        const DecodeRegs in_win = inputs(f, v, m.window);

        fill(m.reference, m.size, v);
        std::memcpy(initial.data(), m.reference, m.size);
        DecodeRegs out_ref = in_ref;
        f.on_reference(&out_ref);
        // What the memory must look like after the emulated run, and the source of the expected
        // write values.
        std::memcpy(after_reference.data(), m.reference, m.size);

        // The window is backed by this same page, so the first run's effect has to be undone
        // before the second one starts.
        std::memcpy(m.reference, initial.data(), m.size);
        // The counters are cleared for each variant. A leftover access count would make the next
        // question about a write look late.
        g_log_count = 0;
        g_probe_count = 0;
        g_late_probes = 0;
        g_recording = true;
        DecodeRegs out_win = in_win;
        const bool emulated = run_guarded(f.on_window, &out_win);
        g_recording = false;
        // ASSERT returns from check_form(), so the remaining variants of this form are skipped.
        ASSERT_TRUE(emulated) << "the decoder refused it: "
                              << (g_last_result == DecodeResult::Unsupported ? "Unsupported" : "BusError");

        for (int i = 0; i < 16; ++i) {
            if (i == RSP)
                continue;
            // A register that held the page address and was not written holds the window's.
            const bool pointer_kept = in_ref.r[i] != in_win.r[i] && out_ref.r[i] == in_ref.r[i];
            // ld32_into_base shows both sides: eax, its own base, is overwritten, so the loaded
            // value is compared. In ld32, rax is only read and must still point into the window.
            EXPECT_EQ(out_win.r[i], pointer_kept ? in_win.r[i] : out_ref.r[i]) << REG_NAMES[i];
        }
        EXPECT_EQ(out_win.flags & f.flags, out_ref.flags & f.flags) << "eflags";
        // Compares the whole mapping, which also catches a stray write next to the operand.
        EXPECT_TRUE(std::memcmp(m.reference, after_reference.data(), m.size) == 0) << "memory";

        const std::vector<Recorded> log = recorded();
        std::size_t expected = 0;
        // Unused entries were zero-initialized, so the first kind of 0 ends the list.
        while (expected < 4 && f.accesses[expected].kind != 0)
            ++expected;
        ASSERT_EQ(log.size(), expected) << "number of bus accesses";
        for (std::size_t i = 0; i < expected; ++i) {
            const Access &a = f.accesses[i];
            // A read must have delivered the memory as it was before the instruction, a write the
            // memory as it is afterwards. For a read-modify-write at one address the two differ.
            const unsigned char *source = (a.kind == 'w' ? after_reference.data() : initial.data()) + a.offset;
            EXPECT_EQ(log[i].address, m.window + a.offset) << "access " << i;
            EXPECT_EQ(log[i].width, a.width) << "access " << i;
            EXPECT_EQ(log[i].write, a.kind == 'w') << "access " << i;
            EXPECT_EQ(log[i].value, bytes_at(source, a.width)) << "access " << i;
        }
        // Each write was asked about, at its address, before the first access.
        std::vector<Recorded> writes;
        for (std::size_t i = 0; i < expected; ++i)
            if (f.accesses[i].kind == 'w')
                writes.push_back({m.window + f.accesses[i].offset, f.accesses[i].width, true, 0});
        const std::vector<Recorded> asked = probes();
        // Loads, cmp and test expect no question at all; a 64-bit store expects two.
        ASSERT_EQ(asked.size(), writes.size()) << "writes asked about";
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(asked[i].address, writes[i].address) << "write " << i;
            EXPECT_EQ(asked[i].width, writes[i].width) << "write " << i;
        }
        EXPECT_EQ(g_late_probes.load(), 0u) << "a write asked about after the first access";
    }
}

class DecodeX86Forms : public DecodeX86 {};

TEST_F(DecodeX86Forms, MatchTheCpuThroughAPointer)
{
    // An ASSERT inside check_form() leaves only that call, so the loop still goes on to the next
    // form.
    for (const Form &f : MAPPED_FORMS)
        check_form(f);
}

TEST_F(DecodeX86Forms, MatchTheCpuRipRelative)
{
    for (const Form &f : RIP_FORMS)
        check_form(f);
}

TEST_F(DecodeX86Forms, MatchTheCpuAtAbsoluteAddresses)
{
    // Without both fixed pages g_mappings has no third entry, and running these forms would touch
    // addresses the test does not own.
    if (!pages().absolute)
        GTEST_SKIP() << "0x3f000000 is taken in this process";
    for (const Form &f : ABSOLUTE_FORMS)
        check_form(f);
}

// ---- refusals ----------------------------------------------------------------------

class DecodeX86Faults : public DecodeX86 {
protected:
    // Runs fn; returns what the handler reported for the first fault it did
    // not emulate (Emulated if there was none).
    DecodeResult run_until_refused(void (*fn)(DecodeRegs *), DecodeRegs &regs)
    {
        // Starts as false, so a run in which nothing was refused cannot pass for a refusal that
        // left the context alone.
        g_last_untouched = false;
        g_log_count = 0;
        g_probe_count = 0;
        g_recording = true;
        // The return value is not needed: g_last_result already says whether and why a fault was
        // refused.
        run_guarded(fn, &regs);
        g_escape_armed = 0;
        g_recording = false;
        return g_last_result;
    }
    // rax, rsi and rdi at base, rcx = 4 (a string count), the rest arbitrary.
    static DecodeRegs pointing_at(std::uintptr_t base)
    {
        DecodeRegs r{};
        // Seeds 0 to 15, so each call gives the same values and a test can work out what a
        // register held.
        for (int i = 0; i < 16; ++i)
            r.r[i] = splitmix(i);
        r.r[RSP] = 0;
        r.r[RAX] = r.r[RSI] = r.r[RDI] = base;
        r.r[RCX] = 4;
        // Just the reserved bit, so the direction flag is clear and string instructions would
        // count upwards.
        r.flags = 0x2;
        return r;
    }
};

TEST_F(DecodeX86Faults, InstructionsTheModelsCannotServeAreRefusedUntouched)
{
    struct Refused {
        const char *name;
        void (*fn)(DecodeRegs *);
    };
    // What unites them is more than a plain load, store or read-modify-write of general registers:
    // SSE registers, string and repeat forms, atomics, a memory push and a memory divide.
    const Refused cases[] = {
        {"movdqu load", larkspur_decode_refused_movdqu}, {"movaps store", larkspur_decode_refused_movaps},
        {"rep stosb", larkspur_decode_refused_rep_stosb}, {"lodsb", larkspur_decode_refused_lodsb},
        {"lock or", larkspur_decode_refused_lock_or},     {"cmpxchg", larkspur_decode_refused_cmpxchg},
        {"push from memory", larkspur_decode_refused_push}, {"div by memory", larkspur_decode_refused_div},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        // Offset 0x100 is a multiple of 16, so movaps faults on the closed page and not on its own
        // alignment check.
        DecodeRegs regs = pointing_at(reinterpret_cast<std::uintptr_t>(pages().window) + 0x100);
        EXPECT_EQ(run_until_refused(c.fn, regs), DecodeResult::Unsupported);
        EXPECT_TRUE(g_last_untouched);
        // Refused at decoding, before the bus was used at all.
        EXPECT_EQ(recorded().size(), 0u);
    }
}

TEST_F(DecodeX86Faults, BusRefusalIsABusErrorWithTheContextUntouched)
{
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(pages().window);
    // A known pattern, so that the value read by the or below can be checked.
    std::memset(pages().reference, 0x11, 0x200);

    DecodeRegs regs = pointing_at(window + 0x100);
    g_refuse_all = true;
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_load, regs), DecodeResult::BusError);
    EXPECT_TRUE(g_last_untouched);
    std::vector<Recorded> log = recorded();
    // The refused load is itself logged. A load is not asked about first, so it reaches the bus
    // once and fails there.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].address, window + 0x108);
    EXPECT_FALSE(log[0].write);
    g_refuse_all = false;

    // The write is refused: the read-modify-write is refused before its
    // read (a read with a side effect must not happen), and no register or
    // flag shows a half-done instruction.
    regs = pointing_at(window + 0x100);
    g_refuse_writes = true;
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_or, regs), DecodeResult::BusError);
    EXPECT_TRUE(g_last_untouched);
    // No access, although the instruction reads before it writes: the refused question came first.
    EXPECT_EQ(recorded().size(), 0u);
    std::vector<Recorded> asked = probes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].address, window + 0x104);
    EXPECT_EQ(asked[0].width, 4u);
    g_refuse_writes = false;

    // The write may be made, the bus refuses it when it comes (a model's
    // refusal): the read went through, the context shows nothing of it.
    regs = pointing_at(window + 0x100);
    g_refuse_after_reads = true;
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_or, regs), DecodeResult::BusError);
    g_refuse_after_reads = false;
    EXPECT_TRUE(g_last_untouched);
    log = recorded();
    // The read, then the write that was refused.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, window + 0x104);
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[0].value, 0x11111111u);
    EXPECT_EQ(log[1].address, window + 0x104);
    EXPECT_TRUE(log[1].write);
    // The harness was left before it stored anything, so regs still holds the input rdi, window +
    // 0x100. The or uses its low 32 bits.
    EXPECT_EQ(log[1].value, 0x11111111u | static_cast<std::uint32_t>(regs.r[RDI]));
}

TEST_F(DecodeX86Faults, EveryWriteIsAskedAboutBeforeTheFirstAccess)
{
    // An 8-byte read-modify-write is four bus accesses; both halves of its
    // write are asked about before the first read, and a refusal of the
    // upper half leaves all four undone.
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(pages().window);
    DecodeRegs regs = pointing_at(window + 0x100);
    // 16(%rax) with rax at 0x100 puts the low half at 0x110 and the high half at 0x114.
    g_refuse_upper_half = window + 0x114;
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_or64, regs), DecodeResult::BusError);
    g_refuse_upper_half = 0;
    EXPECT_TRUE(g_last_untouched);
    EXPECT_EQ(recorded().size(), 0u);
    const std::vector<Recorded> asked = probes();
    // The low half was granted and the high half refused, so both questions were needed to find
    // out.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].address, window + 0x110);
    EXPECT_EQ(asked[1].address, window + 0x114);
}

TEST_F(DecodeX86Faults, AnAccessAcrossAPageBoundaryGoesToTheBusAsItIs)
{
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(pages().window);
    const unsigned char bytes[4] = {0xa1, 0xa2, 0xb1, 0xb2};
    // Two bytes end the first page of the reference and two start the second, which is why
    // MAPPED_SIZE is two pages.
    std::memcpy(pages().reference + 0xffe, bytes, 4);

    // The base is the page start here, because the displacement 0xffe is already in the
    // instruction.
    DecodeRegs regs = pointing_at(window);
    g_refuse_straddle = true;
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_straddle_store, regs), DecodeResult::BusError);
    EXPECT_TRUE(g_last_untouched);
    // The store was refused when asked about, as one 4-byte write and not as two parts.
    EXPECT_EQ(recorded().size(), 0u);
    std::vector<Recorded> asked = probes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].address, window + 0xffe);
    EXPECT_EQ(asked[0].width, 4u);
    g_refuse_straddle = false;

    regs = pointing_at(window);
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_straddle_load, regs), DecodeResult::Emulated);
    // Little-endian: a1 at the lowest address becomes the lowest byte. The upper half of rdx is
    // zero, as after any 32-bit load.
    EXPECT_EQ(regs.r[RDX], 0xb2b1a2a1u);
    std::vector<Recorded> log = recorded();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].address, window + 0xffe);
    EXPECT_EQ(log[0].width, 4u);

    // Asked about as it is, the store goes to the bus as it is.
    regs = pointing_at(window);
    EXPECT_EQ(run_until_refused(larkspur_decode_bus_straddle_store, regs), DecodeResult::Emulated);
    log = recorded();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].address, window + 0xffe);
    EXPECT_EQ(log[0].width, 4u);
    EXPECT_TRUE(log[0].write);
    // ecx holds the 4 that pointing_at() put there.
    EXPECT_EQ(log[0].value, 4u);
}

// ---- decoding from a prepared context (no fault needed) ----------------------------

ucontext_t context_at(const unsigned char *pc)
{
    ucontext_t uc;
    std::memset(&uc, 0, sizeof uc);
    // Distinct values in each register, so a wrong or stray change shows up when contexts are
    // compared.
    for (int i = 0; i < NGREG; ++i)
        uc.uc_mcontext.gregs[i] = static_cast<greg_t>(splitmix(100 + i));
    // The base register of these encodings. Addresses in the expected texts follow from it: a
    // displacement of 4 gives 0x1004.
    uc.uc_mcontext.gregs[REG_RAX] = 0x1000;
    // Points at plain data bytes. They are only decoded, never executed, so the array need not be
    // executable.
    uc.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(pc);
    // The x86 vector number of a page fault.
    uc.uc_mcontext.gregs[REG_TRAPNO] = 14;
    uc.uc_mcontext.gregs[REG_ERR] = 0x5;  // user-mode read of a present page
    return uc;
}

// No SIGSEGV handler of this fixture is installed here, so a decoder that really touched address
// 0x1000 would end the test program.
TEST(DecodeX86Encodings, OutsideTheLoadStoreFormsNothingIsTouched)
{
    struct Encoding {
        const char *name;
        // Shorter encodings are padded with zeros, so there are readable bytes after the
        // instruction. The last case needs all 16: 13 prefixes and 3 more bytes exceed the 15-byte
        // limit of x86.
        unsigned char bytes[16];
    };
    static const Encoding cases[] = {
        {"mov %fs:(%rax),%eax", {0x64, 0x8b, 0x00}},
        {"mov %ecx,%gs:(%rax)", {0x65, 0x89, 0x08}},
        {"lock or %edi,(%rax)", {0xf0, 0x09, 0x38}},
        {"xacquire/rep mov", {0xf3, 0x89, 0x08}},
        {"rep stosb", {0xf3, 0xaa}},
        {"movsb", {0xa4}},
        {"lodsl", {0xad}},
        {"movups (%rax),%xmm0", {0x0f, 0x10, 0x00}},
        {"movdqa (%rax),%xmm0", {0x66, 0x0f, 0x6f, 0x00}},
        {"movdqu (%rax),%xmm0", {0xf3, 0x0f, 0x6f, 0x00}},
        {"vmovdqu (%rax),%xmm0 (VEX2)", {0xc5, 0xfa, 0x6f, 0x00}},
        {"vmovdqu (%rax),%xmm0 (VEX3)", {0xc4, 0xe1, 0x7a, 0x6f, 0x00}},
        {"vmovdqu32 (%rax),%zmm0 (EVEX)", {0x62, 0xf1, 0x7e, 0x48, 0x6f, 0x00}},
        {"cmpxchg %ecx,(%rax)", {0x0f, 0xb1, 0x08}},
        {"xadd %ecx,(%rax)", {0x0f, 0xc1, 0x08}},
        {"bt %ecx,(%rax)", {0x0f, 0xa3, 0x08}},
        {"push (%rax)", {0xff, 0x30}},
        {"call *(%rax)", {0xff, 0x10}},
        {"pop (%rax)", {0x8f, 0x00}},
        {"div (%rax)", {0xf7, 0x30}},
        {"test alias f7 /1", {0xf7, 0x08, 1, 0, 0, 0}},
        {"rol (%rax)", {0xd1, 0x00}},
        {"mov $imm, (%rax) with /1", {0xc7, 0x08, 1, 0, 0, 0}},
        {"mov %eax,%eax (no memory)", {0x8b, 0xc0}},
        {"lea 4(%rax),%eax", {0x8d, 0x40, 0x04}},
        {"too long", {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x8b, 0x40, 0x04}},
    };
    for (const Encoding &e : cases) {
        SCOPED_TRACE(e.name);
        ucontext_t uc = context_at(e.bytes);
        const ucontext_t before = uc;
        // Questions about writes are counted too, so 0 means the bus was not even asked.
        g_bus_calls = 0;
        EXPECT_EQ(larkspur_sim::emulate_access(&uc, 0x1000, test_bus, nullptr), DecodeResult::Unsupported);
        EXPECT_EQ(std::memcmp(&uc, &before, sizeof uc), 0);
        EXPECT_EQ(g_bus_calls.load(), 0u);
    }
}

TEST(DecodeX86Encodings, NeverReadsCodeOnTheFaultingPage)
{
    auto *two = static_cast<unsigned char *>(
        mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    // Any read of the second page would now be a real fault with nothing to catch it, which is
    // what gives this test its force.
    ASSERT_EQ(mprotect(two + 4096, 4096, PROT_NONE), 0);
    const std::uintptr_t closed = reinterpret_cast<std::uintptr_t>(two + 4096);

    // mov disp32(%rax),%eax whose displacement would lie on the closed page.
    two[4094] = 0x8b;
    // ModRM 0x80 is mod 2, reg 0, rm 0: a base of rax with a 32-bit displacement. The two bytes
    // given end at offset 4095, so the displacement would occupy 4096 to 4099.
    two[4095] = 0x80;
    ucontext_t uc = context_at(two + 4094);
    EXPECT_EQ(larkspur_sim::emulate_access(&uc, closed, test_bus, nullptr), DecodeResult::Unsupported);

    // A jump into a window: pc is the faulting address.
    uc = context_at(two + 4096);
    EXPECT_EQ(larkspur_sim::emulate_access(&uc, closed, test_bus, nullptr), DecodeResult::Unsupported);
    char text[96];
    // 0x10 marks the instruction fetch, added to the 0x5 that context_at() sets.
    uc.uc_mcontext.gregs[REG_ERR] = 0x15;  // instruction fetch
    larkspur_sim::describe_instruction(&uc, text, sizeof text);
    EXPECT_EQ(std::string(text), "instruction fetch from inaccessible pc 0x" +
                                     [&] { char h[32]; std::snprintf(h, sizeof h, "%lx", static_cast<unsigned long>(closed)); return std::string(h); }());
    munmap(two, 2 * 4096);
}

TEST(DecodeX86Describe, NamesTheInstructionItsAccessAndItsBytes)
{
    struct Description {
        // A decoded instruction is printed only up to its own length, so the zero padding does not
        // appear. An unsupported one has no known length and is shown with all 8 bytes, which the
        // last case therefore fills.
        unsigned char bytes[8];
        const char *expected;  // %s: pc
    };
    static const Description cases[] = {
        {{0x09, 0x78, 0x04}, "or (32-bit read-modify-write at 0x1004) at pc 0x%s: 09 78 04"},
        {{0x8b, 0x48, 0x08}, "mov (32-bit read at 0x1008) at pc 0x%s: 8b 48 08"},
        {{0x66, 0xc7, 0x40, 0x06, 0x34, 0x12}, "mov (16-bit write at 0x1006) at pc 0x%s: 66 c7 40 06 34 12"},
        {{0x48, 0x0f, 0xbe, 0x08}, "movsx (8-bit read at 0x1000) at pc 0x%s: 48 0f be 08"},
        {{0x83, 0x78, 0x0c, 0x05}, "cmp (32-bit read at 0x100c) at pc 0x%s: 83 78 0c 05"},
        {{0x0f, 0x94, 0x00}, "sete (8-bit write at 0x1000) at pc 0x%s: 0f 94 00"},
        {{0x66, 0x0f, 0x6f, 0x00, 0x90, 0x90, 0x90, 0x90},
         "unsupported instruction at pc 0x%s: 66 0f 6f 00 90 90 90 90"},
    };
    for (const Description &d : cases) {
        ucontext_t uc = context_at(d.bytes);
        char pc[32], expected[160], text[160];
        // The bytes sit in a static array whose address is known only at run time, so the expected
        // text is completed here.
        std::snprintf(pc, sizeof pc, "%lx", reinterpret_cast<unsigned long>(d.bytes));
        std::snprintf(expected, sizeof expected, d.expected, pc);
        larkspur_sim::describe_instruction(&uc, text, sizeof text);
        EXPECT_STREQ(text, expected);
        // A short buffer holds the start of the text, terminated.
        larkspur_sim::describe_instruction(&uc, text, 6);
        // A size of 6 leaves room for 5 characters and the terminator: the first case gives "or
        // (3".
        EXPECT_EQ(std::string(text), std::string(expected, 5));
    }
}

// ---- concurrency ---------------------------------------------------------------------

class DecodeX86Concurrency : public DecodeX86 {};

// One thread's round of accesses on its own slot: store, load, a folded
// read-modify-write and a compare whose flags are used. Returns false on
// the first wrong value.
bool exercise_slot(unsigned char *slot, std::uint32_t value)
{
    // Volatile makes the compiler issue each load and store, so the values really travel through
    // the window instead of being remembered. The slot holds a word at 0, a half-word at 4 and a
    // counter at 8.
    auto *word = reinterpret_cast<volatile std::uint32_t *>(slot);
    auto *half = reinterpret_cast<volatile std::uint16_t *>(slot + 4);
    *word = value;
    *half = static_cast<std::uint16_t>(value);
    if (*word != value || *half != static_cast<std::uint16_t>(value))
        return false;
    // A single instruction that both reads and writes. It has no lock prefix, so a slot must
    // belong to one thread or one signal handler only. The counter at 8 goes up once per call that
    // gets this far.
    asm volatile("addl $1, 8(%0)" : : "r"(slot) : "cc", "memory");
    unsigned char equal;
    // sete reads the zero flag left by the cmpl, so a wrong flag in the emulated context gives 0
    // even if the data was right. The output may share a register with an input, because it is
    // written only after both inputs have been used.
    asm volatile("cmpl %1, (%2)\n\tsete %0" : "=q"(equal) : "r"(value), "r"(slot) : "cc", "memory");
    return equal == 1;
}

TEST_F(DecodeX86Concurrency, ManyThreadsAtOnce)
{
    // The values are tagged as (t << 24) | i. ROUNDS stays below 2^24, so no two threads ever
    // write the same value, and a mix-up between them shows.
    constexpr unsigned THREADS = 8, ROUNDS = 10000;
    std::memset(pages().reference, 0, MAPPED_SIZE);
    std::atomic<unsigned> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &wrong] {
            // Slots are 64 bytes apart and cover 0x200 to 0x3ff, all in the first page. The
            // threads thus fault on the same page at the same time without sharing data.
            unsigned char *slot = pages().window + 0x200 + 64 * t;
            for (unsigned i = 0; i < ROUNDS; ++i)
                if (!exercise_slot(slot, (t << 24) | i))
                    wrong.fetch_add(1);
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0u);
    for (unsigned t = 0; t < THREADS; ++t) {
        std::uint32_t count;
        std::memcpy(&count, pages().reference + 0x200 + 64 * t + 8, 4);
        // Exact only if each addl was emulated once: a lost one would make it smaller, a repeated
        // one larger.
        EXPECT_EQ(count, ROUNDS) << "thread " << t;
    }
}

std::atomic<unsigned> g_alarms{0};
std::atomic<unsigned> g_alarm_wrong{0};

// Makes window accesses of its own, so SIGSEGV arrives while SIGALRM is being handled.
void on_alarm(int)
{
    // Counts from 1, so each alarm writes a value different from the last.
    const unsigned n = g_alarms.fetch_add(1) + 1;
    // A slot apart from the main loop's at 0x400. The alarm can strike between any two steps of
    // that loop and must not change what it is about to check.
    if (!exercise_slot(pages().window + 0x600, n))
        g_alarm_wrong.fetch_add(1);
}

TEST_F(DecodeX86Concurrency, InsideASigalrmHandlerOnTopOfWindowAccesses)
{
    constexpr unsigned ALARMS = 200;
    std::memset(pages().reference, 0, MAPPED_SIZE);
    g_alarms = 0;
    g_alarm_wrong = 0;
    struct sigaction sa, previous;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);  // SIGSEGV must stay deliverable inside the handler
    ASSERT_EQ(sigaction(SIGALRM, &sa, &previous), 0);
    // First the interval, then the initial delay, both 100 microseconds.
    const itimerval every_100us{{0, 100}, {0, 100}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_100us, nullptr), 0);

    unsigned wrong = 0, rounds = 0;
    // The bound only keeps a broken timer from hanging the test.
    while (g_alarms.load() < ALARMS && rounds < 2000000) {
        // The interrupted side: its registers, flags and values must survive any alarm that lands
        // between its faults.
        if (!exercise_slot(pages().window + 0x400, rounds))
            ++wrong;
        ++rounds;
    }

    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    // Blocked before the count is read, so that no late alarm can raise the counter in memory
    // after the number it is compared with was taken.
    sigprocmask(SIG_BLOCK, &alrm, nullptr);
    const unsigned alarms = g_alarms.load();
    signal(SIGALRM, SIG_IGN);  // drops one still pending
    sigaction(SIGALRM, &previous, nullptr);
    sigprocmask(SIG_UNBLOCK, &alrm, nullptr);

    // The loop stops once it sees 200, but more alarms may arrive before the signal is blocked, so
    // this is a lower bound.
    EXPECT_GE(alarms, ALARMS);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(g_alarm_wrong.load(), 0u);
    std::uint32_t main_count, alarm_count;
    std::memcpy(&main_count, pages().reference + 0x400 + 8, 4);
    std::memcpy(&alarm_count, pages().reference + 0x600 + 8, 4);
    // exercise_slot() adds 1 on each call unless an earlier check in it fails, so with no wrong
    // rounds the counter equals the number of calls.
    EXPECT_EQ(main_count, rounds);
    // Compared with the number of alarms that actually ran, not with ALARMS.
    EXPECT_EQ(alarm_count, alarms);
}

}  // namespace

#endif  // __x86_64__
