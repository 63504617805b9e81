// The simulated AM335x seen by larkspur's own tests: failure injection,
// windows, snapshots and stray reports, pads, McSPI peers, converter counts,
// the terminal records and the simulated device nodes. Internal: free to
// change; the stable API is larkspur_sim.h, included here.
#ifndef LARKSPUR_SIM_INTERNAL_API_H
#define LARKSPUR_SIM_INTERNAL_API_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

#include "larkspur_sim.h"

namespace larkspur_sim {

// Failure injection: the next opens of "/dev/mem" fail with `error` (0: they
// succeed again); a mapping at physical `phys` fails with `error`.
void refuse_open(int error);
void fail_mapping(std::uint32_t phys, int error);

// A window mapped from the simulated /dev/mem.
struct Window {
    std::uintptr_t virt;
    std::uint32_t phys;
    std::uint32_t length;
    int prot;
};
std::vector<Window> windows();

// The reference of every register the simulator knows, block by block
// (name, offset, address, width), in Markdown: docs/registers.md.
std::string register_reference();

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

// The device at the other end of a McSPI channel (module 0-1, channel 0-3):
// the next receiving transfers read in these words, one each (a slave
// channel moves a word only while this scripted master clocks it). Without
// a script (or once it is used up) a master receives what the wiring gives:
// the word it sent when the boot configuration wires its output pin to its
// input pin ("wire P9_18 P9_21" for McSPI0's D1 and D0), else the input
// line's idle level (all ones with its pad's pull-up, else zeros).
void script_spi_peer(unsigned module, unsigned channel, const std::vector<std::uint32_t> &words);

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

// What paces the converter's sequencer. Count: one round of conversions
// per read of a FIFO count register, the same samples on every machine
// (the default; LARKSPUR_SIM_PACING=count). Time: the step timing of the
// board on the board clock, CLOCK_MONOTONIC less the simulator's own time
// in the fault handler (LARKSPUR_SIM_PACING=time). Manual: the step timing
// on a clock that only advance_clock() moves. The PWM time-base counters
// count on the board clock in every pacing. A fresh board takes the pacing
// of the environment; the manual clock starts at 0 with each choice.
enum class Pacing { Count, Time, Manual };
void set_pacing(Pacing pacing);
Pacing pacing();
void advance_clock(std::uint64_t ns);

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
// The node's most recent calls (at least the last 2048), oldest first.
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
// What the controller driver supports. A mode with another bit (dual and
// quad wiring aside, which the SPI core drops) and a word size outside
// min_bits..max_bits fail with EINVAL and change nothing; a clock below
// min_hz is accepted as the device's speed but fails every transfer that
// runs at it with EINVAL; a clock above the controller's highest runs at
// the highest (48 MHz on the board: not modelled).
struct SpiLimits {
    std::uint32_t mode_bits;
    std::uint8_t min_bits, max_bits;
    std::uint32_t min_hz;
};
// The AM335x McSPI driver's, every node's default: CPHA, CPOL and CS_HIGH
// (0x07), 4 to 32 bits per word, 1464 Hz.
SpiLimits board_spi_limits();
// A controller with other limits, for a test that needs them
// ({0xFF, 1, 32, 1}: every mode bit, every word size and clock).
void spidev_limits(const std::string &path, const SpiLimits &limits);
// Only the mode bits of the limits.
void spidev_mode_bits(const std::string &path, std::uint32_t supported);
// Every ioctl with `request` fails with `error` from now on (0: no more).
void spidev_refuse(const std::string &path, unsigned long request, int error);

// i2c-dev: the EEPROM at 0x50 and its address pointer.
std::vector<std::uint8_t> i2c_eeprom(const std::string &path);
void i2c_set_eeprom(const std::string &path, std::uint8_t offset, const std::vector<std::uint8_t> &bytes);
std::uint8_t i2c_eeprom_pointer(const std::string &path);
// A kernel driver holds `address` on the bus: I2C_SLAVE fails with EBUSY.
void i2c_claim(const std::string &path, unsigned address);

}  // namespace larkspur_sim

#endif
