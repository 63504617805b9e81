// Device mode: every access to a window faults into the SIGSEGV handler
// here, which has the decoder emulate the instruction against the register
// models, records each access in the trace, and reports an access the
// silicon would not serve as a fault of the code under test.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "decode.h"
#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

struct sigaction g_previous_segv;
std::atomic<bool> g_handler_installed{false};

// The board's clock. Time spent in this handler is the simulator's, not
// the program's: it is left out, so that a program between two register
// accesses keeps the pace it has on the board, however slow the emulation
// of the accesses themselves.
std::atomic<std::uint64_t> g_handler_ns{0};
// The trap itself (the kernel's fault, the signal's delivery and return)
// lies outside the handler: its cost is taken as the shortest time seen
// from one handler's exit to the next one's entry (back-to-back accesses,
// as every program makes while it sets a block up), at most kMaxTrapNs,
// and left out of each access's time as well.
constexpr std::uint64_t kMaxTrapNs = 50000;
std::atomic<std::uint64_t> g_last_exit_ns{0};
std::atomic<std::uint64_t> g_trap_ns{kMaxTrapNs};
std::atomic<std::uint64_t> g_manual_ns{0};
std::atomic<unsigned> g_generation{0};
std::atomic<int> g_pacing{static_cast<int>(Pacing::Count)};

std::uint64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The board clock never runs backwards. With several threads in the
// handler at once, each one's whole stay (its wait for the board lock
// included) is left out, so a reading can come out below one already given
// to the models: it is held at the highest reading given so far.
std::atomic<std::uint64_t> g_clock_floor_ns{0};

std::uint64_t monotone(std::uint64_t ns)
{
    std::uint64_t floor = g_clock_floor_ns.load(std::memory_order_relaxed);
    while (ns > floor && !g_clock_floor_ns.compare_exchange_weak(floor, ns, std::memory_order_relaxed)) {
    }
    return ns > floor ? ns : floor;
}

// The board clock's reading for the access being served (the handler's
// time up to its entry left out), set and read under the board lock.
std::uint64_t g_access_ns = 0;
bool g_serving_access = false;

struct FaultNote {
    char why[200];
    std::uint64_t clock_ns;  // the board clock at the handler's entry
};

void record(const Block *b, std::uint32_t phys, unsigned width, bool write, std::uint32_t value)
{
    const std::uint64_t seq = g_board.seq.fetch_add(1, std::memory_order_relaxed);
    if (seq >= TRACE_CAPACITY) {
        g_board.trace_overflow = true;
        return;
    }
    Access &a = g_board.trace[seq];
    a.seq = seq;
    a.block = b ? b->name : "?";
    a.offset = b ? phys - b->phys : phys;
    a.width = static_cast<std::uint8_t>(width);
    a.write = write;
    a.value = value;
    a.thread = static_cast<long>(syscall(SYS_gettid));
}

bool bus(std::uintptr_t address, unsigned width, bool is_write, std::uint32_t *value, void *cookie)
{
    FaultNote *note = static_cast<FaultNote *>(cookie);
    WindowSlot *w = window_at(address);
    if (w == nullptr || address + width - w->virt.load() > w->length.load()) {
        std::snprintf(note->why, sizeof note->why, "access at %p (%u bytes) outside the simulated windows",
                      reinterpret_cast<void *>(address), width);
        return false;
    }
    const std::uint32_t phys = w->phys + static_cast<std::uint32_t>(address - w->virt.load());
    if (is_write && !(w->prot & PROT_WRITE)) {
        std::snprintf(note->why, sizeof note->why, "store to physical 0x%08x through a window mapped without PROT_WRITE", phys);
        return false;
    }
    if (value == nullptr)
        return true;  // the decoder asking whether the write may be made
    BoardLock lock(true);
    const std::uint64_t now = detail::board_now_us();
    detail::live_before_access();
    detail::stimulus_before_access(now);
    g_access_ns = monotone(note->clock_ns);
    g_serving_access = true;
    const Block *block = nullptr;
    const bool served = detail::model_access(phys, width, is_write, value, note->why, sizeof note->why, &block);
    g_serving_access = false;
    if (!served)
        return false;
    record(block, phys, width, is_write, *value);
    detail::stimulus_after_access(phys, now);
    detail::vcd_sample(now);
    detail::live_after_access(phys, is_write);
    return true;
}

void pass_on(int sig, siginfo_t *info, void *context)
{
    const struct sigaction &prev = g_previous_segv;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction != nullptr) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    // Default action: let the instruction fault again without us.
    signal(sig, SIG_DFL);
}

void on_segv(int sig, siginfo_t *info, void *context)
{
    const int saved_errno = errno;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    WindowSlot *w = window_at(address);
    if (w == nullptr || !emulated_window(w->phys, w->length.load())) {
        errno = saved_errno;
        pass_on(sig, info, context);
        return;
    }
    FaultNote note;
    note.why[0] = '\0';
    auto *uc = static_cast<ucontext_t *>(context);
    const std::uint64_t entry = monotonic_ns();
    const std::uint64_t last_exit = g_last_exit_ns.load(std::memory_order_relaxed);
    if (last_exit != 0 && entry > last_exit) {
        const std::uint64_t gap = entry - last_exit;
        std::uint64_t trap = g_trap_ns.load(std::memory_order_relaxed);
        if (gap < trap) {
            g_trap_ns.store(gap, std::memory_order_relaxed);
            trap = gap;
        }
        g_handler_ns.fetch_add(trap, std::memory_order_relaxed);
    }
    note.clock_ns = entry - g_handler_ns.load(std::memory_order_relaxed);
    const DecodeResult r = emulate_access(uc, address, bus, &note);
    const std::uint64_t exit = monotonic_ns();
    g_handler_ns.fetch_add(exit - entry, std::memory_order_relaxed);
    g_last_exit_ns.store(exit, std::memory_order_relaxed);
    if (r == DecodeResult::Emulated) {
        errno = saved_errno;
        return;
    }
    char insn[128];
    describe_instruction(uc, insn, sizeof insn);
    char line[512];
    if (r == DecodeResult::Unsupported)
        std::snprintf(line, sizeof line, "larkspur-sim: fault in the code under test: instruction the register models cannot serve at %p: %s\n",
                      info->si_addr, insn);
    else
        std::snprintf(line, sizeof line, "larkspur-sim: fault in the code under test: %s (instruction: %s)\n", note.why, insn);
    write_stderr(line);
    // As on the silicon: the access aborts, and the process dies of it.
    signal(SIGSEGV, SIG_DFL);
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
}

}  // namespace

std::uint64_t board_clock_ns()
{
    if (static_cast<Pacing>(g_pacing.load(std::memory_order_relaxed)) == Pacing::Manual)
        return g_manual_ns.load(std::memory_order_relaxed);
    if (g_serving_access)
        return g_access_ns;
    return monotone(monotonic_ns() - g_handler_ns.load(std::memory_order_relaxed));
}

unsigned board_clock_generation()
{
    return g_generation.load(std::memory_order_relaxed);
}

Pacing current_pacing()
{
    return static_cast<Pacing>(g_pacing.load(std::memory_order_relaxed));
}

void select_pacing(Pacing pacing)
{
    g_pacing.store(static_cast<int>(pacing), std::memory_order_relaxed);
    g_manual_ns.store(0, std::memory_order_relaxed);
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

void advance_manual_clock(std::uint64_t ns)
{
    g_manual_ns.fetch_add(ns, std::memory_order_relaxed);
}

void install_handler()
{
    bool expected = false;
    if (!g_handler_installed.compare_exchange_strong(expected, true))
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous_segv);
}

}  // namespace larkspur_sim::detail
