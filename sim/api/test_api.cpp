// The test API of the simulated board (larkspur_sim.h): fresh boards,
// failure injection, registers by address and name, snapshots, inputs,
// the trace and the activity report.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim_internal.h"

namespace larkspur_sim {

using namespace detail;

void fresh_board(Mode mode, Start start)
{
    pthread_mutex_lock(&g_api_mutex);
    {
        BoardLock lock;
        make_board(mode, start);
    }
    pthread_mutex_unlock(&g_api_mutex);
}

Mode mode()
{
    return g_board.mode;
}

void set_pacing(Pacing p)
{
    ensure_board();
    BoardLock lock;
    select_pacing(p);
}

Pacing pacing()
{
    ensure_board();
    return current_pacing();
}

void advance_clock(std::uint64_t ns)
{
    ensure_board();
    BoardLock lock;
    advance_manual_clock(ns);
}

void refuse_open(int error)
{
    ensure_board();
    g_board.open_error = error;
}

void fail_mapping(std::uint32_t phys, int error)
{
    ensure_board();
    g_board.failing_phys = phys;
    g_board.mapping_error = error;
}

std::uint32_t Access::phys() const
{
    for (const Block &b : blocks())
        if (std::strcmp(b.name, block) == 0)
            return b.phys + offset;
    return offset;
}

namespace {

template <typename T>
volatile T *backing_of(std::uint32_t phys);
template <>
volatile std::uint32_t *backing_of(std::uint32_t phys)
{
    return reg32(phys);
}
template <>
volatile std::uint16_t *backing_of(std::uint32_t phys)
{
    return reg16(phys);
}

// A word or halfword of physical memory: a block's register, or the sparse
// file elsewhere.
template <typename T>
T peek_as(std::uint32_t phys)
{
    ensure_board();
    BoardLock lock;
    const std::uint32_t at = phys & ~static_cast<std::uint32_t>(sizeof(T) - 1);
    if (volatile T *r = backing_of<T>(at))
        return *r;
    T v = 0;
    if (pread64(g_board.memfd, &v, sizeof v, at) != sizeof v)
        return 0;
    return v;
}

template <typename T>
void poke_as(std::uint32_t phys, T value)
{
    ensure_board();
    BoardLock lock;
    const std::uint32_t at = phys & ~static_cast<std::uint32_t>(sizeof(T) - 1);
    if (volatile T *r = backing_of<T>(at)) {
        *r = value;
        pads_written();  // a pad, perhaps
        return;
    }
    if (pwrite64(g_board.memfd, &value, sizeof value, at) != sizeof value)
        die("cannot preset physical memory");
}

}  // namespace

std::uint32_t peek(std::uint32_t phys)
{
    return peek_as<std::uint32_t>(phys);
}

void poke(std::uint32_t phys, std::uint32_t value)
{
    poke_as(phys, value);
}

std::uint16_t peek16(std::uint32_t phys)
{
    return peek_as<std::uint16_t>(phys);
}

void poke16(std::uint32_t phys, std::uint16_t value)
{
    poke_as(phys, value);
}

namespace {

// The address of a named register of `width` bytes; dies on an unknown name
// or a register of the other width, so a test never reads half a register.
std::uint32_t named(const std::string &name, unsigned width)
{
    const std::uint32_t a = reg_address(name);
    if (a == 0)
        die(("unknown register name " + name).c_str());
    if (reg_width(a) != width)
        die(("register " + name + (width == 2 ? " is 32 bits wide: use peek/poke" : " is 16 bits wide: use peek16/poke16"))
                .c_str());
    return a;
}

}  // namespace

std::uint32_t peek(const std::string &name)
{
    return peek(named(name, 4));
}

void poke(const std::string &name, std::uint32_t value)
{
    poke(named(name, 4), value);
}

std::uint16_t peek16(const std::string &name)
{
    return peek16(named(name, 2));
}

void poke16(const std::string &name, std::uint16_t value)
{
    poke16(named(name, 2), value);
}

std::vector<Window> windows()
{
    std::vector<Window> out;
    for (WindowSlot &w : g_board.windows)
        if (const std::uintptr_t v = w.virt.load())
            out.push_back({v, w.phys, w.length.load(), w.prot});
    return out;
}

void snapshot()
{
    ensure_board();
    BoardLock lock;
    g_board.snapshot.clear();
    for (const Block &b : blocks()) {
        if (inner_block(b))
            continue;  // in the words of the block around it
        std::vector<std::uint32_t> words(b.length / 4);
        for (std::uint32_t i = 0; i < words.size(); ++i)
            words[i] = *reg32(b.phys + 4 * i);
        g_board.snapshot.emplace_back(b.phys, std::move(words));
    }
}

std::vector<Change> changes_since_snapshot()
{
    std::vector<Change> out;
    BoardLock lock;
    for (const auto &[phys, words] : g_board.snapshot)
        for (std::uint32_t i = 0; i < words.size(); ++i) {
            const std::uint32_t at = phys + 4 * i;
            const std::uint32_t now = *reg32(at);
            if (now == words[i])
                continue;
            if (reg_width(at) != 2 && reg_width(at + 2) != 2) {
                out.push_back({at, words[i], now, 4});
                continue;
            }
            // Two halfword registers (or one and a gap): each on its own.
            for (unsigned half = 0; half < 2; ++half) {
                const std::uint32_t before16 = (words[i] >> (16 * half)) & 0xFFFFu;
                const std::uint32_t now16 = (now >> (16 * half)) & 0xFFFFu;
                if (before16 != now16)
                    out.push_back({at + 2 * half, before16, now16, 2});
            }
        }
    return out;
}

namespace {

// Reads and writes through a /dev/mem descriptor that bypassed the
// interposers (the C library's stdio calls its own write, not the exported
// one) still show: every such descriptor shares the memfd's file position,
// which only they move, and a write leaves data in the sparse file outside
// every block.
void transfers_outside_the_interposers(std::vector<std::string> &out)
{
    const int memfd = g_board.memfd;
    if (memfd < 0)
        return;
    char line[160];
    const off64_t position = lseek64(memfd, 0, SEEK_CUR);
    if (position > 0) {
        std::snprintf(line, sizeof line, "file position of the /dev/mem descriptors at 0x%llx: read or written through",
                      static_cast<unsigned long long>(position));
        out.emplace_back(line);
    }
    // The scan seeks on a file description of its own: the program's
    // descriptors keep their position, the one thing that tells a read or
    // write through them.
    std::snprintf(line, sizeof line, "/proc/self/fd/%d", memfd);
    const int scan = static_cast<int>(syscall(SYS_openat, AT_FDCWD, line, O_RDONLY | O_CLOEXEC));
    if (scan < 0)
        return;
    constexpr off64_t PAGE = 0x1000;
    for (off64_t at = 0; at < static_cast<off64_t>(PHYS_SIZE);) {
        const off64_t data = lseek64(scan, at, SEEK_DATA);
        if (data < 0)
            break;
        const off64_t hole = lseek64(scan, data, SEEK_HOLE);
        if (hole <= data)
            break;
        for (off64_t page = data & ~(PAGE - 1); page < hole; page += PAGE) {
            const auto phys = static_cast<std::uint32_t>(page);
            if (block_at(phys) == nullptr && block_at(phys + PAGE - 1) == nullptr) {
                std::snprintf(line, sizeof line, "data written outside the board's blocks at physical 0x%08x", phys);
                out.emplace_back(line);
                break;
            }
        }
        at = hole;
    }
    syscall(SYS_close, scan);
}

}  // namespace

std::vector<std::string> stray_reports()
{
    pthread_mutex_lock(&g_api_mutex);
    std::vector<std::string> out = g_board.strays;
    pthread_mutex_unlock(&g_api_mutex);
    // A store outside the blocks can only land in a stray window: look
    // for non-zero words in each one.
    for (const Window &w : windows()) {
        if (block_at(w.phys) != nullptr && block_at(w.phys + w.length - 1) != nullptr)
            continue;
        for (std::uint32_t off = 0; off < w.length; off += 4) {
            const std::uint32_t phys = w.phys + off;
            if (block_at(phys) == nullptr && peek(phys) != 0) {
                char line[120];
                std::snprintf(line, sizeof line, "store outside the board's blocks at physical 0x%08x", phys);
                out.emplace_back(line);
            }
        }
    }
    transfers_outside_the_interposers(out);
    return out;
}

std::vector<int> dev_mem_descriptors()
{
    std::vector<int> out(fds::MAX_FDS);
    out.resize(fds::descriptors_of(fds::Kind::PhysMem, out.data(), out.size()));
    return out;
}

bool answering_dev_mem()
{
    static const struct {
        const char *name;
        void *ours;
    } kEntries[] = {
        {"open", reinterpret_cast<void *>(&::open)},
        {"open64", reinterpret_cast<void *>(&::open64)},
        {"openat", reinterpret_cast<void *>(&::openat)},
        {"openat64", reinterpret_cast<void *>(&::openat64)},
        {"mmap", reinterpret_cast<void *>(&::mmap)},
        {"mmap64", reinterpret_cast<void *>(&::mmap64)},
        {"munmap", reinterpret_cast<void *>(&::munmap)},
    };
    for (const auto &e : kEntries)
        if (dlsym(RTLD_DEFAULT, e.name) != e.ours)
            return false;
    // And the descriptor "/dev/mem" gives must be the physical-memory file.
    const int fd = ::open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char link[64], target[128] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    ::close(fd);
    return n > 0 && std::strstr(target, MEMFD_NAME) != nullptr;
}

void require_simulator()
{
    if (!answering_dev_mem())
        die("the simulated board is not the one answering /dev/mem here; refusing to touch it");
}

void set_input(unsigned bank, unsigned bit, bool high)
{
    ensure_board();
    BoardLock lock;
    if (bank < 4 && bit < 32)
        drive_input(bank, 1u << bit, high, board_now_us());
}

bool set_input(const std::string &header_pin, bool high)
{
    const HeaderPin *p = detail::header_pin(header_pin.c_str());
    if (p == nullptr || p->bank < 0)
        return false;
    set_input(static_cast<unsigned>(p->bank), p->bit, high);
    return true;
}

std::vector<Access> trace()
{
    BoardLock lock;
    std::uint64_t n = g_board.seq.load();
    if (n > TRACE_CAPACITY) {
        n = TRACE_CAPACITY;
        write_stderr("larkspur-sim: trace full; later accesses were not recorded\n");
    }
    return std::vector<Access>(g_board.trace, g_board.trace + n);
}

std::vector<Access> trace(const std::string &block)
{
    std::vector<Access> out;
    for (const Access &a : trace())
        if (block == a.block)
            out.push_back(a);
    return out;
}

void clear_trace()
{
    BoardLock lock;
    g_board.seq.store(0);
    g_board.trace_overflow = false;
}

namespace {

// LARKSPUR_SIM_ACTIVITY=1: the pin activity of the run, in words, on
// standard error when the process exits.
void print_activity()
{
    if (g_board.memfd < 0)
        return;
    if (g_board.mode == Mode::Memory) {
        write_stderr("larkspur-sim: memory mode keeps no record of pin activity\n");
        return;
    }
    // A pin toggled in a loop shows as one line with a count.
    const std::vector<std::string> lines = pin_activity(trace());
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t n = 1;
        while (i + n < lines.size() && lines[i + n] == lines[i])
            ++n;
        std::string out = "larkspur-sim: " + lines[i];
        if (n > 1)
            out += " (x" + std::to_string(n) + ")";
        out += "\n";
        write_stderr(out.c_str());
        i += n;
    }
    // What the outputs of the blocks the run used carry at its end.
    std::vector<std::string> used;
    for (const Access &a : trace())
        if (std::find(used.begin(), used.end(), a.block) == used.end())
            used.emplace_back(a.block);
    std::vector<std::string> carried;
    {
        BoardLock lock;
        carried = model_outputs(&used);
        for (const std::string &line : unrouted_outputs())
            carried.push_back(line);
    }
    for (const std::string &line : carried)
        write_stderr(("larkspur-sim: " + line + "\n").c_str());
}

}  // namespace

std::vector<std::string> outputs()
{
    ensure_board();
    BoardLock lock;
    return model_outputs();
}

void print_activity_at_exit()
{
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true))
        std::atexit(print_activity);
}

}  // namespace larkspur_sim
