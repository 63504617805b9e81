// Register windows, the P8/P9 header map, header pin I/O, GPIO banks,
// clock gating, debouncing and the sleep helpers.
#include "Daroderu.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "am335x_cm.h"
#include "am335x_gpio.h"
#include "board_lock.h"
#include "board_state.h"
#include "module_clock.h"
#include "reg.h"

using namespace am335x;
using board::modify32;
using board::read32;
using board::write32;

// ---------------------------------------------------------------------------
// Header map. One row per pin: GPIO bank (NONE: no GPIO), bit in the bank,
// and the pin's control-module entry (pad register offset, or NAMED(n) for
// ExpHeader_NameTable[n]). Every exported table and the library's own lookup
// table are generated from these rows.

#define NONE 255
#define NAMED(n) (0xF0000000u | (n))

#define P8_PINS(X)                                                              \
    X(NONE, 0, NAMED(0))  /* P8_1  GND */                                       \
    X(NONE, 0, NAMED(0))  /* P8_2  GND */                                       \
    X(1, 6, 0x818)        /* P8_3  */                                           \
    X(1, 7, 0x81C)        /* P8_4  */                                           \
    X(1, 2, 0x808)        /* P8_5  */                                           \
    X(1, 3, 0x80C)        /* P8_6  */                                           \
    X(2, 2, 0x890)        /* P8_7  */                                           \
    X(2, 3, 0x894)        /* P8_8  */                                           \
    X(2, 5, 0x89C)        /* P8_9  */                                           \
    X(2, 4, 0x898)        /* P8_10 */                                           \
    X(1, 13, 0x834)       /* P8_11 */                                           \
    X(1, 12, 0x830)       /* P8_12 */                                           \
    X(0, 23, 0x824)       /* P8_13 */                                           \
    X(0, 26, 0x828)       /* P8_14 */                                           \
    X(1, 15, 0x83C)       /* P8_15 */                                           \
    X(1, 14, 0x838)       /* P8_16 */                                           \
    X(0, 27, 0x82C)       /* P8_17 */                                           \
    X(2, 1, NAMED(15))    /* P8_18 GPIO without a known pad */                  \
    X(0, 22, 0x820)       /* P8_19 */                                           \
    X(1, 31, 0x884)       /* P8_20 */                                           \
    X(1, 30, 0x880)       /* P8_21 */                                           \
    X(1, 5, 0x814)        /* P8_22 */                                           \
    X(1, 4, 0x810)        /* P8_23 */                                           \
    X(1, 1, 0x804)        /* P8_24 */                                           \
    X(1, 0, 0x800)        /* P8_25 */                                           \
    X(1, 29, 0x87C)       /* P8_26 */                                           \
    X(2, 22, 0x8E0)       /* P8_27 */                                           \
    X(2, 24, 0x8E8)       /* P8_28 */                                           \
    X(2, 23, 0x8E4)       /* P8_29 */                                           \
    X(2, 25, 0x8EC)       /* P8_30 */                                           \
    X(0, 10, 0x8D8)       /* P8_31 */                                           \
    X(0, 11, 0x8DC)       /* P8_32 */                                           \
    X(0, 9, 0x8D4)        /* P8_33 */                                           \
    X(2, 17, 0x8CC)       /* P8_34 */                                           \
    X(0, 8, 0x8D0)        /* P8_35 */                                           \
    X(2, 16, 0x8C8)       /* P8_36 */                                           \
    X(2, 14, 0x8C0)       /* P8_37 */                                           \
    X(2, 15, 0x8C4)       /* P8_38 */                                           \
    X(2, 12, 0x8B8)       /* P8_39 */                                           \
    X(2, 13, 0x8BC)       /* P8_40 */                                           \
    X(2, 10, 0x8B0)       /* P8_41 */                                           \
    X(2, 11, 0x8B4)       /* P8_42 */                                           \
    X(2, 8, 0x8A8)        /* P8_43 */                                           \
    X(2, 9, 0x8AC)        /* P8_44 */                                           \
    X(2, 6, 0x8A0)        /* P8_45 */                                           \
    X(2, 7, 0x8A4)        /* P8_46 */

#define P9_PINS(X)                                                              \
    X(NONE, 0, NAMED(0))  /* P9_1  GND */                                       \
    X(NONE, 0, NAMED(0))  /* P9_2  GND */                                       \
    X(NONE, 0, NAMED(1))  /* P9_3  DC_33V */                                    \
    X(NONE, 0, NAMED(1))  /* P9_4  DC_33V */                                    \
    X(NONE, 0, NAMED(2))  /* P9_5  CDD_5V */                                    \
    X(NONE, 0, NAMED(2))  /* P9_6  CDD_5V */                                    \
    X(NONE, 0, NAMED(3))  /* P9_7  SYS_5V */                                    \
    X(NONE, 0, NAMED(3))  /* P9_8  SYS_5V */                                    \
    X(NONE, 0, NAMED(4))  /* P9_9  PWR_BUT */                                   \
    X(NONE, 0, NAMED(5))  /* P9_10 SYS_RESET */                                 \
    X(0, 30, 0x870)       /* P9_11 */                                           \
    X(1, 28, NAMED(15))   /* P9_12 GPIO without a known pad */                  \
    X(0, 31, 0x874)       /* P9_13 */                                           \
    X(1, 18, 0x848)       /* P9_14 */                                           \
    X(1, 16, 0x840)       /* P9_15 */                                           \
    X(1, 19, 0x84C)       /* P9_16 */                                           \
    X(0, 5, 0x95C)        /* P9_17 */                                           \
    X(0, 4, 0x958)        /* P9_18 */                                           \
    X(0, 13, 0x97C)       /* P9_19 */                                           \
    X(0, 12, 0x978)       /* P9_20 */                                           \
    X(0, 3, 0x954)        /* P9_21 */                                           \
    X(0, 2, 0x950)        /* P9_22 */                                           \
    X(1, 17, 0x844)       /* P9_23 */                                           \
    X(NONE, 0, 0x984)     /* P9_24 pad, no GPIO */                              \
    X(3, 21, 0x9AC)       /* P9_25 */                                           \
    X(NONE, 0, 0x980)     /* P9_26 pad, no GPIO */                              \
    X(3, 19, 0x9A4)       /* P9_27 */                                           \
    X(3, 17, 0x99C)       /* P9_28 */                                           \
    X(3, 15, 0x994)       /* P9_29 */                                           \
    X(NONE, 0, 0x998)     /* P9_30 pad, no GPIO */                              \
    X(3, 14, 0x990)       /* P9_31 */                                           \
    X(NONE, 0, NAMED(6))  /* P9_32 VADC */                                      \
    X(NONE, 0, NAMED(7))  /* P9_33 AIN4 */                                      \
    X(NONE, 0, NAMED(8))  /* P9_34 AGND */                                      \
    X(NONE, 0, NAMED(9))  /* P9_35 AIN6 */                                      \
    X(NONE, 0, NAMED(10)) /* P9_36 AIN5 */                                      \
    X(NONE, 0, NAMED(11)) /* P9_37 AIN2 */                                      \
    X(NONE, 0, NAMED(12)) /* P9_38 AIN3 */                                      \
    X(NONE, 0, NAMED(13)) /* P9_39 AIN0 */                                      \
    X(NONE, 0, NAMED(14)) /* P9_40 AIN1 */                                      \
    X(0, 20, 0x9B4)       /* P9_41 */                                           \
    X(0, 7, 0x964)        /* P9_42 */                                           \
    X(NONE, 0, NAMED(0))  /* P9_43 GND */                                       \
    X(NONE, 0, NAMED(0))  /* P9_44 GND */                                       \
    X(NONE, 0, NAMED(0))  /* P9_45 GND */                                       \
    X(NONE, 0, NAMED(0))  /* P9_46 GND */

#define PIN_BANK(bank, bit, mode0) (bank),
#define PIN_MASK(bank, bit, mode0) ((bank) == NONE ? 0u : 1u << (bit)),
#define PIN_MODE0(bank, bit, mode0) (mode0),
#define PIN_GPIO(bank, bit, mode0) \
    {((bank) == NONE ? 0u : 1u << (bit)), ((bank) == NONE ? board::NO_GPIO : std::uint8_t(bank))},

// The library reads its tables through these hidden names, so a lookup is
// PC-relative and never goes through the GOT; the exported names below are
// aliases of the same storage.
#define LOCAL_TABLE extern "C" __attribute__((visibility("hidden")))
LOCAL_TABLE const uint8_t larkspur_p8_PortSet[46] = {P8_PINS(PIN_BANK)};
LOCAL_TABLE const uint8_t larkspur_p9_PortSet[46] = {P9_PINS(PIN_BANK)};
LOCAL_TABLE const uint32_t larkspur_p8_PortIDSet[46] = {P8_PINS(PIN_MASK)};
LOCAL_TABLE const uint32_t larkspur_p9_PortIDSet[46] = {P9_PINS(PIN_MASK)};
LOCAL_TABLE const uint32_t larkspur_ExpHeader_MODE0_P8[46] = {P8_PINS(PIN_MODE0)};
LOCAL_TABLE const uint32_t larkspur_ExpHeader_MODE0_P9[46] = {P9_PINS(PIN_MODE0)};
LOCAL_TABLE const uint32_t larkspur_GPIO_AddressOffset[4] = {
    0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000};
LOCAL_TABLE const uint32_t larkspur_TARNA_GPIO_SAFE_MASK[4] = {
    0xCCD0FFBC,  // bank 0: 2-5, 7-15, 20, 22, 23, 26, 27, 30, 31
    0xF00FF0FF,  // bank 1: 0-7, 12-19, 28-31
    0x03C3FFFE,  // bank 2: 1-17, 22-25
    0x003FC000,  // bank 3: 14-21
};
LOCAL_TABLE const uint32_t larkspur_GPIO_ClkCtrlOffset[3] = {
    cm::CM_PER_GPIO1_CLKCTRL, cm::CM_PER_GPIO2_CLKCTRL, cm::CM_PER_GPIO3_CLKCTRL};

extern "C" const uint8_t p8_PortSet[46] __attribute__((alias("larkspur_p8_PortSet")));
extern "C" const uint8_t p9_PortSet[46] __attribute__((alias("larkspur_p9_PortSet")));
extern "C" const uint32_t p8_PortIDSet[46] __attribute__((alias("larkspur_p8_PortIDSet")));
extern "C" const uint32_t p9_PortIDSet[46] __attribute__((alias("larkspur_p9_PortIDSet")));
extern "C" const uint32_t ExpHeader_MODE0_P8[46] __attribute__((alias("larkspur_ExpHeader_MODE0_P8")));
extern "C" const uint32_t ExpHeader_MODE0_P9[46] __attribute__((alias("larkspur_ExpHeader_MODE0_P9")));
extern "C" const uint32_t GPIO_AddressOffset[4] __attribute__((alias("larkspur_GPIO_AddressOffset")));
extern "C" const uint32_t TARNA_GPIO_SAFE_MASK[4] __attribute__((alias("larkspur_TARNA_GPIO_SAFE_MASK")));
extern "C" const uint32_t GPIO_ClkCtrlOffset[3] __attribute__((alias("larkspur_GPIO_ClkCtrlOffset")));

// Addresses are taken through the exported names: a program that refers to a
// table directly may hold its own copy of it (a copy relocation), and that
// copy is then the table's one address.
extern "C" const uint32_t *const ExpHeader_MODE0[2] = {ExpHeader_MODE0_P8, ExpHeader_MODE0_P9};
extern "C" const char ExpHeader_NameTable[16][12] = {
    "GND", "DC_33V", "CDD_5V", "SYS_5V", "PWR_BUT", "SYS_RESET", "VADC", "AIN4",
    "AGND", "AIN6", "AIN5", "AIN2", "AIN3", "AIN0", "AIN1", "Unknow",
};


extern "C" {
int memh;
volatile uint32_t *cm_per_addr;
volatile uint32_t *cm_wkup_addr;
volatile uint32_t *CM_ptr;
volatile uint32_t *gpio_addr[4];
const uint8_t *PortSet_ptr[2];
const uint32_t *PortIDSet_ptr[2];
}

namespace board {

namespace {

constexpr PinGpio kHeaderRows[2][46] = {{P8_PINS(PIN_GPIO)}, {P9_PINS(PIN_GPIO)}};

constexpr std::array<PinGpio, PIN_LOOKUP_SIZE> make_pin_lookup()
{
    std::array<PinGpio, PIN_LOOKUP_SIZE> table{};
    for (auto &entry : table)
        entry = {0, NO_GPIO};
    for (unsigned header = 0; header < 2; ++header)
        for (unsigned pin = 1; pin <= 46; ++pin)
            table[header << 8 | pin] = kHeaderRows[header][pin - 1];
    return table;
}

// Stores of the level operations that may reach no register land here.
volatile std::uint32_t scratch_page[gpio::WINDOW_SIZE / sizeof(std::uint32_t)];

// What is_low reads instead of an unmapped bank: GPIO_DATAIN all ones.
struct DataInAllOnes {
    std::uint32_t below[gpio::GPIO_DATAIN / sizeof(std::uint32_t)];
    std::uint32_t datain;
};
volatile DataInAllOnes low_scratch = {{}, 0xFFFFFFFFu};
volatile std::uint32_t *const low_scratch_base = reinterpret_cast<volatile std::uint32_t *>(&low_scratch);

}  // namespace

const std::array<PinGpio, PIN_LOOKUP_SIZE> pin_lookup = make_pin_lookup();

volatile std::uint32_t *gpio_window[NO_GPIO + 1];
volatile std::uint32_t *level_window[NO_GPIO + 1] = {scratch_page, scratch_page, scratch_page, scratch_page,
                                                     scratch_page};
volatile std::uint32_t *level_low_window[NO_GPIO + 1] = {low_scratch_base, low_scratch_base, low_scratch_base,
                                                         low_scratch_base, low_scratch_base};
volatile std::uint32_t *cm_per_window;
volatile std::uint32_t *cm_wkup_window;
volatile std::uint32_t *control_window;
bool mem_descriptor_open;

}  // namespace board

#undef PIN_GPIO
#undef PIN_MODE0
#undef PIN_MASK
#undef PIN_BANK
#undef P9_PINS
#undef P8_PINS
#undef NAMED
#undef NONE

namespace {

void say(const char *line)
{
    std::puts(line);
    std::fflush(stdout);
}

// Maps one register block through /dev/mem. The result is what mmap
// returned (MAP_FAILED on failure), as the exported globals record it.
volatile uint32_t *map_block(int fd, uint32_t phys, uint32_t length)
{
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
    return static_cast<volatile uint32_t *>(p);
}

inline bool mapped(volatile uint32_t *window)
{
    return window != static_cast<volatile uint32_t *>(MAP_FAILED);
}

// A process started with a standard stream closed gets that number back
// from open. 0 in memh would read as "not mapped", and on 1 or 2 every line
// the process prints would be written into physical memory: move the
// descriptor above the standard streams. One that cannot be moved is not
// kept, and the board is then as without /dev/mem.
int off_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mapping

int iolib_init(void)
{
    board::ConfigLock lock;
    if (memh != 0) {
        say("iolib_init: memory already mapped?");
        return -1;
    }
    PortSet_ptr[0] = p8_PortSet;
    PortSet_ptr[1] = p9_PortSet;
    PortIDSet_ptr[0] = p8_PortIDSet;
    PortIDSet_ptr[1] = p9_PortIDSet;

    // Close-on-exec: a program this process starts has no business with
    // physical memory.
    const int fd = off_standard_streams(open("/dev/mem", O_RDWR | O_CLOEXEC));
    memh = fd;
    board::mem_descriptor_open = fd >= 0;

    cm_per_addr = map_block(fd, cm::CM_PER_BASE, cm::CM_PER_WINDOW_SIZE);
    if (!mapped(cm_per_addr)) {
        std::printf("iolib_init: CM_PER mmap failure! ,error :%s\n", std::strerror(errno));
        std::fflush(stdout);
        return -1;
    }
    cm_wkup_addr = board::reg32(cm_per_addr, cm::CM_WKUP_OFFSET);
    board::cm_per_window = cm_per_addr;
    board::cm_wkup_window = cm_wkup_addr;

    for (int bank = 0; bank < 4; ++bank) {
        gpio_addr[bank] = map_block(fd, larkspur_GPIO_AddressOffset[bank], gpio::WINDOW_SIZE);
        if (!mapped(gpio_addr[bank])) {
            say("iolib_init: gpio mmap failure!");
            return -1;
        }
        board::gpio_window[bank] = gpio_addr[bank];
        board::level_window[bank] = gpio_addr[bank];
        board::level_low_window[bank] = gpio_addr[bank];
    }

    CM_ptr = map_block(fd, control::CONTROL_BASE, control::CONTROL_WINDOW_SIZE);
    if (!mapped(CM_ptr)) {
        say("iolib_init: control module mmap failure!");
        return -1;
    }
    board::control_window = CM_ptr;
    return 0;
}

int iolib_free(void)
{
    board::ConfigLock lock;
    if (memh != 0 && board::mem_descriptor_open) {
        close(memh);
        board::mem_descriptor_open = false;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Header pins

int iolib_setdir(int port, int pin, int direction)
{
    uint32_t mask = 0;
    volatile uint32_t *bank = nullptr;
    if (memh != 0)
        bank = board::pin_window(port, pin, mask);
    if (bank == nullptr) {
        say("iolib_setdir: parameter error!");
        return -1;
    }
    std::printf("iolib_setdir: PortSet_ptr P%i.%i\n", port, pin);
    std::fflush(stdout);
    if (direction == 1)
        board::locked_modify32(bank, gpio::GPIO_OE, mask, 0);
    else if (direction == 0)
        board::locked_modify32(bank, gpio::GPIO_OE, 0, mask);
    return 0;
}

void pin_high(uint8_t port, uint8_t pin)
{
    board::level_high(port, pin);
}

void pin_low(uint8_t port, uint8_t pin)
{
    board::level_low(port, pin);
}

int is_high(uint8_t port, uint8_t pin)
{
    return board::level_is_high(port, pin);
}

int is_low(uint8_t port, uint8_t pin)
{
    return board::level_is_low(port, pin);
}

// ---------------------------------------------------------------------------
// GPIO banks: clocks and debouncing

namespace {

// Clock-control register of a GPIO bank: bank 0 lives in CM_WKUP, banks 1-3
// in CM_PER. Null while the clock module is not mapped.
volatile uint32_t *bank_clkctrl(unsigned bank)
{
    if (board::cm_per_window == nullptr)
        return nullptr;
    if (bank == 0)
        return board::reg32(board::cm_wkup_window, cm::CM_WKUP_GPIO0_CLKCTRL);
    return board::reg32(board::cm_per_window, larkspur_GPIO_ClkCtrlOffset[bank - 1]);
}

// Checks shared by the debouncing pair; the bank's window, its mask and its
// clock-control register on success, null on a parameter error.
volatile uint32_t *debounce_target(int port, int pin, int time, uint32_t &mask, volatile uint32_t *&clkctrl)
{
    if (memh == 0 || static_cast<unsigned>(time) > 255u)
        return nullptr;
    volatile uint32_t *bank = board::pin_window(port, pin, mask);
    if (bank == nullptr)
        return nullptr;
    clkctrl = bank_clkctrl(board::level_pin(static_cast<unsigned>(port), static_cast<unsigned>(pin)).bank);
    return clkctrl != nullptr ? bank : nullptr;
}

}  // namespace

int TARNA_sys_Enable_Debouncing(int port, int pin, int time)
{
    uint32_t mask = 0;
    volatile uint32_t *clkctrl = nullptr;
    volatile uint32_t *bank = debounce_target(port, pin, time, mask, clkctrl);
    if (bank == nullptr) {
        say("TARNA_sys_Enable_Debouncing : parameter error!");
        return -1;
    }
    board::ConfigLock lock;
    *clkctrl = *clkctrl | cm::CLKCTRL_OPTFCLKEN_GDBCLK;
    modify32(bank, gpio::GPIO_DEBOUNCENABLE, 0, mask);
    write32(bank, gpio::GPIO_DEBOUNCINGTIME, static_cast<uint32_t>(time));
    return 0;
}

int TARNA_sys_Disable_Debouncing(int port, int pin, int time)
{
    uint32_t mask = 0;
    volatile uint32_t *clkctrl = nullptr;
    volatile uint32_t *bank = debounce_target(port, pin, time, mask, clkctrl);
    if (bank == nullptr) {
        say("TARNA_sys_Disable_Debouncing : parameter error!");
        return -1;
    }
    board::ConfigLock lock;
    *clkctrl = *clkctrl & ~cm::CLKCTRL_OPTFCLKEN_GDBCLK;
    modify32(bank, gpio::GPIO_DEBOUNCENABLE, mask, 0);
    write32(bank, gpio::GPIO_DEBOUNCINGTIME, static_cast<uint32_t>(time));
    return 0;
}

int TARNA_sys_Enable_GPIO(int bank)
{
    volatile uint32_t *clkctrl = static_cast<unsigned>(bank) > 3u ? nullptr : bank_clkctrl(bank);
    if (clkctrl == nullptr) {
        say("TARNA_sys_Enable_GPIO: parameter error!");
        return 0;
    }
    board::locked_modify32(clkctrl, 0, 0, cm::CLKCTRL_MODULEMODE_ENABLE);
    if (!board::wait_module_ready(clkctrl)) {
        // As the kernel does when a module does not wake: its clock off again.
        board::locked_modify32(clkctrl, 0, cm::CLKCTRL_MODULEMODE_ENABLE, 0);
        std::printf("TARNA_sys_Enable_GPIO: GPIO%d module clock not functional!\n", bank);
        std::fflush(stdout);
        return 0;
    }
    return 1;
}

int TARNA_sys_Disable_GPIO(int bank)
{
    volatile uint32_t *clkctrl = static_cast<unsigned>(bank) > 3u ? nullptr : bank_clkctrl(bank);
    if (clkctrl == nullptr) {
        say("TARNA_sys_Disable_GPIO: parameter error!");
        return 0;
    }
    board::locked_modify32(clkctrl, 0, cm::CLKCTRL_MODULEMODE_ENABLE, 0);
    return 1;
}

// ---------------------------------------------------------------------------
// GPIO banks: bit masks

namespace {

inline volatile uint32_t *bank_window(int bank)
{
    return static_cast<unsigned>(bank) > 3u ? nullptr : board::gpio_window[bank];
}

}  // namespace

int TARNA_GPIO_set_dir(int bank, uint32_t inputs, uint32_t outputs)
{
    volatile uint32_t *base = memh != 0 ? bank_window(bank) : nullptr;
    if (base == nullptr || (inputs == 0 && outputs == 0)) {
        say("TARNA_GPIO_set_dir: parameter error!");
        return -1;
    }
    board::ConfigLock lock;
    modify32(base, gpio::GPIO_OE, outputs, 0);
    modify32(base, gpio::GPIO_OE, 0, inputs);
    return 0;
}

void TARNA_GPIO_high(int bank, uint32_t bits)
{
    if (volatile uint32_t *base = bank_window(bank))
        write32(base, gpio::GPIO_SETDATAOUT, bits & larkspur_TARNA_GPIO_SAFE_MASK[bank]);
}

void TARNA_GPIO_low(int bank, uint32_t bits)
{
    if (volatile uint32_t *base = bank_window(bank))
        write32(base, gpio::GPIO_CLEARDATAOUT, bits & larkspur_TARNA_GPIO_SAFE_MASK[bank]);
}

uint32_t TARNA_GPIO_get(int bank, uint32_t bits)
{
    if (volatile uint32_t *base = bank_window(bank))
        return read32(base, gpio::GPIO_DATAIN) & bits;
    return 0;
}

// ---------------------------------------------------------------------------
// Delays

namespace {

// Nanosecond count of a request, computed in 64 bits. A count beyond what a
// 32-bit product could carry is clamped to a value the kernel refuses
// (EINVAL), so an out-of-range request fails instead of wrapping into an
// arbitrary sleep.
long nanoseconds(int64_t count, int64_t unit_ns)
{
    const int64_t ns = count * unit_ns;
    if (ns > INT32_MAX)
        return 1000000000L;
    if (ns < INT32_MIN)
        return -1L;
    return static_cast<long>(ns);
}

int sleep_ns(long ns)
{
    struct timespec request = {0, ns};
    return nanosleep(&request, nullptr);
}

}  // namespace

int iolib_delay_ms(int msec)
{
    if (static_cast<unsigned>(msec) >= 1000u) {
        std::fputs("delay_ms error: delay value needs to be less than 999\n", stderr);
        msec = 999;
    }
    if (sleep_ns(nanoseconds(msec, 1000000)) != 0)
        std::fprintf(stderr, "delay_ms error: %s\n", std::strerror(errno));
    return 0;
}

int TARNA_sys_delay_ms(int msec)
{
    if (sleep_ns(nanoseconds(msec, 1000000)) != 0) {
        std::fprintf(stderr, "delay_ms error: %s\n", std::strerror(errno));
        return 0;
    }
    return 1;
}

int TARNA_sys_delay_us(int usec)
{
    sleep_ns(nanoseconds(usec, 1000));
    return 0;
}

// ---------------------------------------------------------------------------
// Pad-mux check and console reports

namespace {

// A header pin's entry in the control module: a pad register offset, or a
// named entry (top four bits set) for a pin with no pad register.
constexpr uint32_t NAMED_ENTRY = 0xF0000000u;
constexpr uint32_t NAME_INDEX = 0xFu;

// Pad check word: low byte selects the fields, the next byte holds the
// expected pad value in the register's own bit positions.
constexpr unsigned CHECK_EXPECTED_SHIFT = 8;
constexpr uint32_t kCheckedFields[] = {control::CONF_SLEWCTRL, control::CONF_RXACTIVE, control::CONF_PULLTYPESEL,
                                       control::CONF_PULLUDEN};

const uint32_t *header_entries(int port)
{
    return port == 8 ? larkspur_ExpHeader_MODE0_P8 : larkspur_ExpHeader_MODE0_P9;
}

// The pad register of P<port>_<pin>, or null when there is none to read: a
// bad port or pin, a pin whose entry is named, or no control-module window.
volatile uint32_t *pad_register(int port, int pin)
{
    if (static_cast<unsigned>(port) - 8u > 1u || static_cast<unsigned>(pin) - 1u > 45u ||
        board::control_window == nullptr)
        return nullptr;
    const uint32_t entry = header_entries(port)[pin - 1];
    if (entry & NAMED_ENTRY)
        return nullptr;
    return board::reg32(board::control_window, entry);
}

const char *const kOptfclkLabel[2] = {"FCLK_DIS", "FCLK_EN"};
const char *const kIdlestLabel[4] = {"Func", "Trans", "Idle", "Disable"};
const char *const kModulemodeLabel[4] = {"Disable", "Reserve", "Enable", "Reserve"};
const char *const kSlewLabel[2] = {"Fast", "Slow"};
const char *const kRxactiveLabel[2] = {"Disable", "Enable"};
const char *const kPulltypeLabel[2] = {"Pulldown", "Pullup"};
const char *const kPulldenLabel[2] = {"Enable", "Disable"};

void print_banner(const char *title)
{
    std::puts("\n******************************************************");
    std::puts(title);
    std::puts("******************************************************");
}

inline int bit_of(uint32_t value, uint32_t field)
{
    return (value & field) != 0;
}

}  // namespace

int TARNA_sys_pinmux_check(int port, int pin, uint32_t word)
{
    volatile uint32_t *pad = memh != 0 ? pad_register(port, pin) : nullptr;
    if (pad == nullptr) {
        say("TARNA_sys_pin_mux_check : parameter error!");
        return 0;
    }
    const uint32_t value = *pad;
    const uint32_t expected = word >> CHECK_EXPECTED_SHIFT;
    for (uint32_t field : kCheckedFields)
        if ((word & field) && ((value ^ expected) & field))
            return 0;
    if ((word & control::CONF_MUXMODE_MASK) && ((value ^ expected) & control::CONF_MUXMODE_MASK))
        return 0;
    return 1;
}

void TARNA_sys_GPIO_CLK_status(void)
{
    // Reads only through a clock-module window the library holds.
    volatile uint32_t *const per = board::cm_per_window;
    if (per == nullptr) {
        say("TARNA_sys_GPIO_CLK_status: board not mapped!");
        return;
    }
    print_banner("************ GPIO Clock module Information ***********");
    std::printf("CM_PER CM_PER_L4LS_CLKSTCTRL : %X\n\n", read32(per, cm::CM_PER_L4LS_CLKSTCTRL));
    for (unsigned bank = 0; bank < 4; ++bank) {
        const uint32_t value = *bank_clkctrl(bank);
        if (bank == 0)
            std::printf("CM_WKUP CM_WKUP_GPIO0_CLKCTRL : %X\n", value);
        else
            std::printf("CM_PER CM_PER_GPIO%u_CLKCTRL : %X\n", bank, value);
        if (bank < 3) {
            const unsigned optfclk = (value >> cm::CLKCTRL_OPTFCLKEN_SHIFT) & 1u;
            std::printf("\t[18]    OPTFCLKEN_GPIO_%u_GDBCLK : %X (%s)\n", bank, optfclk, kOptfclkLabel[optfclk]);
        }
        const unsigned idlest = (value & cm::CLKCTRL_IDLEST_MASK) >> cm::CLKCTRL_IDLEST_SHIFT;
        const unsigned modulemode = value & cm::CLKCTRL_MODULEMODE_MASK;
        std::printf("\t[17-18] IDLEST                  : %X (%s)\n", idlest, kIdlestLabel[idlest]);
        std::printf("\t[0-1]   MODULEMODE              : %X (%s)\n\n", modulemode, kModulemodeLabel[modulemode]);
    }
    std::fflush(stdout);
}

void TARNA_sys_Expansion_Header_status(int port)
{
    if (port != 8 && port != 9) {
        std::printf("Expansion_Header only have P8 and P9 ,please check your input port :%d\n", port);
        std::fflush(stdout);
        return;
    }
    // Reads only through a control-module window the library holds.
    if (board::control_window == nullptr) {
        say("TARNA_sys_Expansion_Header_status: board not mapped!");
        return;
    }
    print_banner("************ Expansion Header Information ************");
    const uint32_t *entries = header_entries(port);
    for (int pin = 1; pin <= 46; ++pin) {
        const uint32_t entry = entries[pin - 1];
        if (entry & NAMED_ENTRY) {
            std::printf("P%d_%2d : \t%s\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t| P%d_%2d\n", port, pin,
                        ExpHeader_NameTable[entry & NAME_INDEX], port, pin);
            continue;
        }
        const uint32_t value = read32(board::control_window, entry);
        const int slew = bit_of(value, control::CONF_SLEWCTRL);
        const int rx = bit_of(value, control::CONF_RXACTIVE);
        const int pulltype = bit_of(value, control::CONF_PULLTYPESEL);
        const int pullden = bit_of(value, control::CONF_PULLUDEN);
        std::printf("P%d_%2d : \tSLEWCTRL %d (%s) \t,RXACTIVE %d (%s)\t,PULLTYPESEL %d (%s) \t,PULLDEN %d (%s) "
                    "\t,MUXMODE : %d \t| P%d_%2d \n",
                    port, pin, slew, kSlewLabel[slew], rx, kRxactiveLabel[rx], pulltype, kPulltypeLabel[pulltype],
                    pullden, kPulldenLabel[pullden], static_cast<int>(value & control::CONF_MUXMODE_MASK), port,
                    pin);
    }
    std::fflush(stdout);
}
