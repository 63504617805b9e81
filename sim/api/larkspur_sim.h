// The simulated AM335x: a physical-memory device behind "/dev/mem" for the
// unchanged library, and the API that tests (and curious users) drive it with.
//
// Memory mode: every window is plain shared memory; registers hold what was
// last stored. Device mode: windows are inaccessible, every access faults and
// is emulated against register models, and recorded in the trace.
#ifndef LARKSPUR_SIM_H
#define LARKSPUR_SIM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>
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

// Failure injection: the next opens of "/dev/mem" fail with `error` (0: they
// succeed again); a mapping at physical `phys` fails with `error`.
void refuse_open(int error);
void fail_mapping(std::uint32_t phys, int error);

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

// A window mapped from the simulated /dev/mem.
struct Window {
    std::uintptr_t virt;
    std::uint32_t phys;
    std::uint32_t length;
    int prot;
};
std::vector<Window> windows();

// Physical memory diff: remember now, list the registers changed since
// (32-bit words; the halfwords of 16-bit registers each on their own).
struct Change {
    std::uint32_t phys;
    std::uint32_t before;
    std::uint32_t after;
    std::uint8_t width = 4;  // 2 or 4
};
void snapshot();
std::vector<Change> changes_since_snapshot();
// Windows mapped at physical ranges that hold no block the library may use,
// stores found outside those blocks, and reads or writes made through a
// /dev/mem descriptor (diagnostic lines; empty when clean).
std::vector<std::string> stray_reports();
// The descriptor numbers that now answer as /dev/mem (opened, or copies of
// one made with dup, dup2, dup3 or fcntl), in ascending order.
std::vector<int> dev_mem_descriptors();

// Configuration of a header pin's pad (control module conf_<pad>): mux mode
// 0-7, receiver, pull-up or pull-down, pull enabled, slow slew. Reads and
// writes of the library see it in both modes.
struct PadConfig {
    unsigned mux = 7;
    bool receiver = true;
    bool pull_up = false;
    bool pull_enabled = true;
    bool slow = false;
};
// Sets the pad of a header pin ("P9_17"); false for a pin without a pad.
bool set_pad(const std::string &header_pin, const PadConfig &pad);
// Physical address of a header pin's pad register, 0 for a pin without one.
std::uint32_t pad_address(const std::string &header_pin);

// ---- Device mode ---------------------------------------------------------

// The device at the other end of a McSPI channel (module 0-1, channel 0-3):
// the next receiving transfers read in these words, one each; without a
// script (or once it is used up) the data lines loop back, so a channel
// receives the word it sent (0 in receive-only mode, which sends nothing).
void script_spi_peer(unsigned module, unsigned channel, const std::vector<std::uint32_t> &words);

// Input level of a GPIO line (bank 0-3, bit 0-31), seen in GPIO_DATAIN while
// the line is an input. Header pin form: set_input("P9_15", true).
void set_input(unsigned bank, unsigned bit, bool high);
bool set_input(const std::string &header_pin, bool high);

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
};
PwmOutput pwm_output(unsigned module, char output);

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
// What the converter did since the board was made: conversions stored in
// the FIFOs per input, conversions dropped on a full FIFO, words left.
struct AdcCounts {
    std::uint64_t stored[8];
    std::uint64_t overruns[2];
    unsigned words[2];
};
AdcCounts adc_counts();
// Empties both FIFOs, as a fixture between runs that must start afresh.
void clear_adc_fifos();

// ---- Terminal settings -----------------------------------------------------

// Every tcsetattr of the process, with the record as handed to the C library
// (before a pseudo-terminal rewrites its character size and parity bits).
struct TermiosCall {
    int fd;
    int actions;            // TCSANOW, ...
    struct termios record;
};
std::vector<TermiosCall> tcsetattr_calls();
void clear_tcsetattr_calls();
// The following tcsetattr calls fail with `error` (recorded all the same;
// 0: they reach the terminal again).
void refuse_tcsetattr(int error);

// ---- Simulated device nodes: spidev and i2c-dev --------------------------------

// A node answers open() of exactly its path (as given: no resolution of
// relative paths or links); every other path reaches the kernel unchanged.
// Each open is a real descriptor underneath (an eventfd), whose read, write,
// ioctl, duplicates and close the node follows. larkspur-sim --spidev PATH
// and --i2c PATH (the environment variables LARKSPUR_SIM_SPIDEV and
// LARKSPUR_SIM_I2C, colon-separated paths) register nodes at start-up.
//
// Registering a path again replaces its node with a fresh one; opens of the
// old node keep answering as before.
void add_spidev(const std::string &path);
// An I2C bus with a 256-byte EEPROM-like slave at 0x50 (erased: 0xFF).
void add_i2c_bus(const std::string &path);
// The node at path is forgotten: later opens reach the kernel.
void remove_node(const std::string &path);
std::vector<std::string> node_paths();

// One transfer segment of an SPI_IOC_MESSAGE, as the driver saw it.
struct SpiSegment {
    std::uint32_t len;
    std::uint32_t speed_hz;      // as requested (0: the device's speed)
    std::uint16_t delay_usecs;
    std::uint8_t bits_per_word;  // as requested (0: the device's word size)
    std::uint8_t cs_change;
    std::uint8_t tx_nbits, rx_nbits;
    bool tx_null, rx_null;       // tx_buf / rx_buf were 0
    std::vector<std::uint8_t> mosi;  // bytes shifted out (zeros for a null tx_buf)
    std::vector<std::uint8_t> miso;  // bytes shifted in
};

// A call that reached a node, in order.
struct NodeCall {
    std::string what;            // "SPI_IOC_WR_MODE", "SPI_IOC_MESSAGE(1)", "I2C_SLAVE", "read", "write", "open", "close", or the request number
    unsigned long request;       // ioctl request (0 for the others)
    std::uint32_t value;         // ioctl: the value written, read back, or the I2C_SLAVE address
    int address;                 // i2c read/write: the selected slave (-1 otherwise)
    std::vector<std::uint8_t> bytes;     // write: bytes written; read: bytes read
    std::vector<SpiSegment> segments;    // SPI_IOC_MESSAGE
    long result;
    int error;                   // errno when result < 0, else 0
};
std::vector<NodeCall> node_calls(const std::string &path);
void clear_node_calls(const std::string &path);
// One line per call, for example "SPI_IOC_WR_MODE 0x03", "SPI_IOC_RD_MODE -> 0x03",
// "SPI_IOC_WR_MAX_SPEED_HZ 500000",
// "SPI_IOC_MESSAGE(1) len 2 speed_hz 0 delay_usecs 0 bits_per_word 8 tx 01 02 rx 01 02 -> 2",
// "I2C_SLAVE 0x50", "I2C_SLAVE 0x80 -> -1 EINVAL", "write 0x50: 00 41 -> 2",
// "read 0x50: 41 -> 1", "read 0x23: -> -1 EREMOTEIO". Open and close are
// left out.
std::string format(const std::vector<NodeCall> &calls);

// spidev: the device's settings as the driver keeps them.
struct SpiSettings {
    std::uint32_t mode;          // SPI_CPHA, SPI_CPOL, ..., SPI_LSB_FIRST (0x08)
    std::uint8_t bits_per_word;
    std::uint32_t max_speed_hz;
};
SpiSettings spidev_settings(const std::string &path);
// The peer's answer: the next bytes shifted in, in order, one per byte
// clocked; once they run out the device loops MOSI back to MISO again.
void spidev_answer(const std::string &path, const std::vector<std::uint8_t> &bytes);
// Mode bits the controller supports: SPI_IOC_WR_MODE with any other bit
// fails with EINVAL and changes nothing (default: all of 0xFF).
void spidev_mode_bits(const std::string &path, std::uint8_t supported);
// Every ioctl with `request` fails with `error` from now on (0: no more).
void spidev_refuse(const std::string &path, unsigned long request, int error);

// i2c-dev: the EEPROM at 0x50 and its address pointer.
std::vector<std::uint8_t> i2c_eeprom(const std::string &path);
void i2c_set_eeprom(const std::string &path, std::uint8_t offset, const std::vector<std::uint8_t> &bytes);
std::uint8_t i2c_eeprom_pointer(const std::string &path);
// A kernel driver holds `address` on the bus: I2C_SLAVE fails with EBUSY.
void i2c_claim(const std::string &path, unsigned address);

// ---- Waveform file and scripted inputs (device mode) ---------------------

// Writes a Value Change Dump of the header pins to `path` until stop_vcd()
// or exit: one 1-bit wire per GPIO pin ("P8_12" in scope P8), and real
// variables for each PWM output's frequency and duty ("EHRPWM0A_hz",
// "EHRPWM0A_duty" in scope PWM) and each analog input's level in volts
// ("AIN0" in scope ADC); times in microseconds from this call. `pins`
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
