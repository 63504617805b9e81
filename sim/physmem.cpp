// The simulated /dev/mem: the C library's open family answers exactly the
// path "/dev/mem" with a descriptor of one sparse memfd ("physical memory");
// mmap on such a descriptor maps a window of it. In memory mode the window
// is the memfd itself; in device mode it is an inaccessible reservation whose
// every access faults into the SIGSEGV handler below, which emulates the
// instruction against the register models and records it in the trace.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "decode.h"
#include "sim_internal.h"

namespace larkspur_sim {

namespace {

// The kernel shows this name in the /proc/self/fd link of the memfd, and answering_dev_mem
// searches that link for it to tell the simulated memory from a real device.
constexpr const char *MEMFD_NAME = "larkspur-sim-physmem";
constexpr int MAX_FDS = 4096;
constexpr int MAX_WINDOWS = 64;
// The trace holds accesses 0 to 65535. The sequence counter runs on past that, which is how
// trace() can tell that later ones were dropped.
constexpr std::size_t TRACE_CAPACITY = 1u << 16;

// ---- real C library entry points --------------------------------------

template <typename F>
F real(const char *name)
{
    // RTLD_NEXT starts the search after the object holding this code, so the lookup finds the C
    // library's function. A plain lookup would return the interposed entry point below, which
    // would then call itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);
using munmap_fn = int (*)(void *, size_t);
using close_fn = int (*)(int);

void *sys_mmap(void *addr, size_t length, int prot, int flags, int fd, std::uint64_t offset)
{
    static mmap64_fn fn = real<mmap64_fn>("mmap64");
    // Falls back to mmap where the library exports no separate mmap64.
    if (fn == nullptr)
        fn = real<mmap64_fn>("mmap");
    return fn(addr, length, prot, flags, fd, static_cast<off64_t>(offset));
}

int sys_munmap(void *addr, size_t length)
{
    static munmap_fn fn = real<munmap_fn>("munmap");
    return fn(addr, length);
}

int sys_close(int fd)
{
    static close_fn fn = real<close_fn>("close");
    return fn(fd);
}

// ---- board state ---------------------------------------------------------

struct WindowSlot {
    // Written last, with release order, when a slot is filled. The fault handler reads slots
    // without a lock, so a nonzero address must mean that phys, prot and length are already in
    // place.
    std::atomic<std::uintptr_t> virt{0};  // 0: free
    std::atomic<std::uint32_t> length{0};
    std::uint32_t phys = 0;
    int prot = 0;
};

struct Board {
    int memfd = -1;
    Mode mode = Mode::Device;
    // Per descriptor number: 0 when not ours, else 1 + its O_ACCMODE.
    std::atomic<std::uint8_t> fd_access[MAX_FDS] = {};
    WindowSlot windows[MAX_WINDOWS];
    // Shared read-write mappings of the memfd, separate from the windows the program maps. They
    // let registers be reached even though a device-mode window is inaccessible. The index is the
    // block's position in blocks(), which must therefore hold at most 16 entries.
    volatile std::uint8_t *view[16] = {};  // backing view per block (blocks() order)
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> snapshot;
    std::vector<std::string> strays;
    // A fixed array, because record() fills it inside the signal handler, where allocating memory
    // could deadlock.
    Access trace[TRACE_CAPACITY];
    std::atomic<std::uint64_t> seq{0};
    bool trace_overflow = false;
    int open_error = 0;
    std::uint32_t failing_phys = 0;
    int mapping_error = 0;
};

Board g_board;
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
// Guards board creation, the claiming of window slots and the stray list. Where both locks are
// needed, as in fresh_board, this one is taken before the board lock. It is not recursive, so code
// holding it must call make_board and not ensure_board.
pthread_mutex_t g_api_mutex = PTHREAD_MUTEX_INITIALIZER;

// The board lock: a spin lock, since the fault handler takes it and must
// not sleep. Holders outside the handler block signals first, so a SIGALRM
// handler that touches a window cannot interrupt the holder on its thread.
struct BoardLock {
    sigset_t saved;
    bool from_handler;
    explicit BoardLock(bool in_handler = false) : from_handler(in_handler)
    {
        // In the fault handler the signals are blocked already, since install_handler fills
        // sa_mask.
        if (!from_handler) {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &saved);
        }
        while (g_lock.test_and_set(std::memory_order_acquire))
            ;
    }
    ~BoardLock()
    {
        // The lock is released before the signal mask is restored. In the other order a pending
        // signal could run its handler here, touch a window, and spin forever on a lock its own
        // thread holds.
        g_lock.clear(std::memory_order_release);
        if (!from_handler)
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
};

Mode mode_from_environment()
{
    const char *m = std::getenv("LARKSPUR_SIM_MODE");
    // Only the exact word "memory" selects memory mode; an unset variable or another value gives
    // device mode.
    return m != nullptr && std::strcmp(m, "memory") == 0 ? Mode::Memory : Mode::Device;
}

void write_stderr(const char *text)
{
    std::size_t n = std::strlen(text);
    // write() may take only part of the text, so the loop goes on from where it stopped; an error
    // drops the rest. Plain write() is used because the fault handler prints through here and
    // stdio is not async-signal-safe.
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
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

void unmap_views()
{
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i) {
        if (g_board.view[i] != nullptr)
            sys_munmap(const_cast<std::uint8_t *>(g_board.view[i]), bl[i].length);
        g_board.view[i] = nullptr;
    }
}

void make_board(Mode mode, Start start)
{
    // Rebuilding does not close the program's old descriptors or unmap its old windows; it only
    // stops recognising them. A program that goes on after fresh_board must open and map again.
    if (g_board.memfd >= 0) {
        for (int fd = 0; fd < MAX_FDS; ++fd)
            g_board.fd_access[fd].store(0);
        unmap_views();
        sys_close(g_board.memfd);
    }
    // The file is sparse: ftruncate64 gives it the full physical size, but pages take memory only
    // once touched, and unwritten ones read as zero.
    const int fd = static_cast<int>(syscall(SYS_memfd_create, MEMFD_NAME, MFD_CLOEXEC));
    if (fd < 0 || ftruncate64(fd, static_cast<off64_t>(detail::PHYS_SIZE)) != 0)
        die("cannot create the physical-memory file");
    // Keep the memfd off the low descriptor numbers a test may want free.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 512);
    // The duplication fails when, for instance, the descriptor limit is 512 or lower; the original
    // number is then kept.
    if (high >= 0) {
        sys_close(fd);
        g_board.memfd = high;
    } else {
        g_board.memfd = fd;
    }
    g_board.mode = mode;
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i) {
        void *v = sys_mmap(nullptr, bl[i].length, PROT_READ | PROT_WRITE, MAP_SHARED, g_board.memfd, bl[i].phys);
        if (v == MAP_FAILED)
            die("cannot map a block's backing view");
        g_board.view[i] = static_cast<volatile std::uint8_t *>(v);
    }
    for (WindowSlot &w : g_board.windows) {
        w.virt.store(0);
        w.length.store(0);
    }
    g_board.seq.store(0);
    g_board.trace_overflow = false;
    g_board.open_error = 0;
    g_board.mapping_error = 0;
    g_board.snapshot.clear();
    g_board.strays.clear();
    // The models start last, when the views are in place: reg_ptr returns null for a block that
    // has no view yet.
    detail::model_reset_inputs();
    detail::model_start(start);
}

void ensure_board()
{
    if (g_board.memfd < 0) {
        pthread_mutex_lock(&g_api_mutex);
        // Tested again under the mutex, because another thread may have built the board while this
        // one waited. A second make_board would throw that board away along with its open
        // descriptors.
        if (g_board.memfd < 0)
            make_board(mode_from_environment(), Start::Booted);
        pthread_mutex_unlock(&g_api_mutex);
    }
}

bool is_dev_mem(const char *path)
{
    return path != nullptr && std::strcmp(path, "/dev/mem") == 0;
}

bool is_sim_fd(int fd)
{
    // The range is tested first because fd may be -1, as for anonymous mappings. Numbers from
    // MAX_FDS up are never ours, since open_dev_mem refuses to hand them out.
    return fd >= 0 && fd < MAX_FDS && g_board.fd_access[fd].load(std::memory_order_acquire) != 0;
}

bool activity_requested()
{
    const char *e = std::getenv("LARKSPUR_SIM_ACTIVITY");
    // Unset, empty and "0" all mean off.
    return e != nullptr && *e != '\0' && std::strcmp(e, "0") != 0;
}

int open_dev_mem(int flags)
{
    ensure_board();
    // Registered here, after every static object of the process exists, so
    // that the report runs before any of them is destroyed at exit.
    static const bool activity = activity_requested();
    if (activity)
        print_activity_at_exit();
    if (g_board.open_error != 0) {
        errno = g_board.open_error;
        return -1;
    }
    // A new descriptor of the physical-memory file, at the lowest free
    // number as open() would give.
    const int fd = fcntl(g_board.memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0)
        return -1;
    if (fd >= MAX_FDS) {
        sys_close(fd);
        errno = EMFILE;
        return -1;
    }
    // Adding 1 keeps 0 free for "not ours": O_RDONLY (0) is stored as 1, O_WRONLY (1) as 2 and
    // O_RDWR (2) as 3. map_window subtracts the 1 again.
    g_board.fd_access[fd].store(static_cast<std::uint8_t>(1 + (flags & O_ACCMODE)), std::memory_order_release);
    return fd;
}

// ---- fault handling (device mode) ---------------------------------------

struct sigaction g_previous_segv;
std::atomic<bool> g_handler_installed{false};

WindowSlot *window_at(std::uintptr_t address)
{
    for (WindowSlot &w : g_board.windows) {
        const std::uintptr_t v = w.virt.load(std::memory_order_acquire);
        // One unsigned comparison checks both ends. With a window at 0x5000 of length 0x1000,
        // 0x5FFF gives 0xFFF and matches, 0x6000 gives 0x1000 and does not, and 0x4FFF wraps to a
        // huge value and fails too.
        if (v != 0 && address - v < w.length.load(std::memory_order_relaxed))
            return &w;
    }
    return nullptr;
}

// Carries the reason for a refused access from bus() back to on_segv, passing through
// emulate_access as the opaque cookie.
struct FaultNote {
    char why[200];
};

void record(std::uint32_t phys, unsigned width, bool write, std::uint32_t value)
{
    // The counter is advanced even when the trace is full, so it gives the number of accesses
    // since the last clear, not the number stored.
    const std::uint64_t seq = g_board.seq.fetch_add(1, std::memory_order_relaxed);
    if (seq >= TRACE_CAPACITY) {
        g_board.trace_overflow = true;
        return;
    }
    const Block *b = block_at(phys);
    Access &a = g_board.trace[seq];
    a.seq = seq;
    a.block = b ? b->name : "?";
    // Outside the blocks the full physical address is stored as the offset, under the name "?".
    // Access::phys finds no block of that name and returns the offset as it stands.
    a.offset = b ? phys - b->phys : phys;
    a.width = static_cast<std::uint8_t>(width);
    a.write = write;
    a.value = value;
    a.thread = static_cast<long>(syscall(SYS_gettid));
}

// The callback through which emulate_access performs the decoded load or store. For a store, value
// holds the data on entry; for a load, the model fills it in. Returning false refuses the access
// and leaves the reason in the note.
bool bus(std::uintptr_t address, unsigned width, bool is_write, std::uint32_t *value, void *cookie)
{
    FaultNote *note = static_cast<FaultNote *>(cookie);
    WindowSlot *w = window_at(address);
    // The whole access has to fit, not just its first byte: 4 bytes at offset 0xFFE of a
    // 0x1000-byte window end at 0x1002 and are refused.
    if (w == nullptr || address + width - w->virt.load() > w->length.load()) {
        std::snprintf(note->why, sizeof note->why, "access at %p (%u bytes) outside the simulated windows",
                      reinterpret_cast<void *>(address), width);
        return false;
    }
    const std::uint32_t phys = w->phys + static_cast<std::uint32_t>(address - w->virt.load());
    // The reservation is PROT_NONE, so the kernel faults on loads and stores alike. The protection
    // the program asked for is known only from the slot and has to be checked here.
    if (is_write && !(w->prot & PROT_WRITE)) {
        std::snprintf(note->why, sizeof note->why, "store to physical 0x%08x through a window mapped without PROT_WRITE", phys);
        return false;
    }
    // One lock spans the model and the record, so the trace order is the order in which the models
    // saw the accesses.
    BoardLock lock(true);
    if (!detail::model_access(phys, width, is_write, value, note->why, sizeof note->why))
        return false;
    // Recorded only after the model has accepted the access: refused ones leave no entry, and a
    // load is logged with the value the model returned.
    record(phys, width, is_write, *value);
    return true;
}

void pass_on(int sig, siginfo_t *info, void *context)
{
    // Hands a fault that is not ours to the handler that was installed before. SA_SIGINFO tells
    // which of the two handler fields, which may share storage, is the valid one.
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
    // The interrupted code executed a plain load or store, which cannot change errno, so system
    // calls made while emulating it must not show through.
    const int saved_errno = errno;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    WindowSlot *w = window_at(address);
    // In memory mode a window is ordinary memory, so a fault inside one is a genuine fault and is
    // passed on as well.
    if (w == nullptr || g_board.mode != Mode::Device) {
        errno = saved_errno;
        pass_on(sig, info, context);
        return;
    }
    FaultNote note;
    note.why[0] = '\0';
    auto *uc = static_cast<ucontext_t *>(context);
    const DecodeResult r = emulate_access(uc, address, bus, &note);
    if (r == DecodeResult::Emulated) {
        // Returning restores the registers held in uc, so the thread continues from the state
        // emulate_access left there.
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
    // With the default action restored, a SIGBUS handler of the program's own cannot intercept the
    // death.
    signal(SIGBUS, SIG_DFL);
    // SIGBUS is blocked while this handler runs, so it stays pending and is delivered on return.
    // If the interrupted code had it blocked, the instruction faults again and the default SIGSEGV
    // action ends the process.
    raise(SIGBUS);
}

void install_handler()
{
    bool expected = false;
    // Installs once per process. A second sigaction would save on_segv as its own predecessor, and
    // pass_on would then call it without end.
    if (!g_handler_installed.compare_exchange_strong(expected, true))
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous_segv);
}

// ---- mapping -------------------------------------------------------------

void note_stray_mapping(std::uint64_t phys, std::size_t length)
{
    // A window passes only if it lies entirely within one block. For a block at 0x1000 of length
    // 0x1000, a window of 0x1000 bytes at 0x1000 ends at 0x2000 and passes, while one of 0x2000
    // bytes is reported. A report does not refuse the mapping.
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

void *map_window(int fd, void *addr, size_t length, int prot, int flags, std::uint64_t offset)
{
    // The offset must be a multiple of 4 KiB. A window may end exactly at PHYS_SIZE but not beyond
    // it.
    if (length == 0 || offset + length > detail::PHYS_SIZE || (offset & 0xFFF) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // As the kernel: a shared writable mapping needs a descriptor open for
    // writing, any mapping one open for reading.
    const int access = g_board.fd_access[fd].load() - 1;
    if (access == O_WRONLY || ((prot & PROT_WRITE) && (flags & MAP_SHARED) && access != O_RDWR)) {
        errno = EACCES;
        return MAP_FAILED;
    }
    // Matches only a window that starts at failing_phys; one that merely contains the address
    // still maps.
    if (g_board.mapping_error != 0 && offset == g_board.failing_phys) {
        errno = g_board.mapping_error;
        return MAP_FAILED;
    }
    void *p;
    if (g_board.mode == Mode::Memory) {
        p = sys_mmap(addr, length, prot, flags, g_board.memfd, offset);
    } else {
        // The handler goes in before the window exists, because the program may touch the window
        // as soon as mmap returns.
        install_handler();
        // Reserves address space only. Of the caller's flags just MAP_FIXED is kept, so addr stays
        // a hint without it; the requested protection is remembered in the slot for bus() to
        // apply.
        p = sys_mmap(addr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED), -1, 0);
    }
    if (p == MAP_FAILED)
        return p;
    pthread_mutex_lock(&g_api_mutex);
    note_stray_mapping(offset, length);
    bool recorded = false;
    // The mutex keeps two threads from claiming the same free slot. The address is stored last
    // because it makes the slot visible to window_at.
    for (WindowSlot &w : g_board.windows) {
        if (w.virt.load() == 0) {
            w.phys = static_cast<std::uint32_t>(offset);
            w.prot = prot;
            w.length.store(static_cast<std::uint32_t>(length));
            w.virt.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
            recorded = true;
            break;
        }
    }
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

void forget_windows(void *addr, size_t length)
{
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
    for (WindowSlot &w : g_board.windows) {
        const std::uintptr_t v = w.virt.load();
        // Tests two half-open ranges for overlap, so neighbours that only touch do not count:
        // unmapping 0x4000 to 0x5000 leaves a window that starts at 0x5000 alone.
        if (v != 0 && v < a + length && a < v + w.length.load())
            w.virt.store(0, std::memory_order_release);
    }
}

}  // namespace

// ---- the test API --------------------------------------------------------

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

void refuse_open(int error)
{
    // The board has to exist before the error is stored, since make_board resets it to 0. The
    // error applies to later opens of /dev/mem until it is set to 0 or a fresh board is made.
    ensure_board();
    g_board.open_error = error;
}

void fail_mapping(std::uint32_t phys, int error)
{
    ensure_board();
    g_board.failing_phys = phys;
    // Only one address can be set to fail at a time, and error 0 turns the failure off.
    g_board.mapping_error = error;
}

std::uint32_t Access::phys() const
{
    for (const Block &b : blocks())
        if (std::strcmp(b.name, block) == 0)
            return b.phys + offset;
    return offset;
}

namespace detail {

// Finds the backing word of a physical address, rounding down to 4 bytes: offset 0x13E yields the
// word at 0x13C. Returns null outside the blocks, and callers such as peek then go to the file
// itself.
volatile std::uint32_t *reg_ptr(std::uint32_t phys)
{
    const auto &bl = blocks();
    for (std::size_t i = 0; i < bl.size(); ++i)
        if (phys >= bl[i].phys && phys - bl[i].phys < bl[i].length && g_board.view[i] != nullptr)
            return reinterpret_cast<volatile std::uint32_t *>(g_board.view[i] + ((phys - bl[i].phys) & ~3u));
    return nullptr;
}

}  // namespace detail

std::uint32_t peek(std::uint32_t phys)
{
    ensure_board();
    // Reads the stored word directly, without model_access or record, so looking at a register
    // neither triggers the model's access handling nor adds to the trace.
    BoardLock lock;
    if (volatile std::uint32_t *r = detail::reg_ptr(phys))
        return *r;
    std::uint32_t v = 0;
    if (pread64(g_board.memfd, &v, sizeof v, phys & ~3u) != sizeof v)
        return 0;
    return v;
}

void poke(std::uint32_t phys, std::uint32_t value)
{
    ensure_board();
    BoardLock lock;
    if (volatile std::uint32_t *r = detail::reg_ptr(phys)) {
        *r = value;
        return;
    }
    // Addresses outside the blocks have no view and are written through the file. Failure is
    // fatal, as a test would otherwise run on a preset that was never made.
    if (pwrite64(g_board.memfd, &value, sizeof value, phys & ~3u) != sizeof value)
        die("cannot preset physical memory");
}

std::uint32_t peek(const std::string &name)
{
    const std::uint32_t a = reg_address(name);
    // reg_address reports an unknown name as 0, so address 0 cannot be reached by name, only by
    // number.
    if (a == 0)
        die(("unknown register name " + name).c_str());
    return peek(a);
}

void poke(const std::string &name, std::uint32_t value)
{
    const std::uint32_t a = reg_address(name);
    if (a == 0)
        die(("unknown register name " + name).c_str());
    poke(a, value);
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
        std::vector<std::uint32_t> words(b.length / 4);
        // Each address here lies inside a block, and make_board mapped a view for each block, so
        // reg_ptr is not null.
        for (std::uint32_t i = 0; i < words.size(); ++i)
            words[i] = *detail::reg_ptr(b.phys + 4 * i);
        g_board.snapshot.emplace_back(b.phys, std::move(words));
    }
}

std::vector<Change> changes_since_snapshot()
{
    std::vector<Change> out;
    BoardLock lock;
    for (const auto &[phys, words] : g_board.snapshot)
        for (std::uint32_t i = 0; i < words.size(); ++i) {
            const std::uint32_t now = *detail::reg_ptr(phys + 4 * i);
            // Compares end states only: a register that was changed and then set back is not
            // listed. With no snapshot taken the result is empty.
            if (now != words[i])
                out.push_back({phys + 4 * i, words[i], now});
        }
    return out;
}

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
            // Memory that was never written reads as zero, so a non-zero word outside the blocks
            // shows that something was stored there.
            if (block_at(phys) == nullptr && peek(phys) != 0) {
                char line[120];
                std::snprintf(line, sizeof line, "store outside the board's blocks at physical 0x%08x", phys);
                out.emplace_back(line);
            }
        }
    }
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
    // RTLD_DEFAULT returns the definition that comes first in the program's search order. If
    // another library answers one of these names ahead of this one, the addresses differ and the
    // check fails.
    for (const auto &e : kEntries)
        if (dlsym(RTLD_DEFAULT, e.name) != e.ours)
            return false;
    // And the descriptor "/dev/mem" gives must be the physical-memory file.
    const int fd = ::open("/dev/mem", O_RDONLY | O_CLOEXEC);
    // An error set through refuse_open also ends here, so the check answers false while opens are
    // being refused.
    if (fd < 0)
        return false;
    char link[64], target[128] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate its result; the zeroed buffer with one byte held back does.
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
    // Out-of-range numbers are ignored without a report. The bit test also keeps the shift
    // defined, since shifting a 32-bit value by 32 is not.
    if (bank < 4 && bit < 32)
        detail::model_set_input(bank, 1u << bit, high);
}

bool set_input(const std::string &header_pin, bool high)
{
    const detail::HeaderPin *p = detail::header_pin(header_pin.c_str());
    // A negative bank marks a header pin without a GPIO, which has no input to drive.
    if (p == nullptr || p->bank < 0)
        return false;
    set_input(static_cast<unsigned>(p->bank), p->bit, high);
    return true;
}

std::vector<Access> trace()
{
    BoardLock lock;
    std::uint64_t n = g_board.seq.load();
    // The counter may exceed the array, so it is cut to the capacity before copying: after 70000
    // accesses the first 65536 are returned.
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
    // Resetting the counter is enough: old entries stay in the array but are no longer read, and
    // new accesses overwrite them from index 0.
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
    // Folds only neighbouring equal lines: A, A, A, B, A prints "A (x3)", "B" and "A", which keeps
    // the order of events visible.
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
}

}  // namespace

void print_activity_at_exit()
{
    static std::atomic<bool> registered{false};
    // atexit runs a function once per registration, so only the first caller may register it, or
    // the report would be printed several times.
    if (!registered.exchange(true))
        std::atexit(print_activity);
}

}  // namespace larkspur_sim

// ---- interposed C library entry points -----------------------------------

using namespace larkspur_sim;

namespace {

mode_t mode_argument(int flags, va_list ap)
{
    // Reading a variadic argument that was not passed is undefined, so the flags decide. O_TMPFILE
    // includes the O_DIRECTORY bit, which is why all of its bits are compared: a plain directory
    // open must not count.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return static_cast<mode_t>(va_arg(ap, int));
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    // Only this exact spelling is simulated; another path to the same device goes to the C
    // library. There m is 0 when the caller passed no mode, and open ignores it without a creating
    // flag.
    if (is_dev_mem(path))
        return open_dev_mem(flags);
    static open_fn fn = real<open_fn>("open");
    return fn(path, flags, m);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    if (is_dev_mem(path))
        return open_dev_mem(flags);
    static open_fn fn = real<open_fn>("open64");
    return fn(path, flags, m);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    // The path is absolute, so dirfd has no bearing on it.
    if (is_dev_mem(path))
        return open_dev_mem(flags);
    static openat_fn fn = real<openat_fn>("openat");
    return fn(dirfd, path, flags, m);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    if (is_dev_mem(path))
        return open_dev_mem(flags);
    static openat_fn fn = real<openat_fn>("openat64");
    return fn(dirfd, path, flags, m);
}

// Fortified open (-D_FORTIFY_SOURCE) calls these when no mode is passed.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    if (is_dev_mem(path))
        return open_dev_mem(flags);
    static open2_fn fn = real<open2_fn>("__open_2");
    return fn(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    if (is_dev_mem(path))
        return open_dev_mem(flags);
    static open2_fn fn = real<open2_fn>("__open64_2");
    return fn(path, flags);
}

__attribute__((visibility("default"))) void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    // A negative offset is refused before the cast, which would turn it into a huge unsigned one.
    if (is_sim_fd(fd))
        return offset < 0 ? (errno = EINVAL, MAP_FAILED)
                          : map_window(fd, addr, length, prot, flags, static_cast<std::uint64_t>(offset));
    static mmap_fn fn = real<mmap_fn>("mmap");
    return fn(addr, length, prot, flags, fd, offset);
}

#if !defined(__x86_64__)
// On 64-bit targets glibc's mmap64 is mmap itself; on armhf it is separate.
__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    if (is_sim_fd(fd))
        return offset < 0 ? (errno = EINVAL, MAP_FAILED)
                          : map_window(fd, addr, length, prot, flags, static_cast<std::uint64_t>(offset));
    static mmap64_fn fn = real<mmap64_fn>("mmap64");
    return fn(addr, length, prot, flags, fd, offset);
}
#else
__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset)
    __attribute__((alias("mmap")));
#endif

__attribute__((visibility("default"))) int munmap(void *addr, size_t length)
{
    // The windows are forgotten before the memory is released. Afterwards another thread could be
    // given the same addresses, and its mapping would be taken for a simulated window.
    forget_windows(addr, length);
    return sys_munmap(addr, length);
}

__attribute__((visibility("default"))) int close(int fd)
{
    // The mark is cleared before the number is freed. If it were cleared afterwards, another
    // thread could already have received the number from open_dev_mem and would lose its new mark.
    // Windows mapped through the descriptor stay valid, as real mappings do after close.
    if (fd >= 0 && fd < MAX_FDS)
        g_board.fd_access[fd].store(0, std::memory_order_release);
    return sys_close(fd);
}

}  // extern "C"
