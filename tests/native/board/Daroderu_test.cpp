// Header pin map, register windows and pin I/O on the simulated board.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "header_pins.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;

namespace {

// The header map as the simulator wires it (sim/core/header_pins.h): the
// oracle the library's own tables are checked against.
using larkspur_sim::detail::HeaderPin;

// The range is not checked, so port must be 8 or 9 and pin 1 to 46. The reference points into the
// simulator's table and stays valid. A negative bank in the row marks a pin without a GPIO, and a
// pad of 0 marks one without a known pad.
const HeaderPin &row(int port, int pin)
{
    return larkspur_sim::detail::kHeaderPins[larkspur_sim::detail::header_index(port, pin)];
}

const char *const kGpioName[4] = {"GPIO0", "GPIO1", "GPIO2", "GPIO3"};

// reg(1, "OE") gives GPIO1_OE. The bank indexes the array directly, so pass only rows whose bank
// is 0 to 3.
std::string reg(int bank, const char *name)
{
    return std::string(kGpioName[bank]) + "_" + name;
}

// Every header pin with a GPIO, as (port, pin).
std::vector<std::pair<int, int>> gpio_pins()
{
    // P8 comes first, then P9, with pins ascending. Pins whose bank is negative are left out, so
    // callers may use bank and bit of each result without another check.
    std::vector<std::pair<int, int>> out;
    for (int port = 8; port <= 9; ++port)
        for (int pin = 1; pin <= 46; ++pin)
            if (row(port, pin).bank >= 0)
                out.emplace_back(port, pin);
    return out;
}

class Board : public test::FreshBoard {};

}  // namespace

// ---- tables ----------------------------------------------------------------

TEST(HeaderTables, EveryRowMatchesTheBoard)
{
    for (int port = 8; port <= 9; ++port) {
        const uint8_t *banks = port == 8 ? p8_PortSet : p9_PortSet;
        const uint32_t *masks = port == 8 ? p8_PortIDSet : p9_PortIDSet;
        const uint32_t *mode0 = port == 8 ? ExpHeader_MODE0_P8 : ExpHeader_MODE0_P9;
        // This compares addresses, not contents: the combined table must point at the very arrays
        // checked below.
        EXPECT_EQ(ExpHeader_MODE0[port - 8], mode0);
        for (int pin = 1; pin <= 46; ++pin) {
            SCOPED_TRACE("P" + std::to_string(port) + "_" + std::to_string(pin));
            const HeaderPin &r = row(port, pin);
            EXPECT_EQ(r.name, "P" + std::to_string(port) + "_" + std::to_string(pin));
            // The library's bank table is unsigned bytes, so it marks a pin without a GPIO with
            // 255 where the simulator's row has a negative bank. Its mask is then 0, so a store of
            // that mask could not select a bit.
            EXPECT_EQ(banks[pin - 1], r.bank < 0 ? 255 : r.bank);
            EXPECT_EQ(masks[pin - 1], r.bank < 0 ? 0u : 1u << r.bit);
            if (r.pad != 0) {
                EXPECT_EQ(mode0[pin - 1], r.pad);
                EXPECT_GE(r.pad, 0x800u);
                EXPECT_LE(r.pad, 0x9B4u);
            } else {
                // A named entry: what the pin is, or "Unknow" for a GPIO
                // whose pad the library does not know.
                ASSERT_EQ(mode0[pin - 1] & 0xFFFFFFF0u, 0xF0000000u);
                // The slot is zero-filled and all 12 bytes are compared, so the bytes after the
                // name's terminator must be zero as well.
                char slot[12] = {};
                std::strcpy(slot, r.label != nullptr ? r.label : "Unknow");
                EXPECT_EQ(std::memcmp(ExpHeader_NameTable[mode0[pin - 1] & 0xF], slot, 12), 0)
                    << ExpHeader_NameTable[mode0[pin - 1] & 0xF];
            }
        }
    }
}

TEST(HeaderTables, NamesAndConstants)
{
    const char *names[16] = {"GND",  "DC_33V", "CDD_5V", "SYS_5V", "PWR_BUT", "SYS_RESET", "VADC", "AIN4",
                             "AGND", "AIN6",   "AIN5",   "AIN2",   "AIN3",    "AIN0",      "AIN1", "Unknow"};
    for (int i = 0; i < 16; ++i) {
        char slot[12] = {};
        std::strcpy(slot, names[i]);
        EXPECT_EQ(std::memcmp(ExpHeader_NameTable[i], slot, 12), 0) << i;
    }
    // Sixteen names of 12 bytes make 192. This fixes the row width that the memcmp above relies
    // on.
    EXPECT_EQ(sizeof ExpHeader_NameTable, 16u * 12u);

    const uint32_t bases[4] = {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000};
    const uint32_t safe[4] = {0xCCD0FFBC, 0xF00FF0FF, 0x03C3FFFE, 0x003FC000};
    // There are three offsets for four banks: the clock register of GPIO0 belongs to CM_WKUP,
    // those of GPIO1 to GPIO3 to CM_PER.
    const uint32_t clkctrl[3] = {0xAC, 0xB0, 0xB4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(GPIO_AddressOffset[i], bases[i]);
        EXPECT_EQ(TARNA_GPIO_SAFE_MASK[i], safe[i]);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(GPIO_ClkCtrlOffset[i], clkctrl[i]);

    // Banks 1 and 2 may drive exactly their header bits; bank 0 adds 14 and
    // 15, bank 3 adds 16, 18 and 20.
    uint32_t header_bits[4] = {};
    // The header's bits are gathered per bank from the simulator's rows, so the masks are checked
    // against the wiring and not just against the literals above.
    for (auto [port, pin] : gpio_pins())
        header_bits[row(port, pin).bank] |= 1u << row(port, pin).bit;
    EXPECT_EQ(safe[0], header_bits[0] | 0xC000u);
    EXPECT_EQ(safe[1], header_bits[1]);
    EXPECT_EQ(safe[2], header_bits[2]);
    EXPECT_EQ(safe[3], header_bits[3] | 0x150000u);
}

// ---- mapping ---------------------------------------------------------------

TEST_P(Board, InitMapsEveryWindowOnce)
{
    run([] {
        // Zero in memh means that init has not run. Init changes it even when it fails, and a
        // nonzero value makes the next init refuse.
        EXPECT_EQ(memh, 0);
        EXPECT_EQ(gpio_addr[0], nullptr);
        test::map_board();
        EXPECT_NE(memh, 0);
        EXPECT_EQ(PortSet_ptr[0], p8_PortSet);
        EXPECT_EQ(PortSet_ptr[1], p9_PortSet);
        EXPECT_EQ(PortIDSet_ptr[0], p8_PortIDSet);
        EXPECT_EQ(PortIDSet_ptr[1], p9_PortIDSet);
        // The casts make the distance count in bytes; on the uint32_t pointers 0x400 bytes would
        // be 0x100 elements. CM_WKUP lies inside the CM_PER window, which is why six windows are
        // expected and not seven.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cm_wkup_addr), reinterpret_cast<uintptr_t>(cm_per_addr) + 0x400);

        struct Expected {
            volatile uint32_t *window;
            uint32_t phys, length;
        } expected[] = {{cm_per_addr, 0x44E00000, 0x4000}, {gpio_addr[0], 0x44E07000, 0x1000},
                        {gpio_addr[1], 0x4804C000, 0x1000}, {gpio_addr[2], 0x481AC000, 0x1000},
                        {gpio_addr[3], 0x481AE000, 0x1000}, {CM_ptr, 0x44E10000, 0x2000}};
        const auto windows = sim::windows();
        ASSERT_EQ(windows.size(), 6u);
        for (const auto &e : expected) {
            bool found = false;
            // Windows are matched by virtual address, so the test does not depend on the order in
            // which the simulator lists them.
            for (const auto &w : windows)
                if (w.virt == reinterpret_cast<uintptr_t>(e.window)) {
                    found = true;
                    EXPECT_EQ(w.phys, e.phys);
                    EXPECT_EQ(w.length, e.length);
                    EXPECT_EQ(w.prot, PROT_READ | PROT_WRITE);
                }
            EXPECT_TRUE(found) << std::hex << e.phys;
        }
        EXPECT_TRUE(sim::stray_reports().empty());

        // A second init, also after iolib_free, is refused and changes nothing.
        volatile uint32_t *before[6] = {cm_per_addr, gpio_addr[0], gpio_addr[1], gpio_addr[2], gpio_addr[3], CM_ptr};
        const int fd = memh;
        // Round 0 tries init while the descriptor is open, round 1 after the iolib_free that ended
        // round 0. That second free must also return 0.
        for (int round = 0; round < 2; ++round) {
            int r = 0;
            EXPECT_EQ(test::stdout_of([&] { r = iolib_init(); }), "iolib_init: memory already mapped?\n");
            EXPECT_EQ(r, -1);
            EXPECT_EQ(memh, fd);
            volatile uint32_t *after[6] = {cm_per_addr, gpio_addr[0], gpio_addr[1], gpio_addr[2], gpio_addr[3], CM_ptr};
            EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
            EXPECT_EQ(sim::windows().size(), 6u);
            EXPECT_EQ(iolib_free(), 0);
        }
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "iolib_free leaves /dev/mem open";
        // The old number stays in memh after the free, and this is what keeps a later init
        // refused.
        EXPECT_EQ(memh, fd);
    });
}

TEST_P(Board, SecondFreeLeavesAReusedDescriptorAlone)
{
    run([] {
        test::map_board();
        const int fd = memh;
        EXPECT_EQ(iolib_free(), 0);
        // Another file takes the freed number, as the next open may.
        const int file = open("/proc/self/stat", O_RDONLY);
        ASSERT_EQ(dup2(file, fd), fd);
        close(file);
        // Since memh keeps its number after the first free, the number alone cannot tell whether
        // the library still owns the descriptor. The release has to be remembered separately.
        EXPECT_EQ(iolib_free(), 0);
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "iolib_free closed a descriptor it no longer owns";
        close(fd);
    });
}

TEST_P(Board, FreeBeforeInitIsHarmless)
{
    run([] {
        // Before init memh is 0, which is also the number of standard input. Closing memh without
        // a check would close that stream.
        EXPECT_EQ(test::stdout_of([] { EXPECT_EQ(iolib_free(), 0); }), "");
        EXPECT_EQ(memh, 0);
        test::map_board();
    });
}

// A process may start with a standard stream closed: open("/dev/mem") then
// returns that number, and the library's console lines (standard output) or
// the sleep helpers' messages (standard error) would go into physical memory.
class StandardStream : public testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(StandardStream, ClosedAtStartStaysFreeAndTheBoardStillMaps)
{
    // The second parameter is the descriptor to close: 0 input, 1 output, 2 error.
    const int stream = std::get<1>(GetParam());
    test::in_fresh_process(std::get<0>(GetParam()), [stream] {
        // The duplicate keeps the stream's target alive, so that it can be put back before the
        // expectations run; their failure messages may need the stream.
        const int saved = dup(stream);
        close(stream);
        const int r = iolib_init();
        // This has to be read while the stream is still shut, because after the dup2 below the
        // number is open again.
        const int stream_flags = fcntl(stream, F_GETFD);
        // Every kind of message the GPIO code prints, while the stream is shut.
        iolib_setdir(8, 12, 1);
        iolib_setdir(10, 1, 1);
        TARNA_sys_delay_ms(1500);
        // Buffered text has to be pushed out while the descriptor is closed. Left in the buffer,
        // it would go to the restored stream later and the stray check would miss it.
        std::fflush(stdout);
        std::fflush(stderr);
        const std::vector<std::string> strays = sim::stray_reports();
        dup2(saved, stream);
        close(saved);

        EXPECT_EQ(r, 0);
        EXPECT_GT(memh, 2);
        EXPECT_EQ(stream_flags, -1) << "descriptor " << stream << " should stay free";
        // Exactly one /dev/mem descriptor may remain, so a low number that open returned must be
        // closed once its replacement exists.
        EXPECT_EQ(sim::dev_mem_descriptors(), std::vector<int>{memh});
        // Close-on-exec is a flag of the single descriptor and is not carried over by a plain dup,
        // so moving to a higher number must set it again.
        EXPECT_EQ(fcntl(memh, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(sim::windows().size(), 6u);
        EXPECT_EQ(strays, std::vector<std::string>{});
        // The windows are the simulator's: traced, with the output latch.
        test::begin_watch();
        pin_high(8, 12);
        test::expect_sequence("W32 GPIO1_SETDATAOUT 0x00001000\n");
        // Device mode models the output latch, so the level shows up in DATAOUT and reads back.
        // Memory mode keeps just the stored word in the register that was written.
        if (sim::mode() == Mode::Device) {
            EXPECT_EQ(sim::peek("GPIO1_DATAOUT") & 0x1000u, 0x1000u);
            EXPECT_EQ(is_high(8, 12), 1);
        } else {
            EXPECT_EQ(sim::peek("GPIO1_SETDATAOUT"), 0x1000u);
        }
    });
}

// Builds names such as DeviceOutput for (Device, 1). The names must be unique within the suite and
// contain no punctuation for the framework to accept them.
std::string stream_case_name(const testing::TestParamInfo<std::tuple<Mode, int>> &info)
{
    static const char *const kNames[] = {"Input", "Output", "Error"};
    return std::string(std::get<0>(info.param) == Mode::Memory ? "Memory" : "Device") + kNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardStream,
                         testing::Combine(testing::Values(Mode::Memory, Mode::Device), testing::Values(0, 1, 2)),
                         stream_case_name);

// Without a number above the standard streams to move it to, the descriptor
// is not kept: the board is then as without /dev/mem.
TEST_P(Board, DescriptorThatCannotLeaveAStandardStreamIsNotKept)
{
    run([] {
        const int capture = static_cast<int>(memfd_create("stdout", MFD_CLOEXEC));
        // The capture is set up by hand and before the limit drops, because afterwards no new
        // descriptor above 2 can be had.
        const int saved_stdout = dup(1);
        dup2(capture, 1);
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // A limit of 3 allows new descriptors 0, 1 and 2 only. Those already open above it, such
        // as capture and saved_stdout, go on working.
        const rlimit three = {3, limit.rlim_max};
        // With 0 free and 1 and 2 taken, the next open returns 0, a number the library must not
        // keep, and the limit leaves nowhere to move it.
        close(0);
        setrlimit(RLIMIT_NOFILE, &three);
        const int r = iolib_init();
        setrlimit(RLIMIT_NOFILE, &limit);
        // The flush has to come before dup2 restores descriptor 1, or the message would miss the
        // capture.
        std::fflush(stdout);
        dup2(saved_stdout, 1);
        close(saved_stdout);
        char out[200] = {};
        // Reading at offset 0 is needed because the writes moved the file position to the end. The
        // last byte of the zeroed buffer is left alone, so the text is always terminated.
        pread(capture, out, sizeof out - 1, 0);
        close(capture);

        EXPECT_EQ(r, -1);
        EXPECT_STREQ(out, "iolib_init: CM_PER mmap failure! ,error :Bad file descriptor\n");
        EXPECT_EQ(memh, -1);
        EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 should stay free";
        EXPECT_EQ(sim::dev_mem_descriptors(), std::vector<int>{});
        EXPECT_TRUE(sim::windows().empty());
    });
}

TEST_P(Board, InitWithoutDevMemReportsTheMappingError)
{
    run([] {
        sim::refuse_open(EACCES);
        int r = 0;
        // The error text comes from the mapping, not from the refused open: mmap on descriptor -1
        // fails with EBADF, so EACCES never shows.
        EXPECT_EQ(test::stdout_of([&] { r = iolib_init(); }),
                  "iolib_init: CM_PER mmap failure! ,error :Bad file descriptor\n");
        EXPECT_EQ(r, -1);
        EXPECT_EQ(memh, -1);
        // A failed window holds MAP_FAILED, which is not null, while the windows after it were
        // never tried and stay null. Code that tests for a window has to rule out both values.
        EXPECT_EQ(cm_per_addr, MAP_FAILED);
        EXPECT_EQ(gpio_addr[0], nullptr);
        // -1 counts as nonzero, so a failed init blocks a retry just as a successful one does.
        EXPECT_EQ(test::stdout_of([&] { r = iolib_init(); }), "iolib_init: memory already mapped?\n");
        EXPECT_EQ(r, -1);
        EXPECT_EQ(test::stdout_of([&] { r = iolib_setdir(8, 12, 1); }), "iolib_setdir: parameter error!\n");
        EXPECT_EQ(r, -1);
        EXPECT_EQ(test::stdout_of([&] { r = TARNA_sys_Enable_GPIO(1); }), "TARNA_sys_Enable_GPIO: parameter error!\n");
        // The refusal value differs between calls: 0 here, but -1 from iolib_setdir.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(iolib_free(), 0);
        EXPECT_TRUE(sim::windows().empty());
    });
}

// One mapping failure and what init leaves behind. Windows are mapped in the order CM_PER, banks 0
// to 3, control module, so the failing address decides how many banks are usable.
struct BrokenCase {
    uint32_t failing_phys;
    const char *message;
    int mapped_banks;  // GPIO banks mapped before the failure
};

class BrokenBoard : public testing::TestWithParam<std::tuple<Mode, BrokenCase>> {};

TEST_P(BrokenBoard, MissingWindowsAreNeverTouched)
{
    const BrokenCase c = std::get<1>(GetParam());
    test::in_fresh_process(std::get<0>(GetParam()), [c] {
        sim::fail_mapping(c.failing_phys, ENOMEM);
        int r = 0;
        EXPECT_EQ(test::stdout_of([&] { r = iolib_init(); }), c.message);
        EXPECT_EQ(r, -1);
        EXPECT_NE(memh, 0);
        // The 1 is CM_PER, which is mapped first. When bank 2 at 0x481AC000 fails, banks 0 and 1
        // remain and the count is 3; when the control module fails it is 5.
        EXPECT_EQ(sim::windows().size(), 1u + static_cast<unsigned>(c.mapped_banks));
        if (c.mapped_banks < 4) {
            // Init stops at the first failure: the failing bank keeps MAP_FAILED and the later
            // ones keep their initial null.
            EXPECT_EQ(gpio_addr[c.mapped_banks], MAP_FAILED);
            for (int b = c.mapped_banks + 1; b < 4; ++b)
                EXPECT_EQ(gpio_addr[b], nullptr);
        } else {
            EXPECT_EQ(CM_ptr, MAP_FAILED);
        }
        EXPECT_EQ(test::stdout_of([&] { r = iolib_init(); }), "iolib_init: memory already mapped?\n");

        // Pins of mapped banks work; pins of missing banks reach nothing.
        for (auto [port, pin] : gpio_pins()) {
            const int bank = row(port, pin).bank;
            test::begin_watch();
            pin_high(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
            pin_low(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
            // On a missing bank both reads must give 0, so neither level is claimed. is_low is
            // therefore not simply the negation of is_high.
            const int level = is_high(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
            const int low = is_low(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
            std::string out = test::stdout_of([&] {
                r = iolib_setdir(port, pin, 1);
                // The mask has every bit set, so a bank that is missing must be caught by its
                // window and not by an empty mask.
                TARNA_GPIO_high(bank, 0xFFFFFFFF);
                TARNA_GPIO_get(bank, 0xFFFFFFFF);
            });
            if (bank >= c.mapped_banks) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(level, 0);
                EXPECT_EQ(low, 0);
                EXPECT_EQ(out, "iolib_setdir: parameter error!\n");
                test::expect_untouched("an operation on a missing bank");
            } else {
                EXPECT_EQ(r, 0);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BrokenBoard,
    testing::Combine(testing::Values(Mode::Memory, Mode::Device),
                     testing::Values(BrokenCase{0x481AC000, "iolib_init: gpio mmap failure!\n", 2},
                                     BrokenCase{0x44E07000, "iolib_init: gpio mmap failure!\n", 0},
                                     BrokenCase{0x44E10000, "iolib_init: control module mmap failure!\n", 4})));

// ---- header pins -------------------------------------------------------------

TEST_P(Board, SetdirChangesOnlyThePinsOeBit)
{
    run([] {
        test::map_board();
        for (auto [port, pin] : gpio_pins()) {
            const HeaderPin &r = row(port, pin);
            const std::string oe = reg(r.bank, "OE");
            const uint32_t mask = 1u << r.bit;
            // The XOR flips the pin's own bit in an alternating pattern. For bit 12 the start
            // value is 0x5A5A4A5A, already clear; for bit 13 it is 0x5A5A7A5A, set. Across the
            // pins the call meets both starting states.
            sim::poke(oe, 0x5A5A5A5A ^ mask);  // bit set or clear, neighbours mixed
            const uint32_t start = sim::peek(oe);
            test::begin_watch();
            const std::string line = "iolib_setdir: PortSet_ptr P" + std::to_string(port) + "." + std::to_string(pin) + "\n";
            int result = 1;
            EXPECT_EQ(test::stdout_of([&] { result = iolib_setdir(port, pin, 1); }), line);
            EXPECT_EQ(result, 0);
            // Direction 1 means output and clears the OE bit; direction 0 means input and sets it.
            // The other 31 bits must come through unchanged.
            EXPECT_EQ(sim::peek(oe), start & ~mask);
            char seq[160];
            std::snprintf(seq, sizeof seq, "R32 %s 0x%08x\nW32 %s 0x%08x\n", oe.c_str(), start, oe.c_str(), start & ~mask);
            // One read followed by one write is expected, and the write happens even if the bit
            // already had the wanted value.
            test::expect_sequence(seq);
            EXPECT_EQ(test::stdout_of([&] { result = iolib_setdir(port, pin, 0); }), line);
            EXPECT_EQ(sim::peek(oe), start | mask);
        }
    });
}

TEST_P(Board, SetdirRefusals)
{
    run([] {
        // Before the board is mapped, even a good pin is refused.
        int r = 0;
        EXPECT_EQ(test::stdout_of([&] { r = iolib_setdir(8, 12, 1); }), "iolib_setdir: parameter error!\n");
        EXPECT_EQ(r, -1);
        test::map_board();
        test::begin_watch();
        struct {
            // Port 264 is 256 + 8 and would turn into 8 if it were cut to eight bits before the
            // check. The lowest int would overflow in port - 8. Both have to be refused at full
            // width.
            int port, pin, direction;
        } refused[] = {{9, 47, 1}, {10, 1, 1}, {7, 12, 1}, {8, 0, 0}, {264, 12, 1}, {8, -1, 1},
                       {9, 1, 1},  {9, 46, 0}, {9, 24, 1}, {9, 32, 1}, {-2147483647 - 1, 1, 1}};
        for (auto c : refused) {
            EXPECT_EQ(test::stdout_of([&] { r = iolib_setdir(c.port, c.pin, c.direction); }),
                      "iolib_setdir: parameter error!\n")
                << c.port << "." << c.pin;
            EXPECT_EQ(r, -1);
        }
        // Accepted, but a direction other than 0 and 1 touches nothing.
        EXPECT_EQ(test::stdout_of([&] { r = iolib_setdir(8, 3, 2); }), "iolib_setdir: PortSet_ptr P8.3\n");
        // Only port and pin decide between success and refusal, so an odd direction still prints
        // the line and returns 0.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(test::stdout_of([&] { r = iolib_setdir(8, 46, -1); }), "iolib_setdir: PortSet_ptr P8.46\n");
        EXPECT_EQ(r, 0);
        test::expect_untouched("a refused or directionless iolib_setdir");
    });
}

TEST_P(Board, LevelsAreOneStoreToSetOrClear)
{
    run([] {
        test::map_board();
        for (auto [port, pin] : gpio_pins()) {
            const HeaderPin &r = row(port, pin);
            const uint32_t mask = 1u << r.bit;
            char expected[160];
            // A single store without a read is expected. SETDATAOUT and CLEARDATAOUT act only on
            // the bits written as 1, so other pins of the bank need no masking and cannot be
            // disturbed by a stale value.
            test::begin_watch();
            pin_high(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
            std::snprintf(expected, sizeof expected, "W32 %s 0x%08x\n", reg(r.bank, "SETDATAOUT").c_str(), mask);
            test::expect_sequence(expected);
            if (sim::mode() == Mode::Memory) {
                EXPECT_EQ(sim::peek(reg(r.bank, "SETDATAOUT")), mask);
            }
            // The pin_high store has to leave the trace here, or the sequence expected for pin_low
            // would begin with it.
            sim::clear_trace();
            pin_low(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
            std::snprintf(expected, sizeof expected, "W32 %s 0x%08x\n", reg(r.bank, "CLEARDATAOUT").c_str(), mask);
            test::expect_sequence(expected);
            if (sim::mode() == Mode::Memory) {
                EXPECT_EQ(sim::peek(reg(r.bank, "CLEARDATAOUT")), mask);
            }
        }
        // The two named in the board's notes: P8_18 has no known pad but a GPIO.
        test::begin_watch();
        pin_high(8, 18);
        test::expect_sequence("W32 GPIO2_SETDATAOUT 0x00000002\n");
        sim::clear_trace();
        // P9_13 is bit 31 of its bank, the case in which the mask needs an unsigned shift: 1u <<
        // 31 is 0x80000000.
        pin_low(9, 13);
        test::expect_sequence("W32 GPIO0_CLEARDATAOUT 0x80000000\n");
    });
}

TEST_P(Board, ReadsFollowTheSampledLevel)
{
    run([] {
        test::declare_gpio_pads();  // a pin reads its level only with its pad in GPIO mode
        test::map_board();
        for (auto [port, pin] : gpio_pins()) {
            const HeaderPin &r = row(port, pin);
            for (bool high : {true, false}) {
                // In memory mode DATAIN is written directly: a high pin has only its own bit set,
                // a low pin has every bit but its own. A read that looked at a neighbouring bit
                // would return the wrong level in both cases.
                if (sim::mode() == Mode::Device)
                    sim::set_input(static_cast<unsigned>(r.bank), static_cast<unsigned>(r.bit), high);
                else
                    sim::poke(reg(r.bank, "DATAIN"), high ? 1u << r.bit : ~(1u << r.bit));
                const uint8_t p8 = static_cast<uint8_t>(port), n8 = static_cast<uint8_t>(pin);
                EXPECT_EQ(is_high(p8, n8), high ? 1 : 0) << port << "." << pin;
                EXPECT_EQ(is_low(p8, n8), high ? 0 : 1) << port << "." << pin;
            }
        }
        // A driven output reads back through DATAIN (device mode models it).
        if (sim::mode() == Mode::Device) {
            // The outside level is set low first, so the high read below can come only from the
            // driven output.
            sim::set_input(1, 12, false);
            test::stdout_of([] { iolib_setdir(8, 12, 1); });
            pin_high(8, 12);
            EXPECT_EQ(is_high(8, 12), 1);
            pin_low(8, 12);
            EXPECT_EQ(is_high(8, 12), 0);
        }
    });
}

TEST_P(Board, LevelCallsThatReachNoGpioTouchNothing)
{
    run([] {
        // Before the board is mapped, and then for every 8-bit (port, pin)
        // that is not a header pin with a GPIO.
        for (int round = 0; round < 2; ++round) {
            // Round 0 runs unmapped, so even real GPIO pins must be refused there. Round 1 repeats
            // the 65536 pairs with the board mapped and skips those pins.
            if (round == 1)
                test::map_board();
            test::begin_watch();
            for (int port = 0; port < 256; ++port)
                for (int pin = 0; pin < 256; ++pin) {
                    // The range tests must stand before row(), which would otherwise index outside
                    // the simulator's table.
                    const bool gpio = (port == 8 || port == 9) && pin >= 1 && pin <= 46 && row(port, pin).bank >= 0;
                    if (gpio && round == 1)
                        continue;
                    const uint8_t p = static_cast<uint8_t>(port), n = static_cast<uint8_t>(pin);
                    pin_high(p, n);
                    pin_low(p, n);
                    // ASSERT stops at the first bad pair, where EXPECT could report tens of
                    // thousands.
                    ASSERT_EQ(is_high(p, n), 0) << port << "." << pin;
                    // A refused read claims neither level.
                    ASSERT_EQ(is_low(p, n), 0) << port << "." << pin;
                }
            test::expect_untouched("a level call without a GPIO");
        }
    });
}

TEST_P(Board, WindowsStayUsableAfterFree)
{
    run([] {
        test::map_board();
        // Closing a descriptor does not undo the mappings made through it, so everything below
        // still reaches the registers.
        EXPECT_EQ(iolib_free(), 0);
        int r = 0;
        EXPECT_EQ(test::stdout_of([&] { r = iolib_setdir(8, 12, 1); }), "iolib_setdir: PortSet_ptr P8.12\n");
        EXPECT_EQ(r, 0);
        // Bit 12 of OE is clear, so the direction change really arrived and was not merely
        // reported.
        EXPECT_EQ(sim::peek("GPIO1_OE") & 0x1000u, 0u);
        test::begin_watch();
        pin_high(8, 12);
        test::expect_sequence("W32 GPIO1_SETDATAOUT 0x00001000\n");
        if (sim::mode() == Mode::Device) {
            EXPECT_EQ(is_high(8, 12), 1);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sim, Board, testing::Values(Mode::Memory, Mode::Device), test::mode_name);
