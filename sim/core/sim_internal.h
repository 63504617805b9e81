// The simulated board's plumbing, shared by its parts: the board state
// (physmem.cpp), the fault handler (fault.cpp), the C library interposers
// (interpose.cpp), the test API (test_api.cpp) and the model registry.
#ifndef LARKSPUR_SIM_INTERNAL_H
#define LARKSPUR_SIM_INTERNAL_H

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "fds.h"
#include "larkspur_sim_internal.h"
#include "model.h"

namespace larkspur_sim::detail {

// Size of the sparse physical-memory file: covers every L4 block we model.
constexpr std::uint64_t PHYS_SIZE = 0x50000000ull;
constexpr const char *MEMFD_NAME = "larkspur-sim-physmem";
constexpr int MAX_WINDOWS = 64;
constexpr int MAX_BLOCKS = 32;
constexpr std::size_t TRACE_CAPACITY = 1u << 16;

// ---- the C library underneath the interposers -------------------------------

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void *sys_mmap(void *addr, std::size_t length, int prot, int flags, int fd, std::uint64_t offset);
int sys_munmap(void *addr, std::size_t length);
int sys_close(int fd);

// ---- board state -------------------------------------------------------------

struct WindowSlot {
    std::atomic<std::uintptr_t> virt{0};  // 0: free
    std::atomic<std::uint32_t> length{0};
    std::uint32_t phys = 0;
    int prot = 0;
};

struct Board {
    int memfd = -1;
    Mode mode = Mode::Device;
    WindowSlot windows[MAX_WINDOWS];
    volatile std::uint8_t *view[MAX_BLOCKS] = {};  // backing view per block (blocks() order)
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> snapshot;
    std::vector<std::string> strays;
    Access trace[TRACE_CAPACITY];
    std::atomic<std::uint64_t> seq{0};
    bool trace_overflow = false;
    int open_error = 0;
    std::uint32_t failing_phys = 0;
    int mapping_error = 0;
    bool environment_read = false;  // --vcd and --stimulus started for this board
};

extern Board g_board;
extern pthread_mutex_t g_api_mutex;

// The board lock: a spin lock, since the fault handler takes it and must
// not sleep. Holders outside the handler block signals first, so a SIGALRM
// handler that touches a window cannot interrupt the holder on its thread.
class BoardLock {
public:
    explicit BoardLock(bool in_handler = false);
    ~BoardLock();
    BoardLock(const BoardLock &) = delete;
    BoardLock &operator=(const BoardLock &) = delete;

private:
    sigset_t saved_;
    bool from_handler_;
};

// Diagnostics on standard error; dropped while descriptor 2 is itself a
// /dev/mem descriptor (they would land in physical memory).
void write_stderr(const char *text);
[[noreturn]] void die(const char *what);

// A fresh board (the board lock and the API mutex held by the caller).
void make_board(Mode mode, Start start);
// The registers and records of a board just made, in the board's memory
// (the windows stay): what make_board and reset_board end with.
void start_board(Start start);
// The board of the environment's mode, made on first use.
void ensure_board();

bool is_dev_mem(const char *path);
// The physical-memory File behind fd, or null.
const fds::File *dev_mem_file(int fd);
inline bool is_sim_fd(int fd)
{
    return dev_mem_file(fd) != nullptr;
}
// open("/dev/mem", flags): a new descriptor of the physical-memory file.
int open_dev_mem(int flags);
// mmap of a simulated descriptor; munmap's bookkeeping.
void *map_window(int fd, void *addr, std::size_t length, int prot, int flags, std::uint64_t offset);
// munmap: the kernel's unmap, then the board forgets the pages of windows
// it unmapped (a window's other pages stay followed).
int unmap_range(void *addr, std::size_t length);
WindowSlot *window_at(std::uintptr_t address);
// Whether a window at phys is served by the register models (every window in
// device mode; in memory mode only the clock module's).
bool emulated_window(std::uint32_t phys, std::uint64_t length);
// Device mode: the SIGSEGV handler, installed with the first window.
void install_handler();

// The clock the converter and the PWM time bases run on, in nanoseconds:
// CLOCK_MONOTONIC less the time spent in the fault handler and in the trap
// into it (while a model
// serves an access: the reading at the handler's entry), or under
// Pacing::Manual the clock a test advances. Called with the board lock
// held. The generation changes with each choice of pacing, so a
// model restarts its time from the new clock.
std::uint64_t board_clock_ns();
unsigned board_clock_generation();
Pacing current_pacing();
void select_pacing(Pacing pacing);
void advance_manual_clock(std::uint64_t ns);

// ---- the models, seen from the plumbing (registry.cpp) ----------------------

// A load or store of the code under test. Called with the board lock held.
// Returns false and a reason for accesses the silicon would not serve;
// *block is the block it landed in (null outside every block).
bool model_access(std::uint32_t phys, unsigned width, bool write, std::uint32_t *value, char *why,
                  std::size_t why_size, const Block **block);
// Start values of every modelled register.
void model_start(Start start);

// Pads change only when the simulator writes them: a board start, the boot
// configuration, a test's poke (the control module drops a program's own
// stores). Each such write is counted, so that what follows the pads on
// every access reads them again only after one; in memory mode a program's
// stores reach the pads, and they may always have changed.
void pads_written();
// Whether the pads may have changed since *seen was taken (board lock held);
// *seen is brought up to date.
bool pads_changed_since(std::uint32_t *seen);

// ---- the boot configuration (boot_config.cpp) ---------------------------------

// One declared setting: a pad's value, or a PWM subsystem's time base.
struct BootItem {
    enum class Kind { Pad, TimeBase, Wire } kind = Kind::Pad;
    std::uint32_t phys = 0;   // pad: its register
    std::uint32_t value = 0;  // pad: the whole register
    unsigned pwmss = 0;       // time base: PWMSS0-2
    bool on = false;
    unsigned pins[2] = {0, 0};  // wire: two header pins (their kHeaderPins indices)
};
// A configuration text (a boot configuration, a stimulus file) line by line:
// a UTF-8 byte-order mark before line 1, comments (from '#') and blank lines
// left out, every other line given to `line` in words with its number. A
// line refused (false, and why) ends the walk: false, error "line N: why".
bool each_line(const std::string &text, std::string *error,
               const std::function<bool(int number, const std::vector<std::string> &words, std::string *why)> &line);
// A line in words: 1 and the setting, -1 and why for a bad boot line, 0
// for a line that is no boot setting (stimulus files take other lines).
int parse_boot_line(const std::vector<std::string> &words, BootItem *item, std::string *why);
// Whether the file of larkspur-sim --pinmux reads and parses (error: why,
// with the line), declaring nothing.
bool check_boot_config_file(const std::string &path, std::string *error);
// The whole text of a file the user names (a directory or an unreadable file
// refused with the reason), for boot configurations and stimulus files alike.
bool read_text(const std::string &path, std::string *text, std::string *error);
// Declares settings: applied now and on every board made later.
void declare_boot_items(const std::vector<BootItem> &items);
// Applies the declared settings to a board just made (and, the first time,
// reads larkspur-sim --pinmux's file first).
void apply_boot_config();
// Whether the boot configuration wires two header pins (kHeaderPins
// indices) together (board lock held; allocates nothing).
bool pins_wired(unsigned a, unsigned b);
// What the modelled outputs carry now (board lock held): of every block, or
// of the blocks named in `only` when it is not null.
std::vector<std::string> model_outputs(const std::vector<std::string> *only = nullptr);
// Each PWM output that runs while no pad routes it to a header pin, in
// words: "PWMSS1 A runs, but P9_14 is in mode 7 (gpio1_18): the pin does
// not carry it", a line per pin that could (board lock held).
std::vector<std::string> unrouted_outputs();

// ---- what users see: waveform file and scripted inputs ----------------------

// Microseconds of the monotonic clock: the time base of both.
std::uint64_t board_now_us();
// Runs `body` with the board lock held (signals blocked on this thread).
void with_board_lock(const std::function<void()> &body);

// Called with the board lock held around each emulated access: changes due
// by now are applied before the access is served; changes counted in
// accesses, and the waveform sample, after it.
void stimulus_before_access(std::uint64_t now_us);
void stimulus_after_access(std::uint32_t phys, std::uint64_t now_us);
void stimulus_reset();
void vcd_sample(std::uint64_t now_us);
// Bus transfers in the waveform file, on the pins whose pads carry the
// controller's signals (board lock held). SPI: McSPI module 0-1, chip
// select 0-1, SPI mode 0-3, word length, bit rate, which data line reads
// (D1, or D0), the chip select's polarity, the words out and in, and
// whether CS frames each word or the whole transfer. I2C (I2C2): one message to a 7-bit address, whether
// the address was acknowledged, and whether a stop ends it.
void wave_spi(unsigned module, unsigned cs, unsigned mode, unsigned bits, double hz, bool miso_on_d1,
              bool cs_active_low, const std::uint32_t *mosi, const std::uint32_t *miso, std::size_t words,
              bool cs_per_word, std::uint64_t now_us);
void wave_i2c(unsigned address, bool read, const std::uint8_t *data, std::size_t count, bool acked, bool stop,
              std::uint64_t now_us);

// An input change made by a stimulus, the test API or the live page, to
// the lines of bank `bank` of the line model (board lock held).
void drive_input(unsigned bank, std::uint32_t mask, bool high, std::uint64_t at_us);

// start_vcd and load_stimulus_file with time 0 at origin_us (larkspur-sim
// starts both at the board's first open of /dev/mem).
bool start_vcd_at(const std::string &path, const std::string &pins, std::uint64_t origin_us, std::string *error);
bool load_stimulus_file_at(const std::string &path, std::uint64_t origin_us, std::string *error);

// Checks of larkspur-sim's options, before the program starts.
bool check_stimulus_file(const std::string &path, std::string *error);
bool check_vcd_pins(const std::string &pins, std::string *error);

// larkspur-sim --serve (live.cpp): the state file named by
// LARKSPUR_SIM_LIVE, attached at the first open of /dev/mem; around each
// emulated access (board lock held) the page's inputs are applied before it
// and the state is published after it.
bool live_attach(const char *path);
void live_detach();
void live_before_access();
void live_after_access(std::uint32_t phys, bool write);

}  // namespace larkspur_sim::detail

#endif
