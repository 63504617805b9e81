// Helpers for native tests on the simulated board.
#ifndef LARKSPUR_TEST_SUPPORT_H
#define LARKSPUR_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "larkspur_sim_internal.h"

namespace test {

// The board maps once per process: runs `body` in a forked child on a fresh
// simulated board (after the safety interlock) and fails the calling test
// unless the child finished without a failed assertion. The child's
// assertion messages appear in the output as usual.
void in_fresh_process(larkspur_sim::Mode mode, const std::function<void()> &body,
                      larkspur_sim::Start start = larkspur_sim::Start::Booted);

// A test parameterised by the board mode whose every case runs its body
// through in_fresh_process.
class FreshBoard : public testing::TestWithParam<larkspur_sim::Mode> {
protected:
    void run(const std::function<void()> &body) { in_fresh_process(GetParam(), body); }
};

// What a piece of code writes on standard output (or error), byte for byte.
class Capture {
public:
    explicit Capture(int fd = 1);
    ~Capture();
    std::string text();  // ends the capture; later calls return the same
private:
    int fd_, saved_, file_;
    bool done_ = false;
    std::string text_;
};

std::string stdout_of(const std::function<void()> &body);
std::string stderr_of(const std::function<void()> &body);

// The boot configuration of a board whose PWM channels are enabled through
// the kernel (its PWM driver then keeps the three time bases on).
void declare_pwm_time_bases();

// The registers of a 1 kHz setting on PWMSS0 (module clock on, TBPRD
// 50000, A high for CMPA 25000 of each period, B for CMPB 12500), its
// TBCTL written last.
void preset_pwmss0_1khz(std::uint16_t tbctl = 0x0080);

// The boot configuration of a board whose device tree puts every header pin
// that has a GPIO line in GPIO mode with its receiver on (and the pull-down):
// for tests of every pin's GPIO path.
void declare_gpio_pads();

// iolib_init on the simulated board, silent and successful.
void map_board();

// A window of `length` bytes at physical `phys` of the simulated /dev/mem,
// mapped by the test itself (null when it cannot be mapped).
volatile std::uint32_t *map_physical(std::uint32_t phys, std::uint32_t length);

// A store of `width` bytes (2 or 4) at physical `phys` on a fresh board in
// device mode, after switching on the module clock `clock` (null: none), is
// refused: the program dies of SIGBUS with a report matching `report`.
void expect_store_refused(std::uint32_t phys, unsigned width, const char *clock, const char *report);

// Watching what a call does: begin_watch() remembers every register and
// clears the trace; expect_untouched() then fails if any register changed or
// (device mode) any access was made; expect_sequence() compares the exact
// register sequence (device mode only; memory mode records none).
void begin_watch();
void expect_untouched(const std::string &what);
void expect_sequence(const std::string &expected);

// Test-case names for the board modes.
std::string mode_name(const testing::TestParamInfo<larkspur_sim::Mode> &info);

}  // namespace test

#endif
