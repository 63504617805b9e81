// Decode-and-emulate on 32-bit ARM: each load/store form runs once on plain
// memory and once on a PROT_NONE window served by a bus over a backing page;
// registers, memory and the bus's view of the access must agree.
#if defined(__arm__)

#include "decode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <vector>

namespace {

using larkspur_sim::DecodeResult;

// The size of each window, backing page and mapping here, passed as it is to mmap, mprotect and
// munmap, so it has to equal the system's page size.
constexpr std::uint32_t PAGE = 4096;
// R and W fill the `write` column of the case table, so a row reads as offset, width, direction.
constexpr bool R = false;
constexpr bool W = true;

// One transfer that the bus really carried out. Refused calls and 'p' questions add no entry, and
// a doubleword instruction adds two, one per word.
struct Access {
    std::uint32_t offset;  // from the window's start
    std::uint8_t width;
    bool write;
    std::uint32_t value;
};

// What the bus was asked, in order: 'r' read, 'w' write, 'p' whether a
// write may be made (value == nullptr).
struct Event {
    // A null value pointer decides for 'p' before the direction is looked at.
    char kind;
    std::uint32_t offset;
};

// A PROT_NONE window whose accesses the bus serves from `backing`.
struct Window {
    // The address the tested instructions use; it stays PROT_NONE, so touching it raises SIGSEGV.
    std::uint8_t *window;
    // A separate readable and writable mapping, which lets the bus move data inside the signal
    // handler without faulting again.
    std::uint8_t *backing;
    // Refuses reads, writes and 'p' questions alike.
    bool refuse;
    std::uint32_t refuse_writes_from;  // writes at this offset and above are refused (PAGE: none)
    // Counts past the four entries kept in `log`; the thread test relies on that, as it makes
    // thousands of accesses per window.
    std::atomic<unsigned> accesses;
    Access log[4];
    // Counts refused calls too, unlike `accesses`. Entries past the eighth are counted but not
    // stored.
    std::atomic<unsigned> event_count;
    Event events[8];
};

// add_window takes the next slot without comparing against this limit, so a test may hold at most
// eight windows at a time. The thread test holds the most, six.
constexpr unsigned MAX_WINDOWS = 8;
Window g_windows[MAX_WINDOWS];
// How many slots of g_windows the handler may look at. A slot counts as registered once this has
// been raised past it.
std::atomic<unsigned> g_window_count{0};
struct sigaction g_previous_segv;

// Set while a test expects the decoder to give up: the handler jumps back.
sigjmp_buf g_recover;
// Set only after sigsetjmp has filled g_recover, since the handler jumps through that buffer as
// soon as it sees this flag.
volatile sig_atomic_t g_recover_armed = 0;
// Written in the handler and read after the jump, hence volatile. failure_of presets it to
// Emulated, so that value afterwards means the access went through.
volatile DecodeResult g_failure;
volatile bool g_context_kept;  // registers, PC and CPSR as they were
char g_description[128];

// Answers three kinds of call: a null `value` asks whether a write would be accepted, otherwise
// data moves between `value` and the backing page in the direction of is_write. The call is
// recorded as an event before any refusal, so a refused call shows in `events` but not in
// `accesses`.
bool window_bus(std::uintptr_t address, unsigned width, bool is_write, std::uint32_t *value, void *cookie)
{
    Window *w = static_cast<Window *>(cookie);
    std::uint32_t offset = address - reinterpret_cast<std::uintptr_t>(w->window);
    unsigned e = w->event_count.fetch_add(1);
    if (e < 8) w->events[e] = {value == nullptr ? 'p' : is_write ? 'w' : 'r', offset};
    // The whole access must fit: four bytes at offset 0xffe would end at 0x1002 and are refused.
    if (w->refuse || offset + width > PAGE) return false;
    // With a limit of 0xffc, a word at 0xff8 is accepted and one at 0xffc is refused. 'p'
    // questions come with is_write set and get the same answer as the write itself would.
    if (is_write && offset >= w->refuse_writes_from) return false;
    // A question ends here, before the backing page or the access count can change.
    if (value == nullptr) return is_write;
    if (is_write) {
        std::memcpy(w->backing + offset, value, width);
    } else {
        *value = 0;
        // The word was cleared first and the bytes land at its low end, so a narrow load arrives
        // zero-extended. Sign extension for LDRSB and LDRSH is therefore not the bus's work.
        std::memcpy(value, w->backing + offset, width);
    }
    unsigned n = w->accesses.fetch_add(1);
    if (n < 4) w->log[n] = {offset, static_cast<std::uint8_t>(width), is_write, *value};
    return true;
}

// arm_r0 .. arm_r10, arm_fp, arm_ip, arm_sp, arm_lr, arm_pc, arm_cpsr
static_assert(offsetof(mcontext_t, arm_cpsr) == offsetof(mcontext_t, arm_r0) + 16 * sizeof(unsigned long),
              "registers are contiguous in the context");

// Compares 17 consecutive words, r0 to r10, fp, ip, sp, lr, pc and cpsr; the assertion above
// guarantees that layout. Floating-point registers are not covered.
bool registers_equal(const mcontext_t &a, const mcontext_t &b)
{
    return std::memcmp(&a.arm_r0, &b.arm_r0, 17 * sizeof a.arm_r0) == 0;
}

// Finds the window that holds the fault address and has the instruction emulated against it. On
// success it simply returns and the interrupted code goes on from the updated context; on failure
// it leaves the result, the context check and the description in globals and jumps back to
// failure_of.
void on_segv(int, siginfo_t *info, void *raw)
{
    ucontext_t *uc = static_cast<ucontext_t *>(raw);
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    unsigned count = g_window_count.load();
    for (unsigned i = 0; i < count; ++i) {
        Window &w = g_windows[i];
        // One unsigned comparison checks both ends: an address 4 below the window wraps to
        // 0xfffffffc, which is also at least PAGE.
        if (address - reinterpret_cast<std::uintptr_t>(w.window) >= PAGE) continue;
        // Copied before the call, because emulate_access works on the live context and a failed
        // attempt must be shown to have left it unchanged.
        mcontext_t before = uc->uc_mcontext;
        DecodeResult r = larkspur_sim::emulate_access(uc, address, window_bus, &w);
        if (r == DecodeResult::Emulated) return;
        g_failure = r;
        g_context_kept = registers_equal(before, uc->uc_mcontext);
        // Has to come before the jump, which abandons this frame and the context with it.
        larkspur_sim::describe_instruction(uc, g_description, sizeof g_description);
        if (g_recover_armed) siglongjmp(g_recover, 1);
        break;
    }
    // Not ours, or a failure no test expects: fault again under the previous handler.
    sigaction(SIGSEGV, &g_previous_segv, nullptr);
}

// Routes SIGSEGV through on_segv for the length of one test and supplies the helpers that register
// windows and catch expected failures. The windows live in globals because a signal handler has no
// access to the fixture.
class DecodeArm : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction sa {};
        sa.sa_sigaction = on_segv;
        // SA_ONSTACK matters for the case that points SP into the window: the kernel could not
        // push a signal frame there. Threads that set no alternate stack still get the handler on
        // their normal one.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // With all signals blocked, SIGALRM cannot interrupt an emulation halfway, so on_alarm's
        // own accesses run before or after it, not inside it.
        sigfillset(&sa.sa_mask);
        ASSERT_EQ(0, sigaction(SIGSEGV, &sa, &g_previous_segv));
    }

    void TearDown() override
    {
        sigaction(SIGSEGV, &g_previous_segv, nullptr);
        // Cleans up after a test that stopped at a failed ASSERT or left its windows registered.
        // If the test already removed them, the count is zero and nothing is unmapped twice.
        remove_windows();
    }

    static void remove_windows()
    {
        // Taking the count down first hides the slots from the handler before their pages go away.
        unsigned count = g_window_count.exchange(0);
        for (unsigned i = 0; i < count; ++i) {
            munmap(g_windows[i].window, PAGE);
            munmap(g_windows[i].backing, PAGE);
        }
    }

    // Registers a window; `at` is an already reserved page, else one is mapped.
    static Window &add_window(void *at = nullptr)
    {
        // The slot is read here and claimed only at the end, so two threads must not register
        // windows at the same time. The thread test registers all of its windows before it starts
        // a worker.
        Window &w = g_windows[g_window_count.load()];
        // The page belongs to the slot in both cases, and remove_windows unmaps it. Callers that
        // pass the second page of a larger mapping therefore unmap only the first page themselves.
        if (at == nullptr) at = mmap(nullptr, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        else mprotect(at, PAGE, PROT_NONE);
        w.window = static_cast<std::uint8_t *>(at);
        w.backing = static_cast<std::uint8_t *>(
            mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Slots are reused from test to test, so refusals and counters from the previous user have
        // to be cleared.
        w.refuse = false;
        w.refuse_writes_from = PAGE;
        w.accesses = 0;
        w.event_count = 0;
        // Raised last, so the handler does not find a slot whose pointers are still being filled
        // in.
        g_window_count.fetch_add(1);
        return w;
    }

    // Runs an access that is expected to fail and returns why it did. The handler cuts the access
    // short with siglongjmp, so the rest of `access` does not run and no destructors in it would
    // either.
    template <class F>
    static DecodeResult failure_of(F access)
    {
        g_failure = DecodeResult::Emulated;
        g_context_kept = false;
        g_description[0] = '\0';
        // The second argument saves the signal mask. The jump leaves a handler that runs with all
        // signals blocked; unless the mask came back, the next SIGSEGV would arrive blocked and
        // end the process.
        if (sigsetjmp(g_recover, 1) == 0) {
            g_recover_armed = 1;
            access();
        }
        // Reached both after a jump and after an access that went through, so a later unexpected
        // fault goes to the previous handler instead of a stale jump buffer.
        g_recover_armed = 0;
        return g_failure;
    }
};

// -- the table of instruction forms -----------------------------------------

// Operands: %0 value (loaded or stored), %1 base, %2 index or condition, %3 second value.
// The text is in unified syntax whatever the file's instruction set (-marm assumes divided).
struct Io {
    // Carries the four register values in and whatever the instruction left in them out again, so
    // a wrong write-back or a disturbed register shows up as a difference.
    std::uint32_t v, b, x, a;
};

// Builds a function that pins the four values to named registers, runs the text and stores the
// registers back. All four are in-out operands, since a form may change any of them. r4 is listed
// as clobbered because the SP-relative case parks the stack pointer there, and "cc" because
// several cases compare first.
#define DECODE_CASE_BODY(name, rv, rb, rx, ra, text)                                     \
    void name(Io &io) {                                                                  \
        register std::uint32_t v asm(rv) = io.v;                                         \
        register std::uint32_t b asm(rb) = io.b;                                         \
        register std::uint32_t x asm(rx) = io.x;                                         \
        register std::uint32_t a asm(ra) = io.a;                                         \
        asm volatile(".syntax unified\n" text                                            \
                     : "+r"(v), "+r"(b), "+r"(x), "+r"(a)                                \
                     :                                                                   \
                     : "r4", "cc", "memory");                                            \
        io = {v, b, x, a};                                                               \
    }
// Registers: value, base, index, second value (LOW, HIGH, HIGH2 or four names).
#define THUMB_CASE(name, ...) __attribute__((target("thumb"))) DECODE_CASE_BODY(name, __VA_ARGS__)
// The target attribute picks the instruction set per function, so both states are tested in one
// build. ARM-state LDRD and STRD need an even register and the one after it, which is why those
// cases name r2 and r3 themselves.
#define ARM_CASE(name, ...) __attribute__((target("arm"))) DECODE_CASE_BODY(name, __VA_ARGS__)
// The 16-bit Thumb forms have three-bit register fields and reach only r0 to r7.
#define LOW "r0", "r1", "r2", "r3"
// Registers above r7 need four-bit fields, so a decoder that dropped the top bit would pick the
// wrong register.
#define HIGH "r8", "r9", "r10", "r12"
// Another arrangement of high registers, with the base in r12 and the index in r9.
#define HIGH2 "r10", "r12", "r9", "r8"

// Thumb, 16-bit
THUMB_CASE(t16_str_imm, LOW, "str.n %0, [%1, #4]")
THUMB_CASE(t16_strh_imm, LOW, "strh.n %0, [%1, #6]")
THUMB_CASE(t16_strb_imm, LOW, "strb.n %0, [%1, #31]")
THUMB_CASE(t16_ldr_imm, LOW, "ldr.n %0, [%1, #124]")
THUMB_CASE(t16_ldrh_imm, LOW, "ldrh.n %0, [%1, #62]")
THUMB_CASE(t16_ldrb_imm, LOW, "ldrb.n %0, [%1, #5]")
THUMB_CASE(t16_str_reg, LOW, "str.n %0, [%1, %2]")
THUMB_CASE(t16_strh_reg, LOW, "strh.n %0, [%1, %2]")
THUMB_CASE(t16_strb_reg, LOW, "strb.n %0, [%1, %2]")
THUMB_CASE(t16_ldr_reg, LOW, "ldr.n %0, [%1, %2]")
THUMB_CASE(t16_ldrh_reg, LOW, "ldrh.n %0, [%1, %2]")
THUMB_CASE(t16_ldrb_reg, LOW, "ldrb.n %0, [%1, %2]")
THUMB_CASE(t16_ldrsb_reg, LOW, "ldrsb.n %0, [%1, %2]")
THUMB_CASE(t16_ldrsh_reg, LOW, "ldrsh.n %0, [%1, %2]")
THUMB_CASE(t16_sp_relative, LOW,
           "mov r4, sp\n mov sp, %1\n ldr.n %0, [sp, #8]\n str.n %0, [sp, #1020]\n mov sp, r4")
// Thumb, 32-bit: imm12, imm8 with P/U/W, register with LSL
THUMB_CASE(t32_ldr_imm12, HIGH, "ldr.w %0, [%1, #2044]")
THUMB_CASE(t32_str_imm12, HIGH, "str.w %0, [%1, #8]")
THUMB_CASE(t32_ldrb_imm12, HIGH, "ldrb.w %0, [%1, #3000]")
THUMB_CASE(t32_strb_imm12, HIGH, "strb.w %0, [%1, #4095]")
THUMB_CASE(t32_ldrh_imm12, HIGH, "ldrh.w %0, [%1, #258]")
THUMB_CASE(t32_strh_imm12, HIGH, "strh.w %0, [%1, #10]")
THUMB_CASE(t32_ldrsb_imm12, HIGH, "ldrsb.w %0, [%1, #1]")
THUMB_CASE(t32_ldrsh_imm12, HIGH, "ldrsh.w %0, [%1, #10]")
THUMB_CASE(t32_ldr_neg, HIGH, "ldr %0, [%1, #-4]")
THUMB_CASE(t32_strh_neg, HIGH, "strh %0, [%1, #-2]")
THUMB_CASE(t32_ldrsb_neg, HIGH, "ldrsb %0, [%1, #-255]")
THUMB_CASE(t32_ldr_pre, HIGH, "ldr %0, [%1, #4]!")
THUMB_CASE(t32_strb_pre, HIGH, "strb %0, [%1, #-1]!")
THUMB_CASE(t32_ldrsh_pre, HIGH, "ldrsh %0, [%1, #2]!")
THUMB_CASE(t32_ldrh_pre, LOW, "ldrh %0, [%1, #-6]!")
THUMB_CASE(t32_ldr_post, HIGH, "ldr %0, [%1], #4")
THUMB_CASE(t32_strh_post, HIGH, "strh %0, [%1], #-2")
THUMB_CASE(t32_ldrsb_post, LOW, "ldrsb %0, [%1], #1")
THUMB_CASE(t32_str_post, HIGH, "str %0, [%1], #255")
THUMB_CASE(t32_ldr_reg, HIGH2, "ldr.w %0, [%1, %2, lsl #2]")
THUMB_CASE(t32_str_reg, HIGH2, "str.w %0, [%1, %2, lsl #3]")
THUMB_CASE(t32_strh_reg, HIGH2, "strh.w %0, [%1, %2, lsl #1]")
THUMB_CASE(t32_strb_reg, HIGH2, "strb.w %0, [%1, %2]")
THUMB_CASE(t32_ldrb_reg, HIGH2, "ldrb.w %0, [%1, %2, lsl #3]")
THUMB_CASE(t32_ldrh_reg, LOW, "ldrh.w %0, [%1, %2, lsl #1]")
THUMB_CASE(t32_ldrsb_reg, HIGH2, "ldrsb.w %0, [%1, %2]")
THUMB_CASE(t32_ldrsh_reg, HIGH2, "ldrsh.w %0, [%1, %2, lsl #1]")
THUMB_CASE(t32_ldrd, HIGH, "ldrd %0, %3, [%1, #8]")
THUMB_CASE(t32_strd_pre, HIGH, "strd %0, %3, [%1, #-8]!")
THUMB_CASE(t32_ldrd_post, LOW, "ldrd %0, %3, [%1], #16")
// Thumb, in IT blocks: the instructions after the emulated one keep their conditions
THUMB_CASE(it_first, LOW, "cmp %2, %2\n ite eq\n ldreq %0, [%1, #4]\n addne %3, %3, #1")
THUMB_CASE(it_two, LOW, "cmp %2, #0\n itte ne\n strbne %0, [%1]\n ldrhne %3, [%1, #2]\n addeq %2, %2, #1")
THUMB_CASE(it_else, LOW, "cmp %2, #0\n ite eq\n addeq %3, %3, #1\n ldrne %0, [%1, #8]\n add %2, %2, #1")
THUMB_CASE(it_wide, HIGH, "cmp %2, #0\n itet ne\n ldrne.w %0, [%1, #8]\n addeq %3, %3, #1\n strne %0, [%1, #12]")
// ARM state
ARM_CASE(a_ldr_imm, LOW, "ldr %0, [%1, #4]")
ARM_CASE(a_str_neg, LOW, "str %0, [%1, #-4]")
ARM_CASE(a_ldrb_pre, LOW, "ldrb %0, [%1, #4]!")
ARM_CASE(a_strb_post, LOW, "strb %0, [%1], #1")
ARM_CASE(a_ldr_lsl, HIGH, "ldr %0, [%1, %2, lsl #2]")
ARM_CASE(a_str_neg_lsl, HIGH, "str %0, [%1, -%2, lsl #1]")
ARM_CASE(a_ldr_lsr, HIGH, "ldr %0, [%1, %2, lsr #1]")
ARM_CASE(a_ldrb_asr, HIGH, "ldrb %0, [%1, %2, asr #2]")
ARM_CASE(a_ldr_lsr32, HIGH, "ldr %0, [%1, %2, lsr #32]")
ARM_CASE(a_ldrb_asr32, HIGH, "ldrb %0, [%1, %2, asr #32]")
ARM_CASE(a_ldr_ror, HIGH, "ldr %0, [%1, %2, ror #4]")
ARM_CASE(a_ldr_rrx, HIGH, "cmp %2, #0\n ldr %0, [%1, %2, rrx]")
ARM_CASE(a_ldr_reg_pre, HIGH, "ldr %0, [%1, -%2]!")
ARM_CASE(a_ldr_reg_post, HIGH, "ldr %0, [%1], %2, lsl #1")
ARM_CASE(a_ldrh_imm, LOW, "ldrh %0, [%1, #2]")
ARM_CASE(a_strh_pre, HIGH, "strh %0, [%1, #-2]!")
ARM_CASE(a_ldrsb_reg, HIGH, "ldrsb %0, [%1, %2]")
ARM_CASE(a_ldrsh_post, HIGH, "ldrsh %0, [%1], #2")
ARM_CASE(a_ldrh_neg_reg, LOW, "ldrh %0, [%1, -%2]")
ARM_CASE(a_strh_reg_pre, LOW, "strh %0, [%1, %2]!")
ARM_CASE(a_ldrd, "r2", "r5", "r6", "r3", "ldrd %0, %3, [%1, #8]")
ARM_CASE(a_strd_pre, "r2", "r5", "r6", "r3", "strd %0, %3, [%1, #-8]!")
ARM_CASE(a_ldrd_reg_post, "r2", "r5", "r6", "r3", "ldrd %0, %3, [%1], %2")
ARM_CASE(a_conditional, LOW, "cmp %2, #0\n ldrbne %0, [%1, #3]\n ldreq %3, [%1]")

struct Case {
    const char *name;
    // Called twice per case with the same starting values, once on plain memory and once on the
    // window.
    void (*run)(Io &);
    std::uint32_t base;  // offset of the base register's value from the page
    // The index register's value, or the value a conditional case compares: 1 makes the `ne`
    // instructions of it_two run and its `addeq` be skipped.
    std::uint32_t x;
    // How many entries of `expected` apply. Each word of a doubleword transfer counts as one.
    unsigned count;
    struct {
        std::uint32_t offset;
        std::uint8_t width;
        bool write;
    } expected[2];  // the value is checked against the plain-memory run
};

// (A target attribute gives the functions a type of their own to gcc.)
#define C(fn) #fn, reinterpret_cast<void (*)(Io &)>(fn)
// Offsets follow from base and x. t32_str_reg stores at 0x100 + (3 << 3) = 0x118; a_ldrb_asr reads
// 0x100 + (0x4d >> 2) = 0x113; a_ldr_ror turns 0x300 into 0x30 and reads 0x130. LSR #32 gives
// index 0, while ASR #32 of 0x80000000 gives -1 and so 0xff. Post-indexed forms access the base
// itself and show the change only in the written-back register.
const Case cases[] = {
    {C(t16_str_imm), 0x100, 0, 1, {{0x104, 4, W}}},
    {C(t16_strh_imm), 0x100, 0, 1, {{0x106, 2, W}}},
    {C(t16_strb_imm), 0x100, 0, 1, {{0x11f, 1, W}}},
    {C(t16_ldr_imm), 0x100, 0, 1, {{0x17c, 4, R}}},
    {C(t16_ldrh_imm), 0x100, 0, 1, {{0x13e, 2, R}}},
    {C(t16_ldrb_imm), 0x100, 0, 1, {{0x105, 1, R}}},
    {C(t16_str_reg), 0x100, 12, 1, {{0x10c, 4, W}}},
    {C(t16_strh_reg), 0x100, 14, 1, {{0x10e, 2, W}}},
    {C(t16_strb_reg), 0x100, 13, 1, {{0x10d, 1, W}}},
    {C(t16_ldr_reg), 0x100, 0x40, 1, {{0x140, 4, R}}},
    {C(t16_ldrh_reg), 0x100, 0x22, 1, {{0x122, 2, R}}},
    {C(t16_ldrb_reg), 0x100, 0x33, 1, {{0x133, 1, R}}},
    {C(t16_ldrsb_reg), 0x100, 0x07, 1, {{0x107, 1, R}}},
    {C(t16_ldrsh_reg), 0x100, 0x16, 1, {{0x116, 2, R}}},
    {C(t16_sp_relative), 0x100, 0, 2, {{0x108, 4, R}, {0x4fc, 4, W}}},
    {C(t32_ldr_imm12), 0x100, 0, 1, {{0x8fc, 4, R}}},
    {C(t32_str_imm12), 0x100, 0, 1, {{0x108, 4, W}}},
    {C(t32_ldrb_imm12), 0x10, 0, 1, {{0xbc8, 1, R}}},
    {C(t32_strb_imm12), 0x0, 0, 1, {{0xfff, 1, W}}},
    {C(t32_ldrh_imm12), 0x100, 0, 1, {{0x202, 2, R}}},
    {C(t32_strh_imm12), 0x100, 0, 1, {{0x10a, 2, W}}},
    {C(t32_ldrsb_imm12), 0x100, 0, 1, {{0x101, 1, R}}},
    {C(t32_ldrsh_imm12), 0x100, 0, 1, {{0x10a, 2, R}}},
    {C(t32_ldr_neg), 0x100, 0, 1, {{0xfc, 4, R}}},
    {C(t32_strh_neg), 0x100, 0, 1, {{0xfe, 2, W}}},
    {C(t32_ldrsb_neg), 0x200, 0, 1, {{0x101, 1, R}}},
    {C(t32_ldr_pre), 0x100, 0, 1, {{0x104, 4, R}}},
    {C(t32_strb_pre), 0x100, 0, 1, {{0xff, 1, W}}},
    {C(t32_ldrsh_pre), 0x100, 0, 1, {{0x102, 2, R}}},
    {C(t32_ldrh_pre), 0x100, 0, 1, {{0xfa, 2, R}}},
    {C(t32_ldr_post), 0x100, 0, 1, {{0x100, 4, R}}},
    {C(t32_strh_post), 0x100, 0, 1, {{0x100, 2, W}}},
    {C(t32_ldrsb_post), 0x103, 0, 1, {{0x103, 1, R}}},
    {C(t32_str_post), 0x100, 0, 1, {{0x100, 4, W}}},
    {C(t32_ldr_reg), 0x100, 5, 1, {{0x114, 4, R}}},
    {C(t32_str_reg), 0x100, 3, 1, {{0x118, 4, W}}},
    {C(t32_strh_reg), 0x100, 7, 1, {{0x10e, 2, W}}},
    {C(t32_strb_reg), 0x100, 9, 1, {{0x109, 1, W}}},
    {C(t32_ldrb_reg), 0x100, 5, 1, {{0x128, 1, R}}},
    {C(t32_ldrh_reg), 0x100, 0x31, 1, {{0x162, 2, R}}},
    {C(t32_ldrsb_reg), 0x100, 0x2b, 1, {{0x12b, 1, R}}},
    {C(t32_ldrsh_reg), 0x100, 0x13, 1, {{0x126, 2, R}}},
    {C(t32_ldrd), 0x100, 0, 2, {{0x108, 4, R}, {0x10c, 4, R}}},
    {C(t32_strd_pre), 0x100, 0, 2, {{0xf8, 4, W}, {0xfc, 4, W}}},
    {C(t32_ldrd_post), 0x100, 0, 2, {{0x100, 4, R}, {0x104, 4, R}}},
    {C(it_first), 0x100, 0, 1, {{0x104, 4, R}}},
    {C(it_two), 0x100, 1, 2, {{0x100, 1, W}, {0x102, 2, R}}},
    {C(it_else), 0x100, 1, 1, {{0x108, 4, R}}},
    {C(it_wide), 0x100, 1, 2, {{0x108, 4, R}, {0x10c, 4, W}}},
    {C(a_ldr_imm), 0x100, 0, 1, {{0x104, 4, R}}},
    {C(a_str_neg), 0x100, 0, 1, {{0xfc, 4, W}}},
    {C(a_ldrb_pre), 0x100, 0, 1, {{0x104, 1, R}}},
    {C(a_strb_post), 0x100, 0, 1, {{0x100, 1, W}}},
    {C(a_ldr_lsl), 0x100, 6, 1, {{0x118, 4, R}}},
    {C(a_str_neg_lsl), 0x100, 6, 1, {{0xf4, 4, W}}},
    {C(a_ldr_lsr), 0x100, 0x41, 1, {{0x120, 4, R}}},
    {C(a_ldrb_asr), 0x100, 0x4d, 1, {{0x113, 1, R}}},
    {C(a_ldr_lsr32), 0x100, 0x7ff, 1, {{0x100, 4, R}}},
    {C(a_ldrb_asr32), 0x100, 0x80000000, 1, {{0xff, 1, R}}},
    {C(a_ldr_ror), 0x100, 0x300, 1, {{0x130, 4, R}}},
    // cmp x, #0 sets C, so RRX puts bit 31 into the index: the base wraps around
    {C(a_ldr_rrx), 0x80000100, 0x48, 1, {{0x124, 4, R}}},
    {C(a_ldr_reg_pre), 0x100, 0x20, 1, {{0xe0, 4, R}}},
    {C(a_ldr_reg_post), 0x100, 0x20, 1, {{0x100, 4, R}}},
    {C(a_ldrh_imm), 0x100, 0, 1, {{0x102, 2, R}}},
    {C(a_strh_pre), 0x100, 0, 1, {{0xfe, 2, W}}},
    {C(a_ldrsb_reg), 0x100, 0x11, 1, {{0x111, 1, R}}},
    {C(a_ldrsh_post), 0x106, 0, 1, {{0x106, 2, R}}},
    {C(a_ldrh_neg_reg), 0x100, 0x10, 1, {{0xf0, 2, R}}},
    {C(a_strh_reg_pre), 0x100, 0x10, 1, {{0x110, 2, W}}},
    {C(a_ldrd), 0x100, 0, 2, {{0x108, 4, R}, {0x10c, 4, R}}},
    {C(a_strd_pre), 0x100, 0, 2, {{0xf8, 4, W}, {0xfc, 4, W}}},
    {C(a_ldrd_reg_post), 0x100, 0x18, 2, {{0x100, 4, R}, {0x104, 4, R}}},
    {C(a_conditional), 0x100, 1, 1, {{0x103, 1, R}}},
};
#undef C

void fill_pattern(std::uint8_t *page)
{
    // The multiplier is odd, so any 256 neighbouring bytes all differ and a load from a slightly
    // wrong offset returns a wrong value. The pattern starts 0x91, 0xcc and repeats after 256
    // bytes.
    for (std::uint32_t i = 0; i < PAGE; ++i) page[i] = static_cast<std::uint8_t>(i * 0x3b + 0x91);
}

std::uint32_t little_endian(const std::uint8_t *p, unsigned width)
{
    std::uint32_t v = 0;
    // Starts at the highest byte, so the bytes 0x91, 0xcc with width 2 give 0xcc91.
    for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

Io run_on(const Case &c, std::uint8_t *page)
{
    Io io{0xa5c3f1e7u, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(page)) + c.base, c.x,
          0x5a6b7c8du};
    c.run(io);
    // Makes the base relative to its page again, so the two runs can be compared although their
    // pages lie at different addresses: a pre-indexed #4 on 0x100 gives 0x104 in both.
    io.b -= static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(page));
    return io;
}

// The processor's own result on ordinary memory is the reference. The same function then runs on
// the window, and registers, page contents, transfers and the order of bus calls are compared.
TEST_F(DecodeArm, EachFormMatchesPlainMemory)
{
    // The SP-relative case runs with SP in the window: the handler needs its own stack.
    static std::uint8_t alt_stack[64 * 1024];
    stack_t ss{}, old_ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ASSERT_EQ(0, sigaltstack(&ss, &old_ss));

    Window &w = add_window();
    std::uint8_t *direct = static_cast<std::uint8_t *>(
        mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both pages are refilled for each case, because the stores of the previous case changed
        // them.
        fill_pattern(direct);
        fill_pattern(w.backing);
        w.accesses = 0;
        w.event_count = 0;
        Io expected = run_on(c, direct);
        Io actual = run_on(c, w.window);
        EXPECT_EQ(expected.v, actual.v);
        EXPECT_EQ(expected.b, actual.b);
        EXPECT_EQ(expected.x, actual.x);
        EXPECT_EQ(expected.a, actual.a);
        // Compares the whole page, so a store that is too wide or lands elsewhere is caught as
        // well.
        EXPECT_EQ(0, std::memcmp(direct, w.backing, PAGE));
        ASSERT_EQ(c.count, w.accesses.load());
        for (unsigned i = 0; i < c.count; ++i) {
            const auto &want = c.expected[i];
            const Access &got = w.log[i];
            EXPECT_EQ(want.offset, got.offset) << "access " << i;
            EXPECT_EQ(want.width, got.width) << "access " << i;
            EXPECT_EQ(want.write, got.write) << "access " << i;
            // Read after the run, the plain page holds the stored value for a write and the
            // untouched pattern for a load, so one check serves both. It expects the raw bytes,
            // also for sign-extending loads.
            EXPECT_EQ(little_endian(direct + want.offset, want.width), got.value) << "access " << i;
        }
        // Each instruction that writes asks about all its writes (both words
        // of a STRD) before its first access.
        std::vector<Event> events;
        for (unsigned i = 0; i < c.count; ++i) {
            const auto &a = c.expected[i];
            if (!a.write) {
                events.push_back({'r', a.offset});
            } else if (i + 1 < c.count && c.expected[i + 1].write && c.expected[i + 1].offset == a.offset + 4) {
                // For t32_strd_pre this gives p 0xf8, p 0xfc, w 0xf8, w 0xfc. Two neighbouring
                // word writes in a row are taken for one STRD, so a new case with two single
                // stores to adjacent words would not match this rule.
                events.insert(events.end(), {{'p', a.offset}, {'p', a.offset + 4}, {'w', a.offset}, {'w', a.offset + 4}});
                // The second word was covered together with the first.
                ++i;
            } else {
                events.insert(events.end(), {{'p', a.offset}, {'w', a.offset}});
            }
        }
        // Stops the test on a mismatch, so the loop below does not compare events that were not
        // recorded.
        ASSERT_EQ(events.size(), w.event_count.load());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, w.events[i].kind) << "bus call " << i;
            EXPECT_EQ(events[i].offset, w.events[i].offset) << "bus call " << i;
        }
    }
    munmap(direct, PAGE);
    sigaltstack(&old_ss, nullptr);
}

// Literal loads from code placed at the end of a page, the window right after it:
// the base is the instruction's address + 4 (Thumb) or + 8 (ARM), word-aligned.
TEST_F(DecodeArm, PcRelativeLoadsMatchPlainMemory)
{
    struct Literal {
        const char *name;
        bool thumb;
        // Offsets that are not a multiple of four test the rounding of the base.
        std::uint32_t at;  // code offset in the page
        std::uint16_t code[4];
        std::uint32_t offset;  // of the literal in the window
        std::uint8_t width;
        std::uint32_t r0;  // expected, from the pattern
    };
    std::uint8_t pattern[PAGE];
    fill_pattern(pattern);
    auto le = [&](std::uint32_t off, unsigned width) { return little_endian(pattern + off, width); };
    auto sext16 = [](std::uint32_t v) { return static_cast<std::uint32_t>(static_cast<std::int16_t>(v)); };
    // Code at PAGE - 6 has Thumb base PAGE - 2, rounded down to PAGE - 4; adding 20 lands at 0x10
    // in the window, the same literal as for code at PAGE - 8. The ARM load at PAGE - 8 has base
    // PAGE, so #40 reads 0x28.
    const Literal literals[] = {
        // ldr r0, [pc, #20]; bx lr
        {"t16 aligned", true, PAGE - 8, {0x4805, 0x4770}, 0x10, 4, le(0x10, 4)},
        {"t16 unaligned", true, PAGE - 6, {0x4805, 0x4770}, 0x10, 4, le(0x10, 4)},
        // ldr.w r0, [pc, #36]; bx lr
        {"t32 ldr", true, PAGE - 6, {0xf8df, 0x0024, 0x4770}, 0x20, 4, le(0x20, 4)},
        // ldrsh.w r0, [pc, #102]; bx lr
        {"t32 ldrsh", true, PAGE - 8, {0xf9bf, 0x0066, 0x4770}, 0x62, 2, sext16(le(0x62, 2))},
        // ldr r0, [pc, #40]; bx lr
        {"arm ldr", false, PAGE - 8, {0x0028, 0xe59f, 0xff1e, 0xe12f}, 0x28, 4, le(0x28, 4)},
        // ldrh r0, [pc, #18]; bx lr
        {"arm ldrh", false, PAGE - 8, {0x01b2, 0xe1df, 0xff1e, 0xe12f}, 0x12, 2, le(0x12, 2)},
    };
    for (const Literal &l : literals) {
        SCOPED_TRACE(l.name);
        // Two pages in one mapping, so the window follows the code directly and lies within reach
        // of a PC-relative offset.
        std::uint8_t *code = static_cast<std::uint8_t *>(
            mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(MAP_FAILED, code);
        // Cut off at the end of the page: code at PAGE - 6 has room for six of the array's eight
        // bytes.
        std::memcpy(code + l.at, l.code, PAGE - l.at < sizeof l.code ? PAGE - l.at : sizeof l.code);
        ASSERT_EQ(0, mprotect(code, PAGE, PROT_READ | PROT_EXEC));
        // ARM does not keep the instruction cache in step with data writes, so freshly copied code
        // could otherwise run stale.
        __builtin___clear_cache(reinterpret_cast<char *>(code), reinterpret_cast<char *>(code + PAGE));
        Window &w = add_window(code + PAGE);
        fill_pattern(w.backing);
        // Bit 0 of a called address selects Thumb state and is not part of the address.
        auto fn = reinterpret_cast<std::uint32_t (*)()>(reinterpret_cast<std::uintptr_t>(code + l.at) |
                                                        (l.thumb ? 1 : 0));
        EXPECT_EQ(l.r0, fn());
        ASSERT_EQ(1u, w.accesses.load());
        EXPECT_EQ(l.offset, w.log[0].offset);
        EXPECT_EQ(l.width, w.log[0].width);
        EXPECT_FALSE(w.log[0].write);
        remove_windows();
        // Only the code page is left to unmap; remove_windows has already released the second one.
        munmap(code, PAGE);
    }
}

// -- what the decoder leaves alone ------------------------------------------

__attribute__((target("thumb"))) void thumb_ldm(std::uint8_t *p)
{
    // This and the functions after it each hold one memory access the decoder is expected to turn
    // down: multiple-register, floating-point and exclusive forms.
    asm volatile("ldm %0, {r2, r3}" : : "r"(p) : "r2", "r3", "memory");
}
__attribute__((target("thumb"))) void thumb_stm(std::uint8_t *p)
{
    // The base is written back, so a refusal must also leave that register alone; g_context_kept
    // covers it.
    asm volatile("stm %0!, {r2, r3}" : "+r"(p) : : "r2", "r3", "memory");
}
__attribute__((target("thumb"))) void thumb_vldr(std::uint8_t *p)
{
    asm volatile("vldr s0, [%0, #8]" : : "r"(p) : "s0", "memory");
}
__attribute__((target("thumb"))) void thumb_vstr(std::uint8_t *p)
{
    asm volatile("vstr d0, [%0]" : : "r"(p) : "memory");
}
__attribute__((target("thumb"))) void thumb_ldrex(std::uint8_t *p)
{
    std::uint32_t v;
    // An exclusive load also marks the address for a later STREX, which a plain bus read would not
    // do.
    asm volatile("ldrex %0, [%1]" : "=r"(v) : "r"(p) : "memory");
    (void)v;
}
__attribute__((target("arm"))) void arm_ldm(std::uint8_t *p)
{
    asm volatile("ldmia %0, {r2, r3}" : : "r"(p) : "r2", "r3", "memory");
}
__attribute__((target("arm"))) void arm_ldrexh(std::uint8_t *p)
{
    std::uint32_t v;
    asm volatile("ldrexh %0, [%1]" : "=r"(v) : "r"(p) : "memory");
    (void)v;
}
__attribute__((target("arm"))) void arm_vstr(std::uint8_t *p)
{
    // The negative offset reaches 0x3c when the test passes 0x40, still inside the window.
    asm volatile("vstr s0, [%0, #-4]" : : "r"(p) : "memory");
}

TEST_F(DecodeArm, OtherInstructionsAreUnsupportedAndLeaveTheContext)
{
    struct Form {
        const char *name;
        void (*run)(std::uint8_t *);
    };
#define F(fn) #fn, reinterpret_cast<void (*)(std::uint8_t *)>(fn)
    const Form forms[] = {{F(thumb_ldm)},   {F(thumb_stm)}, {F(thumb_vldr)}, {F(thumb_vstr)},
                          {F(thumb_ldrex)}, {F(arm_ldm)},   {F(arm_ldrexh)}, {F(arm_vstr)}};
#undef F
    Window &w = add_window();
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        // Starting 0x40 into the page leaves room on both sides, so the offsets in these forms,
        // from -4 to +8, all fault in the window.
        EXPECT_EQ(DecodeResult::Unsupported, failure_of([&] { f.run(w.window + 0x40); }));
        EXPECT_TRUE(g_context_kept);
        EXPECT_EQ(0u, w.accesses.load());
        EXPECT_NE(nullptr, std::strstr(g_description, ": not a load or store the simulator emulates")) << g_description;
    }
}

// A fault on fetching the instruction itself: nothing to decode, and the code
// must not be read (that would fault again inside the handler).
TEST_F(DecodeArm, InstructionFetchFromTheWindowIsUnsupported)
{
    struct Fetch {
        const char *name;
        bool thumb;
        std::uint16_t last;  // in the last halfword before the window; 0: jump into the window
        unsigned accesses;
    };
    // The last entry sits at PAGE - 2: its base is PAGE + 2, rounded down to PAGE, so it reads
    // offset 0 of the window. That load is emulated and counted, and the next instruction then has
    // to be fetched from the window, which fails.
    const Fetch fetches[] = {
        {"thumb jump", true, 0, 0},
        {"arm jump", false, 0, 0},
        {"thumb32 across the page end", true, 0xf8df, 0},  // first half of ldr.w r0, [pc, #...]
        // ldr r0, [pc, #0] reads the next halfword (a data access), then the fetch faults
        {"thumb16 literal right after it", true, 0x4800, 1},
    };
    for (const Fetch &f : fetches) {
        SCOPED_TRACE(f.name);
        std::uint8_t *code = static_cast<std::uint8_t *>(
            mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(MAP_FAILED, code);
        std::memcpy(code + PAGE - 2, &f.last, 2);
        ASSERT_EQ(0, mprotect(code, PAGE, PROT_READ | PROT_EXEC));
        __builtin___clear_cache(reinterpret_cast<char *>(code), reinterpret_cast<char *>(code + PAGE));
        Window &w = add_window(code + PAGE);
        std::uint8_t *entry = f.last != 0 ? code + PAGE - 2 : w.window + 0x40;
        auto fn = reinterpret_cast<void (*)()>(reinterpret_cast<std::uintptr_t>(entry) | (f.thumb ? 1 : 0));
        EXPECT_EQ(DecodeResult::Unsupported, failure_of([&] { fn(); }));
        EXPECT_TRUE(g_context_kept);
        EXPECT_EQ(f.accesses, w.accesses.load());
        // Compares the 38 characters of the prefix and leaves whatever follows open.
        EXPECT_EQ(0, std::strncmp("instruction fetch from inaccessible pc", g_description, 38)) << g_description;
        remove_windows();
        munmap(code, PAGE);
    }
}

TEST_F(DecodeArm, BusRefusalIsBusErrorAndLeavesTheContext)
{
    Window &w = add_window();
    w.refuse = true;
    volatile std::uint32_t *reg = reinterpret_cast<volatile std::uint32_t *>(w.window + 0x24);
    // The volatile read keeps the compiler from dropping a load whose result is unused.
    EXPECT_EQ(DecodeResult::BusError, failure_of([&] { (void)*reg; }));
    EXPECT_TRUE(g_context_kept);
    EXPECT_EQ(DecodeResult::BusError, failure_of([&] { *reg = 7; }));
    EXPECT_TRUE(g_context_kept);
    char address[32];
    std::snprintf(address, sizeof address, "(address 0x%08x)", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(reg)));
    // The text is from the second failure, the store, because each failure_of call clears the
    // description before running.
    EXPECT_NE(nullptr, std::strstr(g_description, ": str")) << g_description;
    EXPECT_NE(nullptr, std::strstr(g_description, address)) << g_description;
}

TEST_F(DecodeArm, AStrdWhoseSecondWordIsRefusedWritesNeither)
{
    Window &w = add_window();
    w.refuse_writes_from = 0xffc;
    // The base is one past the page, so the pre-indexed #-8 puts the words at 0xff8 and 0xffc;
    // only the second reaches the refusal limit.
    Io io{0x11111111u, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(w.window)) + 0x1000, 0,
          0x22222222u};
    for (auto strd : {reinterpret_cast<void (*)(Io &)>(t32_strd_pre), reinterpret_cast<void (*)(Io &)>(a_strd_pre)}) {
        w.accesses = 0;
        w.event_count = 0;
        // The jump leaves before the function copies its registers back into `io`, so the second
        // form starts from the same base as the first.
        EXPECT_EQ(DecodeResult::BusError, failure_of([&] { strd(io); }));
        EXPECT_TRUE(g_context_kept);
        EXPECT_EQ(0u, w.accesses.load());
        // Both questions and no 'w': the refusal is known before the first word could be stored.
        ASSERT_EQ(2u, w.event_count.load());
        EXPECT_EQ('p', w.events[0].kind);
        EXPECT_EQ(0xff8u, w.events[0].offset);
        EXPECT_EQ('p', w.events[1].kind);
        EXPECT_EQ(0xffcu, w.events[1].offset);
    }
}

// -- threads and SIGALRM ----------------------------------------------------

Window *g_alarm_window;
std::atomic<unsigned> g_alarms{0};

// The increment is one load and one store in the window, so each alarm takes two SIGSEGVs inside a
// SIGALRM handler, possibly while the main thread is in the middle of its own accesses.
void on_alarm(int)
{
    volatile std::uint32_t *counter = reinterpret_cast<volatile std::uint32_t *>(g_alarm_window->window + 0x80);
    *counter = *counter + 1;
    g_alarms.fetch_add(1);
}

// Six accesses; returns how many read back something other than was written.
unsigned exercise(Window &w, std::uint32_t i)
{
    volatile std::uint32_t *word = reinterpret_cast<volatile std::uint32_t *>(w.window + 0x10);
    volatile std::uint16_t *half = reinterpret_cast<volatile std::uint16_t *>(w.window + 0x22);
    // Signed, so reading it back also tests sign extension.
    volatile std::int8_t *byte = reinterpret_cast<volatile std::int8_t *>(w.window + 0x31);
    // Wraps modulo 2^32; the odd multiplier gives different values for different i, so a stale
    // value from the previous round is noticed.
    std::uint32_t value = i * 2654435761u;
    *word = value;
    *half = static_cast<std::uint16_t>(value >> 7);
    *byte = static_cast<std::int8_t>(value >> 3);
    unsigned bad = *word != value;
    bad += *half != static_cast<std::uint16_t>(value >> 7);
    bad += *byte != static_cast<std::int8_t>(value >> 3);
    return bad;
}

// Each worker has a window of its own, so no locking is needed, and `bad` is read only after the
// thread has been joined.
struct Worker {
    Window *window;
    unsigned iterations;
    unsigned bad;
};

void *worker_main(void *arg)
{
    Worker *worker = static_cast<Worker *>(arg);
    for (unsigned i = 0; i < worker->iterations; ++i) worker->bad += exercise(*worker->window, i);
    return nullptr;
}

TEST_F(DecodeArm, ExactFromThreadsAndFromSigalrmHandler)
{
    constexpr unsigned THREADS = 4;
    Worker workers[THREADS];
    for (Worker &worker : workers) worker = {&add_window(), 1500, 0};
    Window &main_window = add_window();
    g_alarm_window = &add_window();
    g_alarms = 0;

    struct sigaction sa {}, old_sa;
    sa.sa_handler = on_alarm;
    // An empty mask keeps SIGSEGV deliverable inside on_alarm; a fault while it was blocked would
    // end the process.
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old_sa));
    itimerval every_100us{{0, 100}, {0, 100}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_100us, nullptr));

    // The workers start with SIGALRM blocked: the alarm interrupts the main thread only.
    sigset_t alarm;
    // A new thread inherits its creator's signal mask, so blocking SIGALRM here, before
    // pthread_create, covers the workers from their first instruction.
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    pthread_t threads[THREADS];
    for (unsigned t = 0; t < THREADS; ++t) ASSERT_EQ(0, pthread_create(&threads[t], nullptr, worker_main, &workers[t]));
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    unsigned main_bad = 0, i = 0;
    // Runs at least 1500 rounds and goes on until 100 alarms have been seen, but stops at 200000
    // so a slow timer cannot hang the test.
    for (; i < 1500 || (g_alarms.load() < 100 && i < 200000); ++i) main_bad += exercise(main_window, i);
    for (pthread_t t : threads) pthread_join(t, nullptr);

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignore, nullptr);  // drops an alarm still pending
    // Comes after the timer is stopped and the pending alarm dropped; a late SIGALRM under the
    // default action would end the process.
    sigaction(SIGALRM, &old_sa, nullptr);

    for (const Worker &worker : workers) {
        EXPECT_EQ(0u, worker.bad);
        // Three stores and three loads per round: 1500 rounds make 9000. A repeated or skipped
        // instruction changes the count even if the values still match.
        EXPECT_EQ(6 * worker.iterations, worker.window->accesses.load());
    }
    EXPECT_EQ(0u, main_bad);
    EXPECT_EQ(6 * i, main_window.accesses.load());
    EXPECT_GE(g_alarms.load(), 100u);
    EXPECT_EQ(2 * g_alarms.load(), g_alarm_window->accesses.load());
    // The backing page starts zeroed, so the counter equals the number of alarms only if no
    // increment was lost or done twice.
    EXPECT_EQ(g_alarms.load(), little_endian(g_alarm_window->backing + 0x80, 4));
}

// -- synthesized contexts ----------------------------------------------------

struct Served {
    unsigned calls;
    std::uintptr_t address;
};

// Fits loads only, because it stores through `value` without looking at the direction. It records
// the address it was asked for.
bool serve_zero(std::uintptr_t address, unsigned, bool, std::uint32_t *value, void *cookie)
{
    Served *s = static_cast<Served *>(cookie);
    ++s->calls;
    s->address = address;
    *value = 0;
    return true;
}

// A fault address outside the bytes the instruction at pc accesses means that
// instruction is not the one that faulted.
TEST(DecodeArmContext, FaultAddressMustLieInTheDecodedAccess)
{
    alignas(4) const std::uint16_t code[] = {0x6851};  // ldr r1, [r2, #4]
    const std::uintptr_t base = 0x44e07000;
    for (std::uintptr_t fault : {base + 4, base + 7, base + 3, base + 8}) {
        SCOPED_TRACE(fault - base);
        // Unsigned again: base + 3 wraps to a huge number and counts as outside, base + 7 gives 3
        // and is inside, base + 8 gives 4 and is outside.
        const bool inside = fault - (base + 4) < 4;
        ucontext_t uc{};
        uc.uc_mcontext.arm_r1 = 0x1234;
        uc.uc_mcontext.arm_r2 = base;
        // The code is never run; pc merely points at it so the decoder can read it, which lets the
        // test use an address that is not mapped.
        uc.uc_mcontext.arm_pc = reinterpret_cast<std::uintptr_t>(code);
        uc.uc_mcontext.arm_cpsr = 0x20;
        Served served{0, 0};
        EXPECT_EQ(inside ? DecodeResult::Emulated : DecodeResult::Unsupported,
                  larkspur_sim::emulate_access(&uc, fault, serve_zero, &served));
        EXPECT_EQ(inside ? 1u : 0u, served.calls);
        EXPECT_EQ(inside ? 0u : 0x1234u, uc.uc_mcontext.arm_r1);
        // Also for a fault at base + 7 the bus sees base + 4, the start of the access and not the
        // byte that faulted.
        EXPECT_EQ(inside ? base + 4 : 0, served.address);
    }
}

// -- fault report text -------------------------------------------------------

TEST(DecodeArmDescribe, NamesTheInstructionAndItsAddress)
{
    struct Entry {
        bool thumb;
        std::uint32_t it_cpsr;  // IT state bits, Thumb only
        // In memory order, so an ARM word has its low half first: 0x20b2, 0xe1d2 is the
        // instruction e1d220b2.
        std::uint16_t code[2];
        const char *text;
    };
    // With r2 = 0x44e07000 and r3 = 0x11, `lsl #1` adds 0x22 and `lsl #2` adds 0x44. The
    // post-indexed form reports the unchanged base, the pre-indexed #-1 reports 0x44e06fff.
    const Entry entries[] = {
        {true, 0, {0x6851}, "thumb 6851 at 0x%08x: ldr r1, [r2, #4] (address 0x44e07004)"},
        {true, 0x800, {0x6851}, "thumb 6851 at 0x%08x: ldreq r1, [r2, #4] (address 0x44e07004)"},
        {true, 0, {0xf852, 0x8b04}, "thumb f852 8b04 at 0x%08x: ldr r8, [r2], #4 (address 0x44e07000)"},
        {true, 0, {0xf832, 0x0013}, "thumb f832 0013 at 0x%08x: ldrh r0, [r2, r3, lsl #1] (address 0x44e07022)"},
        {true, 0, {0xf912, 0x5d01}, "thumb f912 5d01 at 0x%08x: ldrsb r5, [r2, #-1]! (address 0x44e06fff)"},
        {false, 0, {0x20b2, 0xe1d2}, "arm e1d220b2 at 0x%08x: ldrh r2, [r2, #2] (address 0x44e07002)"},
        {false, 0, {0x1103, 0x1792}, "arm 17921103 at 0x%08x: ldrne r1, [r2, r3, lsl #2] (address 0x44e07044)"},
        {false, 0, {0x0003, 0xe892}, "arm e8920003 at 0x%08x: not a load or store the simulator emulates"},
    };
    for (const Entry &e : entries) {
        alignas(4) std::uint16_t code[2] = {e.code[0], e.code[1]};
        ucontext_t uc{};
        uc.uc_mcontext.arm_r2 = 0x44e07000;
        uc.uc_mcontext.arm_r3 = 0x11;
        uc.uc_mcontext.arm_pc = reinterpret_cast<std::uintptr_t>(code);
        uc.uc_mcontext.arm_cpsr = (e.thumb ? 0x20 : 0) | e.it_cpsr;
        char expected[128], text[128];
        // The expected text is itself a format string, because the address of the local code array
        // is known only at run time.
        std::snprintf(expected, sizeof expected, e.text, static_cast<unsigned>(uc.uc_mcontext.arm_pc));
        larkspur_sim::describe_instruction(&uc, text, sizeof text);
        EXPECT_STREQ(expected, text);
    }
}

}  // namespace

#endif  // __arm__
