// The simulated AM335x: a physical-memory device behind "/dev/mem" for the
// unchanged library, and the stable API that tests (yours too) drive it with.
// larkspur's own tests use more: larkspur_sim_internal.h, which may change.
//
// Memory mode: every window is plain shared memory; registers hold what was
// last stored. Device mode: windows are inaccessible, every access faults and
// is emulated against register models, and recorded in the trace.
#ifndef LARKSPUR_SIM_H
#define LARKSPUR_SIM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace larkspur_sim {

enum class Mode { Memory, Device };

enum class Start {
    Booted,  // as a booted BeagleBone leaves it: GPIO bank clocks on
    Reset,   // the reference manual's reset values: GPIO1-3 clocks off
};

// A register block of the AM335x that the library may map.
struct Block {
    const char *name;      // "CM_PER", "GPIO1", "CONTROL", ...
    std::uint32_t phys;    // physical base
    std::uint32_t length;  // bytes
};
const std::vector<Block> &blocks();
// Block holding a physical address, or null.
const Block *block_at(std::uint32_t phys);

// A fresh board: new physical memory with the start values of `start`, an
// empty trace, no windows. Descriptors of the previous board stop answering.
void fresh_board(Mode mode, Start start = Start::Booted);
Mode mode();

// Safety interlock: true when every open/mmap entry point of this process
// resolves to the simulator, so "/dev/mem" is the simulated device.
bool answering_dev_mem();
// Aborts the process with a message unless answering_dev_mem().
void require_simulator();

// Registers by physical address or by name ("GPIO1_OE", "CM_PER_GPIO1_CLKCTRL",
// "CM_WKUP_GPIO0_CLKCTRL", "CONTROL_conf_gpmc_ad12", or "GPIO1+0x134").
// Reading or presetting here has no side effect and is not traced.
// peek/poke work on 32-bit words, peek16/poke16 on halfwords; by name, each
// refuses a register of the other width (the process dies with a message).
std::uint32_t reg_address(const std::string &name);  // 0 when unknown
// Width in bytes of the register at phys: 2 or 4 (4 when unnamed).
unsigned reg_width(std::uint32_t phys);
std::uint32_t peek(std::uint32_t phys);
void poke(std::uint32_t phys, std::uint32_t value);
std::uint32_t peek(const std::string &name);
void poke(const std::string &name, std::uint32_t value);
std::uint16_t peek16(std::uint32_t phys);
void poke16(std::uint32_t phys, std::uint16_t value);
std::uint16_t peek16(const std::string &name);
void poke16(const std::string &name, std::uint16_t value);
// Readable name of a register ("GPIO1_SETDATAOUT", "GPIO1+0x1a0" when unnamed).
std::string reg_name(std::uint32_t phys);

// ---- Boot configuration ----------------------------------------------------

// What the board boots with, as its device tree and the kernel's drivers
// leave it: the program cannot change these itself (the control module
// drops writes from user space). One setting a line, '#' starts a comment:
//   pad P9_22 mode 0 pull-up rx     MUXMODE 0-7; pull-up, pull-down (the
//                                   default) or no-pull; rx: receiver on;
//                                   slow: slow slew
//   wire P9_21 P9_18                a wire between two header pins (a
//                                   McSPI master hears its own word)
//   timebase PWMSS1 on              the kernel's PWM driver keeps the
//                                   subsystem's time base on (pwmss_ctrl),
//                                   as it does while one of its channels
//                                   is enabled; off on a booted board
// Applied to the board now and to every fresh board after, until
// clear_boot_config(); the same lines are accepted in stimulus files and in
// larkspur-sim --pinmux FILE (LARKSPUR_SIM_PINMUX). False, nothing
// applied, and "line N: why" in *error for a bad line.
bool boot_config(const std::string &text, std::string *error = nullptr);
bool boot_config_file(const std::string &path, std::string *error = nullptr);
// Forgets the declared settings (the board keeps them until the next
// fresh board). The file of larkspur-sim --pinmux stays: it is the board's
// own boot configuration, applied before the declared settings.
void clear_boot_config();

// ---- Device mode ---------------------------------------------------------

// Input level of a GPIO line (bank 0-3, bit 0-31), seen in GPIO_DATAIN while
// the line is an input. Header pin form: set_input("P9_15", true).
void set_input(unsigned bank, unsigned bit, bool high);
bool set_input(const std::string &header_pin, bool high);

// Module clocks: after MODULEMODE turns a module on, its CLKCTRL's IDLEST
// reads "transition" this many times (default 1) before "functional"
// (~0u: for ever, a module that never wakes). Until the program has read
// "functional", an access to the module is a fault of the code under test.
// Kept until the next call, across fresh boards.
void set_clock_transition(unsigned reads);

struct Access {
    std::uint64_t seq;
    const char *block;       // block name
    std::uint32_t offset;    // byte offset in the block
    std::uint8_t width;      // 1, 2, 4
    bool write;
    std::uint32_t value;     // stored, or returned by the model
    long thread;             // kernel thread id
    std::uint32_t phys() const;
};
// The accesses recorded since the board was made or the trace cleared.
std::vector<Access> trace();
// Only the accesses to one block ("GPIO1", "CM_PER", ...).
std::vector<Access> trace(const std::string &block);
void clear_trace();
// "W32 GPIO1_SETDATAOUT 0x00001000" lines, one per access ("W16 ... 0x1234"
// for a halfword).
std::string format(const std::vector<Access> &accesses);

// Pin activity in words, from a trace: "P8_12 (GPIO1_12) -> output",
// "P8_12 (GPIO1_12) -> high", "P9_15 (GPIO1_16) debounce on",
// "GPIO1 module clock on" ("(was on)" when the enable bit was written
// again). Reads are not listed.
std::vector<std::string> pin_activity(const std::vector<Access> &accesses);
// Print the pin activity of the whole run on standard error at exit
// ("larkspur-sim: P8_12 (GPIO1_12) -> high (x3)"); what the environment
// variable LARKSPUR_SIM_ACTIVITY=1 (larkspur-sim --activity) asks for.
void print_activity_at_exit();

// What the board's outputs carry now, in words, one line per output:
// "PWMSS0 A: 999.98 Hz, 50.0 % high, running", "PWMSS1 B: module clock off".
std::vector<std::string> outputs();

// What a PWM output (module 0-2, output 'A' or 'B') carries now, from its
// subsystem's registers. The up-counter runs TBPRD + 1 ticks per period of
// 10 ns x CLKDIV x HSPCLKDIV.
struct PwmOutput {
    bool clocked;    // CM_PER clocks the subsystem
    bool time_base;  // pwmss_ctrl and CLKCONFIG let the time base run
    bool running;    // clocked, time base on, counter not frozen
    bool up_count;   // up-count mode (or frozen): the duty is known
    double hz;       // frequency of the signal
    double duty;     // percent of each period the output is high
    bool configured; // TBPRD holds a period (0, its reset value: the output is off)
};
PwmOutput pwm_output(unsigned module, char output);

// ---- Values a test asserts ------------------------------------------------
// Read through the blocks' own description of what they show (their pin
// lines, PWM outputs and analog inputs) and the pads of the header pins,
// without side effect and untraced, in either mode.

// A header pin as a probe on it sees it.
struct PinLevel {
    bool known;   // a GPIO pin of the P8 or P9 header ("P8_12")
    bool high;    // the level on the pin
    bool driven;  // the board drives it: a GPIO output whose pad is in GPIO
                  // mode (7); otherwise the level is the outside world's
                  // (set_input, stimuli) or, while nothing drives it, the
                  // pad's pull (low with the pull off: the pin floats)
};
PinLevel pin_level(const std::string &header_pin);

// A header pin's pad in the control module (conf_<pad>), as the boot
// configuration and the device tree leave it.
enum class Pull { Down, Up, None };
struct PadState {
    bool known;     // a header pin with a pad
    unsigned mode;  // MUXMODE, 0-7 (7: GPIO)
    Pull pull;      // PULLUDEN clear: PULLTYPESEL picks up or down
    bool rx;        // receiver on (RXACTIVE)
    bool slow;      // slow slew (SLEWCTRL)
};
PadState pad_state(const std::string &header_pin);

// What a PWM output carries, by its name in the waveform file: "EHRPWM0A"
// to "EHRPWM2B" (ePWM A and B of PWMSS0-2), "ECAP0" to "ECAP2" (the APWM
// output of eCAP0-2).
enum class PwmState {
    ClockOff,     // the module clock (CM_PER) is off
    TimeBaseOff,  // the time-base clock (pwmss_ctrl, CLKCONFIG) is off
    Off,          // clocked, but set to generate nothing (no period, capture mode)
    Stopped,      // configured, counter frozen or stopped
    Running,
};
struct PwmValue {
    bool known;       // a PWM output some block shows
    PwmState state;
    double hz;        // frequency, 0 when Off
    double duty;      // percent of each period the output is high
    bool duty_known;  // false in count modes whose duty is not modelled (up-down)
};
PwmValue pwm(const std::string &name);
// The names pwm() knows, in the waveform file's order.
std::vector<std::string> pwm_names();

// What analog input AINn carries: the 12-bit code its next sampling reads
// and that level in volts (4095 reads the full scale, 1.8 V).
struct AinValue {
    bool known;  // AIN0-AIN7
    std::uint16_t code;
    double volts;
};
AinValue ain(unsigned channel);

// The board as it was made, in place: every register back to its start
// values (then the declared boot configuration), input levels low, ADC
// samples and FIFOs empty, the trace, scripted inputs and failure injection
// cleared. Unlike fresh_board(), the windows and /dev/mem descriptors the
// program holds stay valid: a library that mapped the board once keeps its
// mapping (and sets up again what it needs). The mode stays; the waveform
// file goes on. What the JUnit extension runs before each test.
void reset_board(Start start = Start::Booted);

// ---- ADC inputs (device mode) -----------------------------------------------

// What AINn (0-7) carries: a 12-bit constant, or a waveform whose k-th sample
// is what the k-th sampling of that input since this call reads (the
// converter samples an input 1-16 times per conversion, as its step's
// averaging says). Conversions advance with the FIFO accesses of the code
// under test, never with time: while the converter runs, each read of
// FIFO0COUNT or FIFO1COUNT first converts every enabled step once.
void set_ain(unsigned channel, std::uint16_t value);
void set_ain(unsigned channel, const std::vector<std::uint16_t> &waveform);
// One period of a sine of `period` samples for set_ain, rounded, within 0-4095.
std::vector<std::uint16_t> sine_wave(unsigned period, double amplitude = 2047.0, double offset = 2048.0);

// ---- Waveform file and scripted inputs (device mode) ---------------------

// Writes a Value Change Dump of the header pins to `path` until stop_vcd()
// or exit: one 1-bit wire per GPIO pin ("P8_12" in scope P8), and real
// variables for each PWM output's frequency and duty ("EHRPWM0A_hz",
// "EHRPWM0A_duty" in scope PWM) and each analog input's level in volts
// ("AIN0" in scope ADC); times in nanoseconds from this call. `pins`
// ("P8_12,P9_15,EHRPWM1A,AIN0"; colons separate too) limits it to those;
// empty: all of them. False, with a reason in *error, for an
// unknown pin or a file that cannot be written. What larkspur-sim --vcd
// FILE --vcd-pins LIST asks for (LARKSPUR_SIM_VCD, LARKSPUR_SIM_VCD_PINS).
bool start_vcd(const std::string &path, const std::string &pins = "", std::string *error = nullptr);
void stop_vcd();

// Scripted inputs, in the format of larkspur-sim --stimulus FILE (see the
// README): "at 100ms press P9_15 for 20ms", "after 3 GPIO1_DATAIN set P9_15
// high", ... Times and access counts run from the load; a second load adds
// to the first. False, nothing loaded, and "line N: why" in *error for a
// bad line.
bool load_stimulus(const std::string &text, std::string *error = nullptr);
bool load_stimulus_file(const std::string &path, std::string *error = nullptr);
void clear_stimulus();

}  // namespace larkspur_sim

#endif
