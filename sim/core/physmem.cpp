// The simulated /dev/mem: the C library's open family (interpose.cpp)
// answers exactly the path "/dev/mem" with a descriptor of one sparse memfd
// ("physical memory"); mmap on such a descriptor maps a window of it. In
// memory mode the window is the memfd itself; in device mode it is an
// inaccessible reservation whose every access faults into the handler of
// fault.cpp, which emulates the instruction against the register models.
// This file holds the board state: the memfd, the descriptors and windows.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

using munmap_fn = int (*)(void *, size_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);

std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

Mode mode_from_environment()
{
    const char *m = std::getenv("LARKSPUR_SIM_MODE");
    return m != nullptr && std::strcmp(m, "memory") == 0 ? Mode::Memory : Mode::Device;
}

// LARKSPUR_SIM_PACING=time paces the converter by the board clock; count
// (the default) by reads of its FIFO counts.
Pacing pacing_from_environment()
{
    const char *p = std::getenv("LARKSPUR_SIM_PACING");
    return p != nullptr && std::strcmp(p, "time") == 0 ? Pacing::Time : Pacing::Count;
}

void unmap_views()
{
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i) {
        if (g_board.view[i] != nullptr)
            sys_munmap(const_cast<std::uint8_t *>(g_board.view[i]), bl[i].length);
        g_board.view[i] = nullptr;
    }
}

bool activity_requested()
{
    const char *e = std::getenv("LARKSPUR_SIM_ACTIVITY");
    return e != nullptr && *e != '\0' && std::strcmp(e, "0") != 0;
}

void note_stray_mapping(std::uint64_t phys, std::size_t length)
{
    for (const Block &b : blocks())
        if (phys >= b.phys && phys + length <= b.phys + static_cast<std::uint64_t>(b.length))
            return;
    char line[160];
    std::snprintf(line, sizeof line, "window of 0x%zx bytes at physical 0x%08llx holds no block of the board",
                  length, static_cast<unsigned long long>(phys));
    g_board.strays.emplace_back(line);
    write_stderr("larkspur-sim: ");
    write_stderr(line);
    write_stderr("\n");
}

// A read or write through a /dev/mem descriptor reaches physical memory at
// the file position: on a board, console text written into the SoC's
// address space. Reported as a stray and refused.
ssize_t stray_transfer(int fd, const char *what, std::size_t count)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s of %zu bytes through /dev/mem descriptor %d", what, count, fd);
    pthread_mutex_lock(&g_api_mutex);
    g_board.strays.emplace_back(line);
    pthread_mutex_unlock(&g_api_mutex);
    write_stderr("larkspur-sim: ");
    write_stderr(line);
    write_stderr("\n");
    errno = EIO;
    return -1;
}

ssize_t dev_mem_read(void *, int fd, void *, std::size_t count)
{
    return stray_transfer(fd, "read", count);
}

ssize_t dev_mem_write(void *, int fd, const void *, std::size_t count)
{
    return stray_transfer(fd, "write", count);
}

const fds::FileOps kDevMemOps = {dev_mem_read, dev_mem_write, nullptr, nullptr};

volatile std::uint8_t *backing(std::uint32_t phys)
{
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i)
        if (phys >= bl[i].phys && phys - bl[i].phys < bl[i].length && g_board.view[i] != nullptr)
            return g_board.view[i] + (phys - bl[i].phys);
    return nullptr;
}

}  // namespace

Board g_board;
pthread_mutex_t g_api_mutex = PTHREAD_MUTEX_INITIALIZER;

BoardLock::BoardLock(bool in_handler) : from_handler_(in_handler)
{
    if (!from_handler_) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    while (g_lock.test_and_set(std::memory_order_acquire))
        ;
}

BoardLock::~BoardLock()
{
    g_lock.clear(std::memory_order_release);
    if (!from_handler_)
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void *sys_mmap(void *addr, std::size_t length, int prot, int flags, int fd, std::uint64_t offset)
{
    static mmap64_fn fn = real<mmap64_fn>("mmap64");
    if (fn == nullptr)
        fn = real<mmap64_fn>("mmap");
    return fn(addr, length, prot, flags, fd, static_cast<off64_t>(offset));
}

int sys_munmap(void *addr, std::size_t length)
{
    static munmap_fn fn = real<munmap_fn>("munmap");
    return fn(addr, length);
}

int sys_close(int fd)
{
    return fds::real_close(fd);
}

void write_stderr(const char *text)
{
    if (dev_mem_file(STDERR_FILENO) != nullptr)
        return;
    std::size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = fds::real_write(STDERR_FILENO, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

[[noreturn]] void die(const char *what)
{
    char line[512];
    std::snprintf(line, sizeof line, "larkspur-sim: %s\n", what);
    write_stderr(line);
    std::abort();
}

void make_board(Mode mode, Start start)
{
    if (g_board.memfd >= 0) {
        fds::forget_all(fds::Kind::PhysMem);
        unmap_views();
        sys_close(g_board.memfd);
    }
    const int fd = static_cast<int>(syscall(SYS_memfd_create, MEMFD_NAME, MFD_CLOEXEC));
    if (fd < 0 || ftruncate64(fd, static_cast<off64_t>(PHYS_SIZE)) != 0)
        die("cannot create the physical-memory file");
    // Keep the memfd off the low descriptor numbers a test may want free.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 512);
    if (high >= 0) {
        sys_close(fd);
        g_board.memfd = high;
    } else {
        g_board.memfd = fd;
    }
    g_board.mode = mode;
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i) {
        if (inner_block(bl[i]))
            continue;  // backed by the view of the block around it
        void *v = sys_mmap(nullptr, bl[i].length, PROT_READ | PROT_WRITE, MAP_SHARED, g_board.memfd, bl[i].phys);
        if (v == MAP_FAILED)
            die("cannot map a block's backing view");
        g_board.view[i] = static_cast<volatile std::uint8_t *>(v);
    }
    for (WindowSlot &w : g_board.windows) {
        w.virt.store(0);
        w.length.store(0);
    }
    g_board.environment_read = false;
    start_board(start);
}

std::atomic<std::uint32_t> g_pad_writes{1};

void pads_written()
{
    g_pad_writes.fetch_add(1, std::memory_order_relaxed);
}

bool pads_changed_since(std::uint32_t *seen)
{
    const std::uint32_t now = g_pad_writes.load(std::memory_order_relaxed);
    const bool changed = now != *seen || g_board.mode == Mode::Memory;
    *seen = now;
    return changed;
}

void start_board(Start start)
{
    // Zero first: the start functions write only the registers whose start
    // value is not 0.
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i)
        if (g_board.view[i] != nullptr)
            std::memset(const_cast<std::uint8_t *>(g_board.view[i]), 0, bl[i].length);
    g_board.seq.store(0);
    g_board.trace_overflow = false;
    g_board.open_error = 0;
    g_board.mapping_error = 0;
    g_board.snapshot.clear();
    g_board.strays.clear();
    stimulus_reset();
    select_pacing(pacing_from_environment());
    model_start(start);
    if (start == Start::Booted)
        apply_boot_config();  // a board from reset has run no device tree
    pads_written();
}

void ensure_board()
{
    if (g_board.memfd < 0) {
        pthread_mutex_lock(&g_api_mutex);
        if (g_board.memfd < 0)
            make_board(mode_from_environment(), Start::Booted);
        pthread_mutex_unlock(&g_api_mutex);
    }
}

bool is_dev_mem(const char *path)
{
    return path != nullptr && std::strcmp(path, "/dev/mem") == 0;
}

const fds::File *dev_mem_file(int fd)
{
    const fds::File *f = fds::lookup(fd);
    return f != nullptr && f->kind == fds::Kind::PhysMem ? f : nullptr;
}

namespace {

// larkspur-sim --vcd FILE [--vcd-pins LIST] and --stimulus FILE: both start
// with the board's first open of /dev/mem (time 0 of the file and of the
// script). The wrapper has checked them before the program started.
void start_from_environment()
{
    std::string error;
    const std::uint64_t origin = board_now_us();
    const char *vcd = std::getenv("LARKSPUR_SIM_VCD");
    if (vcd != nullptr && *vcd != '\0') {
        const char *pins = std::getenv("LARKSPUR_SIM_VCD_PINS");
        if (!start_vcd_at(vcd, pins != nullptr ? pins : "", origin, &error))
            write_stderr(("larkspur-sim: --vcd: " + error + "\n").c_str());
    }
    const char *stimulus = std::getenv("LARKSPUR_SIM_STIMULUS");
    if (stimulus != nullptr && *stimulus != '\0' && !load_stimulus_file_at(stimulus, origin, &error))
        write_stderr(("larkspur-sim: --stimulus " + std::string(stimulus) + ": " + error + "\n").c_str());
}

}  // namespace

std::uint64_t board_now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void with_board_lock(const std::function<void()> &body)
{
    ensure_board();
    BoardLock lock;
    body();
}

int open_dev_mem(int flags)
{
    ensure_board();
    // Registered here, after every static object of the process exists, so
    // that the report runs before any of them is destroyed at exit.
    static const bool activity = activity_requested();
    if (activity)
        print_activity_at_exit();
    if (!g_board.environment_read) {
        g_board.environment_read = true;
        start_from_environment();
    }
    // larkspur-sim --serve: the viewer's state file, attached once.
    static const bool live = [] {
        const char *path = std::getenv("LARKSPUR_SIM_LIVE");
        if (path == nullptr || *path == '\0')
            return false;
        if (!live_attach(path))
            write_stderr("larkspur-sim: --serve: cannot attach the viewer's state file; the page stays empty\n");
        return true;
    }();
    (void)live;
    if (g_board.open_error != 0) {
        errno = g_board.open_error;
        return -1;
    }
    // A new descriptor of the physical-memory file, at the lowest free
    // number as open() would give. All of them share the memfd's file
    // position, which therefore shows any read or write made through one.
    const int fd = fcntl(g_board.memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0)
        return -1;
    if (!fds::attach(fd, fds::Kind::PhysMem, &kDevMemOps, nullptr, flags & O_ACCMODE)) {
        sys_close(fd);
        errno = EMFILE;
        return -1;
    }
    return fd;
}


namespace {

bool overlaps_window(std::uintptr_t begin, std::uintptr_t end)
{
    for (const WindowSlot &w : g_board.windows) {
        const std::uintptr_t v = w.virt.load(std::memory_order_acquire);
        if (v != 0 && v < end && begin < v + w.length.load(std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Called with g_api_mutex held. A slot is filled before its address makes
// it visible to the fault handler.
bool record_window(std::uintptr_t virt, std::uint32_t length, std::uint32_t phys, int prot)
{
    for (WindowSlot &w : g_board.windows) {
        if (w.virt.load() == 0) {
            w.phys = phys;
            w.prot = prot;
            w.length.store(length);
            w.virt.store(virt, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// Called with g_api_mutex held, after [begin, end) was unmapped or mapped
// over: the windows there keep only their pages outside it. A part before
// the range stays in its slot (its length shrinks); a part after it moves
// to a slot of its own, recorded before the old one shrinks or frees, so
// the fault handler finds every page that stays mapped at every moment.
void forget_range(std::uintptr_t begin, std::uintptr_t end)
{
    for (WindowSlot &w : g_board.windows) {
        const std::uintptr_t v = w.virt.load();
        const std::uintptr_t v_end = v + w.length.load();
        if (v == 0 || v >= end || begin >= v_end)
            continue;
        if (end < v_end &&
            !record_window(end, static_cast<std::uint32_t>(v_end - end),
                           w.phys + static_cast<std::uint32_t>(end - v), w.prot))
            write_stderr("larkspur-sim: too many windows mapped at once; the rest of a window partly unmapped is no longer followed\n");
        if (v < begin)
            w.length.store(static_cast<std::uint32_t>(begin - v), std::memory_order_release);
        else
            w.virt.store(0, std::memory_order_release);
    }
}

}  // namespace

bool emulated_window(std::uint32_t phys, std::uint64_t length)
{
    if (g_board.mode == Mode::Device)
        return true;
    // The clock module in memory mode too: IDLEST is the hardware's answer
    // to MODULEMODE, never what was stored, and the library waits for it.
    const Block *cm = nullptr;
    const Model *m = model_at(phys, nullptr, &cm);
    return m != nullptr && m->serves_clocks && phys + length <= cm->phys + std::uint64_t{cm->length};
}

WindowSlot *window_at(std::uintptr_t address)
{
    for (WindowSlot &w : g_board.windows) {
        const std::uintptr_t v = w.virt.load(std::memory_order_acquire);
        if (v != 0 && address - v < w.length.load(std::memory_order_relaxed))
            return &w;
    }
    return nullptr;
}

void *map_window(int fd, void *addr, size_t length, int prot, int flags, std::uint64_t offset)
{
    if (length == 0 || offset + length > PHYS_SIZE || (offset & 0xFFF) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // As the kernel: a shared writable mapping needs a descriptor open for
    // writing, any mapping one open for reading.
    const int access = dev_mem_file(fd)->access_mode;
    if (access == O_WRONLY || ((prot & PROT_WRITE) && (flags & MAP_SHARED) && access != O_RDWR)) {
        errno = EACCES;
        return MAP_FAILED;
    }
    if (g_board.mapping_error != 0 && offset == g_board.failing_phys) {
        errno = g_board.mapping_error;
        return MAP_FAILED;
    }
    // The mapping and its record are made under the mutex that munmap holds
    // from its unmap to its forgetting (unmap_range): a window the kernel
    // places where one was just unmapped is never forgotten for it.
    pthread_mutex_lock(&g_api_mutex);
    void *p;
    if (!emulated_window(static_cast<std::uint32_t>(offset), length)) {
        p = sys_mmap(addr, length, prot, flags, g_board.memfd, offset);
    } else {
        install_handler();
        p = sys_mmap(addr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED), -1, 0);
    }
    if (p == MAP_FAILED) {
        pthread_mutex_unlock(&g_api_mutex);
        return p;
    }
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    // A fixed mapping replaced whatever was there, windows included.
    forget_range(begin, begin + length);
    note_stray_mapping(offset, length);
    const bool recorded = record_window(begin, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(offset), prot);
    pthread_mutex_unlock(&g_api_mutex);
    if (!recorded) {
        // A window the simulator cannot follow would be a silent hole.
        write_stderr("larkspur-sim: too many windows mapped at once; refusing another\n");
        sys_munmap(p, length);
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return p;
}

int unmap_range(void *addr, std::size_t length)
{
    // The kernel unmaps whole pages; an end beyond the address space stands
    // for all of it (such a call fails, and then forgets nothing).
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
    const std::uintptr_t pages = length > UINTPTR_MAX - page ? UINTPTR_MAX : (length + page - 1) & ~(page - 1);
    const std::uintptr_t end = pages > UINTPTR_MAX - a ? UINTPTR_MAX : a + pages;
    if (!overlaps_window(a, end))
        return sys_munmap(addr, length);
    // Only what the kernel did unmap is forgotten: a refused call (an
    // unaligned address, an empty or oversized range) keeps every window.
    pthread_mutex_lock(&g_api_mutex);
    const int r = sys_munmap(addr, length);
    const int saved_errno = errno;
    if (r == 0)
        forget_range(a, end);
    pthread_mutex_unlock(&g_api_mutex);
    errno = saved_errno;
    return r;
}

volatile std::uint32_t *reg32(std::uint32_t phys)
{
    return reinterpret_cast<volatile std::uint32_t *>(backing(phys & ~3u));
}

volatile std::uint16_t *reg16(std::uint32_t phys)
{
    return reinterpret_cast<volatile std::uint16_t *>(backing(phys & ~1u));
}

}  // namespace larkspur_sim::detail
