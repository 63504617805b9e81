// The live view of a simulated board (larkspur-sim --serve): a file in
// shared memory that the program's simulator publishes the board's state
// into, and that a separate viewer process (larkspur-sim-serve) reads and
// serves to a browser. Inputs travel back through a small command ring in
// the same file, drained by the simulator at the program's next register
// access. The layout has fixed-width fields only, with the same offsets on
// x86-64 and armhf, so a host viewer can watch a program under qemu-arm.
#ifndef LARKSPUR_SIM_LIVE_H
#define LARKSPUR_SIM_LIVE_H

#include <cstddef>
#include <cstdint>

namespace larkspur_live {

constexpr std::uint32_t MAGIC = 0x4C4B5356u;  // "VSKL"
constexpr std::uint32_t VERSION = 2;
constexpr unsigned HEADER_PINS = 92;  // P8_1..P8_46, then P9_1..P9_46
constexpr unsigned EVENTS = 512;      // ring of GPIO level changes
constexpr unsigned COMMANDS = 64;     // ring of inputs from the page
constexpr unsigned RECENT = 8;        // last conversions kept per analog input
constexpr unsigned PWM_SLOTS = 16;    // PWM outputs (the models' generators)
constexpr std::uint32_t NO_PAD = 0xFFFFFFFFu;

// A change of the levels of a GPIO bank, at t_us microseconds since the
// program attached.
struct Event {
    std::uint64_t t_us;
    std::uint32_t bank;
    std::uint32_t changed;  // bits whose level changed
    std::uint32_t levels;   // the bank's levels after the change
    std::uint32_t reserved;
};

enum PwmFlags : std::uint32_t { PWM_CLOCKED = 1, PWM_TIME_BASE = 2, PWM_RUNNING = 4, PWM_UP_COUNT = 8 };

// A PWM output of a block, named as the waveform file names it.
struct Pwm {
    char name[12];   // "EHRPWM0A", NUL-terminated
    char label[12];  // "PWMSS0 A"
    std::uint32_t flags;
    std::uint32_t reserved;
    double hz;
    double duty;  // percent high, when PWM_UP_COUNT
};

enum CommandKind : std::uint32_t { SET_INPUT = 1, SET_AIN = 2 };

struct Command {
    std::uint32_t kind;
    std::uint32_t index;  // SET_INPUT: bank * 32 + bit; SET_AIN: input 0-7
    std::uint32_t value;  // level 0/1, or 12-bit code
    std::uint32_t reserved;
};

struct Region {
    // Set by the viewer when it creates the file.
    std::uint32_t magic;
    std::uint32_t version;
    // Written by the program's simulator under a sequence lock: odd while
    // a publication is under way.
    std::uint32_t seq;
    std::uint32_t pid;  // the program's process, once attached
    std::uint64_t accesses;  // emulated register accesses
    std::uint32_t outputs[4];  // per GPIO bank: lines driven as outputs
    std::uint32_t levels[4];   // per GPIO bank: what each line carries
    std::uint32_t clocks;      // bit n: GPIOn's module clock runs
    std::uint32_t reserved0;
    std::uint32_t pads[HEADER_PINS];  // pad register of each header pin, or NO_PAD
    std::uint32_t pwm_count;          // PWM outputs in pwm, in the models' order
    std::uint32_t reserved1;
    Pwm pwm[PWM_SLOTS];               // PWMSS0 A, PWMSS0 B, PWMSS1 A, ...
    std::uint64_t ain_taken[8];       // conversions of each analog input
    std::uint16_t ain_recent[8][RECENT];  // the last ones, newest at (taken - 1) % RECENT
    std::uint64_t events_written;     // events ever written; slot = n % EVENTS
    Event events[EVENTS];
    // Written by the viewer (head) and the simulator (tail).
    std::uint32_t command_head;
    std::uint32_t command_tail;
    Command commands[COMMANDS];
};

static_assert(offsetof(Region, pwm) % 8 == 0 && offsetof(Region, events) % 8 == 0, "aligned on both ABIs");
static_assert(sizeof(Region) == 14728, "one layout on x86-64 and armhf");

// Index of a header pin in Region::pads (port 8 or 9, pin 1-46).
constexpr unsigned pin_index(int port, int pin)
{
    return static_cast<unsigned>((port - 8) * 46 + pin - 1);
}

}  // namespace larkspur_live

#endif
