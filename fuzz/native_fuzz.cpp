// libFuzzer target: an input is a sequence of calls of the library's native
// API (board, ADC, PWM, McSPI, serial, SPI, I2C) with arbitrary integer,
// float and string arguments, on the simulated board in device mode, its
// simulated spidev and i2c-dev nodes and a pseudo-terminal.
//
// The board maps once per process, so every input runs in a forked child on
// a fresh board. The child hands its coverage counters back to the parent
// through shared memory, so libFuzzer still sees what each input reached.
// A child that dies (a sanitizer report, an access the simulator refuses,
// which raises SIGBUS) or does not return within the watchdog's time makes
// the parent abort: libFuzzer records that as a crash and saves the input.
//
// The harness keeps the callers' side of every contract: raw pointers are
// its own (buffers allocated with exactly the length it passes, so any byte
// beyond them is caught by AddressSanitizer), descriptors are only those it
// opened, paths lie in its temporary directory, a bank or module is touched
// only while its clock is on unless the library itself switches it, and
// calls that wait by design are given what lets them return.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "Daroderu.h"
#include "larkspur.h"
#include "larkspur_sim_internal.h"

// The inline 8-bit coverage counters of this program. Every instrumented
// object registers its range with libFuzzer at start-up; the link wraps that
// call (--wrap), so the harness learns the range too.
namespace {
std::uint8_t *g_counters_begin;
std::uint8_t *g_counters_end;
}  // namespace

extern "C" void __real___sanitizer_cov_8bit_counters_init(std::uint8_t *begin, std::uint8_t *end);
extern "C" void __wrap___sanitizer_cov_8bit_counters_init(std::uint8_t *begin, std::uint8_t *end)
{
    if (g_counters_begin == nullptr || begin < g_counters_begin)
        g_counters_begin = begin;
    if (end > g_counters_end)
        g_counters_end = end;
    __real___sanitizer_cov_8bit_counters_init(begin, end);
}

namespace {

constexpr int WATCHDOG_MS = 20000;
constexpr std::size_t MAX_DESCRIPTORS = 12;
constexpr std::size_t MAX_BUFFER = 512;

std::string g_dir;           // the temporary directory of this fuzzing run
std::string g_log;           // what the last child printed
std::uint8_t *g_shared;      // coverage counters handed back by the child
std::size_t g_counters;

std::size_t counter_bytes()
{
    return g_counters_begin ? static_cast<std::size_t>(g_counters_end - g_counters_begin) : 0;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "native_fuzz: %s\n", what);
    std::abort();
}

// ---- what the caller knows ------------------------------------------------

enum class Kind { Pty, Spi, I2c, File };

struct Descriptor {
    int fd;
    Kind kind;
};

struct Harness {
    FuzzedDataProvider &in;
    int master = -1;         // the pty's other end, the harness's own
    std::string slave_path;
    std::vector<Descriptor> fds;
    bool bank_clock[4];      // GPIO bank clocks as far as the caller knows
    std::vector<std::unique_ptr<std::uint32_t[]>> adc_buffers;  // live while the sampler may hold them
    std::uint32_t words[64] = {};  // a register block of the caller's own, for write_reg/read_reg

    explicit Harness(FuzzedDataProvider &provider) : in(provider) {}

    int pick_int()
    {
        static const int kEdges[] = {0, 1, -1, 2, 7, 8, 9, 46, 47, 255, 256, 65535, 65536, INT_MAX, INT_MIN};
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.PickValueInArray(kEdges);
        case 1:
            return in.ConsumeIntegralInRange<int>(-2, 50);
        default:
            return in.ConsumeIntegral<int>();
        }
    }
    unsigned pick_unsigned() { return static_cast<unsigned>(pick_int()); }
    float pick_float()
    {
        static const float kEdges[] = {std::numeric_limits<float>::quiet_NaN(),
                                       -std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       0.0f, -0.0f, 100.0f, 50.0f, 0.8515f, 0.85f, 1000.0f, 20000.0f, 1e8f,
                                       std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::denorm_min(),
                                       -1.0f, 100.0001f};
        if (in.ConsumeBool())
            return in.PickValueInArray(kEdges);
        const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A text the harness owns: exactly its bytes and the terminating zero.
    std::unique_ptr<char[]> pick_text()
    {
        const std::string s = in.ConsumeRandomLengthString(300);
        std::unique_ptr<char[]> text(new char[s.size() + 1]);
        std::memcpy(text.get(), s.c_str(), s.size() + 1);
        return text;
    }
    std::string pick_path()
    {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
        case 1:
            return slave_path;
        case 2:
            return g_dir + "/spidev1.0";
        case 3:
            return g_dir + "/i2c-2";
        case 4:
            return g_dir + "/file";
        case 5: {
            // A name of arbitrary bytes below the directory (no separator).
            std::string name = in.ConsumeRandomLengthString(400);
            std::replace(name.begin(), name.end(), '/', '_');
            name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
            return g_dir + "/" + (name.empty() ? std::string("missing") : name);
        }
        default:
            return g_dir + "/" + std::string(static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(250, 5000)), 'p');
        }
    }
    // A descriptor the harness opened (and has not closed), or -1.
    Descriptor *pick_fd()
    {
        if (fds.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0)
            return nullptr;
        return &fds[in.ConsumeIntegralInRange<std::size_t>(0, fds.size() - 1)];
    }
    void opened(int fd, const std::string &path)
    {
        if (fd < 0)
            return;
        Kind kind = Kind::File;
        if (path == slave_path)
            kind = Kind::Pty;
        else if (path == g_dir + "/spidev1.0")
            kind = Kind::Spi;
        else if (path == g_dir + "/i2c-2")
            kind = Kind::I2c;
        fds.push_back({fd, kind});
    }
    void closed(Descriptor *d)
    {
        if (d == nullptr)
            return;
        fds.erase(fds.begin() + (d - fds.data()));
    }
    // Empties what the library wrote towards the other end of the pty, so
    // the terminal's queue never fills and a write never waits.
    void drain_master()
    {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }
    // Before a read that may wait for a byte (VMIN 1, or VTIME): one
    // arrives from the other end.
    void feed(const Descriptor *d, std::size_t n)
    {
        if (d == nullptr || d->kind != Kind::Pty || n == 0)
            return;
        std::vector<char> bytes(std::min<std::size_t>(n, 64), 'x');
        if (write(master, bytes.data(), bytes.size()) < 0 && errno != EAGAIN)
            fail("cannot feed the pseudo-terminal");
    }
    // A header pin with a GPIO whose bank clock the caller left off: its
    // access would abort on the silicon, by the caller's doing.
    bool pin_off(int port, int pin)
    {
        const unsigned header = static_cast<unsigned>(port) - 8u;
        const unsigned index = static_cast<unsigned>(pin) - 1u;
        if (header > 1u || index > 45u)
            return false;
        const std::uint8_t *set = header == 0 ? p8_PortSet : p9_PortSet;
        const unsigned bank = set[index];
        return bank < 4 && !bank_clock[bank];
    }
    bool bank_off(int bank) { return static_cast<unsigned>(bank) < 4u && !bank_clock[bank]; }
    void step();
};

void Harness::step()
{
    using namespace larkspur_sim;
    switch (in.ConsumeIntegralInRange<int>(0, 63)) {
    // ---- header pins and GPIO banks
    case 0:
        iolib_init();
        break;
    case 1:
        iolib_free();
        break;
    case 2: {
        const int port = pick_int(), pin = pick_int();
        if (!pin_off(port, pin))
            iolib_setdir(port, pin, pick_int());
        break;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
        const std::uint8_t port = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint8_t>(7, 10)
                                                   : in.ConsumeIntegral<std::uint8_t>();
        const std::uint8_t pin = in.ConsumeIntegral<std::uint8_t>();
        if (pin_off(port, pin))
            break;
        static void (*const kWrite[])(std::uint8_t, std::uint8_t) = {pin_high, pin_low};
        static int (*const kRead[])(std::uint8_t, std::uint8_t) = {is_high, is_low};
        const int op = in.ConsumeIntegralInRange<int>(0, 3);
        if (op < 2)
            kWrite[op](port, pin);
        else
            kRead[op - 2](port, pin);
        break;
    }
    case 7: {
        const int port = pick_int(), pin = pick_int(), time = pick_int();
        if (!pin_off(port, pin))
            (in.ConsumeBool() ? TARNA_sys_Enable_Debouncing : TARNA_sys_Disable_Debouncing)(port, pin, time);
        break;
    }
    case 8: {
        const int bank = pick_int();
        if (in.ConsumeBool()) {
            if (TARNA_sys_Enable_GPIO(bank) == 1)
                bank_clock[bank] = true;
        } else if (TARNA_sys_Disable_GPIO(bank) == 1) {
            bank_clock[bank] = false;
        }
        break;
    }
    case 9: {
        const int bank = pick_int();
        const std::uint32_t a = in.ConsumeIntegral<std::uint32_t>(), b = in.ConsumeIntegral<std::uint32_t>();
        if (bank_off(bank))
            break;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            TARNA_GPIO_set_dir(bank, a, b);
            break;
        case 1:
            TARNA_GPIO_high(bank, a);
            break;
        case 2:
            TARNA_GPIO_low(bank, a);
            break;
        default:
            TARNA_GPIO_get(bank, a);
        }
        break;
    }
    case 10: {
        // Delays: short ones, and values that must be refused rather than slept.
        static const int kDelays[] = {0, 1, 2, -1, INT_MIN, INT_MAX, 1000, 1000000, 2147484};
        const int value = in.PickValueInArray(kDelays);
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            iolib_delay_ms(std::clamp(value, 0, 2));
            break;
        case 1:
            TARNA_sys_delay_ms(value);
            break;
        default:
            TARNA_sys_delay_us(value);
        }
        break;
    }
    // ---- pads and reports
    case 11: {
        const int port = pick_int(), pin = pick_int();
        TARNA_sys_pinmux_check(port, pin, in.ConsumeIntegral<std::uint32_t>());
        break;
    }
    case 12:
        TARNA_sys_GPIO_CLK_status();
        break;
    case 13:
        TARNA_sys_Expansion_Header_status(pick_int());
        break;
    case 14: {
        // The board's side: a pad muxed as an overlay would leave it.
        static const char *const kPins[] = {"P9_17", "P9_18", "P9_21", "P9_22", "P9_28", "P9_29",
                                            "P9_30", "P9_31", "P9_42", "P9_19", "P9_20", "P8_12"};
        PadConfig pad;
        pad.mux = in.ConsumeIntegralInRange<unsigned>(0, 7);
        pad.receiver = in.ConsumeBool();
        set_pad(in.PickValueInArray(kPins), pad);
        break;
    }
    case 15:
        set_input(in.ConsumeIntegralInRange<unsigned>(0, 3), in.ConsumeIntegralInRange<unsigned>(0, 31),
                  in.ConsumeBool());
        break;
    // ---- McSPI
    case 16:
        TARNA_McSPI_Init();
        break;
    case 17: {
        const unsigned module = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 2) : pick_unsigned();
        TARNA_McSPI_CLK_set(module, pick_int());
        break;
    }
    case 18:
        TARNA_McSPI_EP_check(pick_int());
        break;
    case 19:
        TARNA_McSPI_Reset(in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 2) : pick_int());
        break;
    case 20: {
        int a[9];
        for (int &v : a)
            v = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 33) : pick_int();
        TARNA_McSPI_Setting(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        break;
    }
    case 21: {
        const int module = in.ConsumeIntegralInRange<int>(-1, 2), channel = in.ConsumeIntegralInRange<int>(-1, 2);
        TARNA_McSPI_Tx(module, channel, pick_int());
        break;
    }
    case 22:
        TARNA_McSPI_work(in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 2) : pick_int());
        break;
    case 23:
        TARNA_McSPI_Rx(pick_int(), pick_int());
        break;
    case 24: {
        // A block of the caller's own, or a base that must not be touched.
        const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, 63);
        volatile std::uint32_t *base = nullptr;
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            base = words;
            break;
        case 1:
            base = static_cast<volatile std::uint32_t *>(MAP_FAILED);
            break;
        default:
            break;
        }
        const int offset = base == words ? static_cast<int>(index * 4) : pick_int();
        if (in.ConsumeBool())
            write_reg(base, offset, in.ConsumeIntegral<std::uint32_t>());
        else
            read_reg(base, offset);
        break;
    }
    // ---- ADC sampler
    case 25:
        TARNA_ADCTSC_Init();
        break;
    case 26:
        TARNA_ADCTSC_module_ctrl(in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 3) : pick_unsigned(),
                                 pick_unsigned());
        break;
    case 27: {
        const unsigned channel = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 8) : pick_unsigned();
        const int mode = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 4) : pick_int();
        const unsigned open_delay = pick_unsigned(), sample_delay = pick_unsigned();
        const unsigned averaging = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 5) : pick_unsigned();
        std::uint32_t *buffer = nullptr;
        std::size_t words_held = 0;
        if (in.ConsumeBool()) {
            words_held = in.ConsumeIntegralInRange<std::size_t>(1, 64);
            adc_buffers.emplace_back(new std::uint32_t[words_held]);
            buffer = adc_buffers.back().get();
        }
        // The capacity never exceeds the buffer: the sampler's contract.
        const unsigned capacity =
            buffer ? in.ConsumeIntegralInRange<unsigned>(0, static_cast<unsigned>(words_held)) : pick_unsigned();
        TARNA_ADCTSC_channel_ctrl(channel, mode, open_delay, sample_delay, averaging, buffer, capacity);
        break;
    }
    case 28:
        TARNA_ADCTSC_channel_status(in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 8) : pick_unsigned(),
                                    pick_int());
        break;
    case 29: {
        static const std::uint32_t kLimits[] = {0, 1, 2, 5, 64, 0xFFFFFFFFu, 0x80000000u};
        // Every run ends: the modes a step can be given convert in software.
        TARNA_ADCTSC_work(in.PickValueInArray(kLimits));
        break;
    }
    case 30:
        _ADCTSC_work(in.ConsumeBool() ? SIGALRM : pick_int());
        break;
    // ---- PWM
    case 31:
        TARNA_PWM_Init();
        break;
    case 32:
        TARNA_PWM_Release();
        break;
    case 33:
        TARNA_PWMSS_Status(in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 3) : pick_unsigned());
        break;
    case 34: {
        const unsigned module = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(0, 3) : pick_unsigned();
        const float f = pick_float(), a = pick_float(), b = pick_float();
        TARNA_PWMSS_Setting(module, f, a, b);
        break;
    }
    case 35: {
        const int module = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 3) : pick_int();
        (in.ConsumeBool() ? TARNA_ehrPWM_Enable : TARNA_ehrPWM_Disable)(module);
        break;
    }
    // ---- serial port
    case 36:
    case 37: {
        if (fds.size() >= MAX_DESCRIPTORS)
            break;
        const std::string path = pick_path();
        int fd;
        if (in.ConsumeBool()) {
            int a[6];
            for (int &v : a)
                v = pick_int();
            fd = serialOpen(path.c_str(), a[0], a[1], a[2], a[3], a[4], a[5]);
        } else {
            fd = serialOpenSimple(path.c_str(), pick_int());
        }
        opened(fd, path);
        break;
    }
    case 38: {
        Descriptor *d = pick_fd();
        int a[5];
        for (int &v : a)
            v = pick_int();
        serialSetAttributes(d ? d->fd : -1, a[0], a[1], a[2], a[3], a[4]);
        break;
    }
    case 39: {
        Descriptor *d = pick_fd();
        const int blocking = pick_int(), timeout = pick_int();
        serialSetBlocking(d ? d->fd : -1, blocking, timeout);
        break;
    }
    case 40:
    case 41:
    case 42: {
        Descriptor *d = pick_fd();
        const int fd = d ? d->fd : -1;
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            serialClose(fd);
            break;
        case 1:
            spiClose(fd);
            break;
        default:
            i2cClose(fd);
        }
        closed(d);
        break;
    }
    case 43: {
        Descriptor *d = pick_fd();
        serialWriteCharacter(d ? d->fd : -1, in.ConsumeIntegral<unsigned char>());
        drain_master();
        break;
    }
    case 44:
    case 45: {
        Descriptor *d = pick_fd();
        std::unique_ptr<char[]> text = in.ConsumeIntegralInRange<int>(0, 5) == 0 ? nullptr : pick_text();
        if (in.ConsumeBool())
            serialWriteBuffer(d ? d->fd : -1, text.get());
        else
            i2cWriteBuffer(d ? d->fd : -1, text.get());
        drain_master();
        break;
    }
    case 46: {
        Descriptor *d = pick_fd();
        // The buffer holds exactly `held` bytes; the count is at most that,
        // or negative.
        const std::size_t held = in.ConsumeIntegralInRange<std::size_t>(0, MAX_BUFFER);
        std::unique_ptr<char[]> buffer(held ? new char[held] : nullptr);
        int count = in.ConsumeIntegralInRange<int>(0, static_cast<int>(held));
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
            count = in.ConsumeIntegralInRange<int>(INT_MIN, -1);
        feed(d, count > 0 ? static_cast<std::size_t>(count) : 0);
        serialReadBuffer(d ? d->fd : -1, buffer.get(), count);
        break;
    }
    case 47: {
        Descriptor *d = pick_fd();
        feed(d, 1);
        if (in.ConsumeBool())
            serialReadCharacter(d ? d->fd : -1);
        else
            i2cRead(d ? d->fd : -1);
        break;
    }
    case 48: {
        Descriptor *d = pick_fd();
        serialDataAvailable(d ? d->fd : -1);
        break;
    }
    // ---- SPI
    case 49:
    case 50: {
        if (fds.size() >= MAX_DESCRIPTORS)
            break;
        const std::string path = pick_path();
        int a[4];
        for (int &v : a)
            v = pick_int();
        opened(spiOpen(path.c_str(), a[0], a[1], a[2], a[3]), path);
        break;
    }
    case 51: {
        Descriptor *d = pick_fd();
        int a[4];
        for (int &v : a)
            v = pick_int();
        spiConfig(d ? d->fd : -1, a[0], a[1], a[2], a[3]);
        break;
    }
    case 52:
    case 53: {
        Descriptor *d = pick_fd();
        // tx and rx hold exactly `length` bytes each, or are null (or one
        // buffer for both); a negative length with null buffers.
        int length = in.ConsumeIntegralInRange<int>(0, static_cast<int>(MAX_BUFFER));
        const int which = in.ConsumeIntegralInRange<int>(0, 4);
        if (which == 4)
            length = in.ConsumeIntegralInRange<int>(INT_MIN, -1);
        std::unique_ptr<unsigned char[]> tx, rx;
        if (length > 0 && which != 3 && which != 4) {
            tx.reset(new unsigned char[static_cast<std::size_t>(length)]);
            rx.reset(new unsigned char[static_cast<std::size_t>(length)]);
            const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(static_cast<std::size_t>(length));
            std::memset(tx.get(), 0x5a, static_cast<std::size_t>(length));
            std::copy(bytes.begin(), bytes.end(), tx.get());
        }
        const void *t = which == 1 ? nullptr : tx.get();
        void *r = which == 0 ? nullptr : which == 2 ? tx.get() : rx.get();
        const int speed = pick_int(), delay = pick_int() & 0x3ff, bits = pick_int();
        spiTransfer(d ? d->fd : -1, t, r, length, speed, delay, bits);
        break;
    }
    // ---- I2C
    case 54:
    case 55: {
        if (fds.size() >= MAX_DESCRIPTORS)
            break;
        const std::string path = pick_path();
        opened(i2cOpen(path.c_str()), path);
        break;
    }
    case 56: {
        Descriptor *d = pick_fd();
        i2cSelectSlave(d ? d->fd : -1, in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0x48, 0x52) : pick_int());
        break;
    }
    case 57: {
        Descriptor *d = pick_fd();
        i2cWrite(d ? d->fd : -1, in.ConsumeIntegral<unsigned char>());
        drain_master();
        break;
    }
    case 58: {
        std::unique_ptr<char[]> text = pick_text();
        errorMessage("%s", text.get());
        break;
    }
    default:
        break;
    }
}

// The pseudo-terminal the serial calls reach: raw, so a line never waits
// for an end of line, the other end non-blocking and the harness's own.
void open_pty(Harness &h)
{
    h.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (h.master < 0 || grantpt(h.master) != 0 || unlockpt(h.master) != 0)
        fail("no pseudo-terminal");
    h.slave_path = ptsname(h.master);
    const int slave = open(h.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0)
        fail("cannot open the pseudo-terminal's slave");
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &t);
    // Kept open, so the settings outlive the library's own opens and closes.
}

void run_input(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool reset = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    larkspur_sim::fresh_board(larkspur_sim::Mode::Device,
                              reset ? larkspur_sim::Start::Reset : larkspur_sim::Start::Booted);
    larkspur_sim::require_simulator();
    larkspur_sim::add_spidev(g_dir + "/spidev1.0");
    larkspur_sim::add_i2c_bus(g_dir + "/i2c-2");
    Harness h(in);
    // From reset, banks 1-3 are not clocked until the caller switches them on.
    for (int bank = 0; bank < 4; ++bank)
        h.bank_clock[bank] = !reset || bank == 0;
    open_pty(h);
    for (int calls = 0; calls < 200 && in.remaining_bytes() > 0; ++calls)
        h.step();
    const std::vector<std::string> strays = larkspur_sim::stray_reports();
    for (const std::string &s : strays)
        std::fprintf(stderr, "native_fuzz: %s\n", s.c_str());
    if (!strays.empty())
        fail("the simulator saw accesses outside the library's windows");
}

// Waits for the child, at most the watchdog's time: false when it did not end.
bool wait_child(pid_t pid, int &status)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, WATCHDOG_MS);
        close(pidfd);
        if (ready == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
    }
    return waitpid(pid, &status, 0) == pid;
}

void print_child_output()
{
    const int fd = open(g_log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const off_t end = lseek(fd, 0, SEEK_END);
    const off_t from = end > 65536 ? end - 65536 : 0;
    char buf[4096];
    ssize_t n;
    lseek(fd, from, SEEK_SET);
    std::fprintf(stderr, "native_fuzz: the child's output%s:\n", from ? " (its end)" : "");
    std::fflush(stderr);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        if (write(2, buf, static_cast<std::size_t>(n)) < 0)
            break;
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/larkspur-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("no temporary directory");
    g_dir = pattern;
    g_log = g_dir + "/child.log";
    // A booted board whose PWM channels the kernel has enabled: the time
    // bases on (a board from reset has none).
    larkspur_sim::boot_config("timebase PWMSS0 on\ntimebase PWMSS1 on\ntimebase PWMSS2 on");
    const int file = open((g_dir + "/file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0 || write(file, "0123456789", 10) != 10)
        fail("cannot write the scratch file");
    close(file);
    g_counters = counter_bytes();
    if (g_counters != 0) {
        void *p = mmap(nullptr, g_counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            fail("no shared memory for the coverage counters");
        g_shared = static_cast<std::uint8_t *>(p);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        // The library's messages go to a file; the parent shows it when the
        // child fails.
        const int log = open(g_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (log < 0 || devnull < 0)
            _exit(3);
        dup2(devnull, 1);
        dup2(log, 2);
        close(devnull);
        close(log);
        run_input(data, size);
        std::fflush(stdout);
        std::fflush(stderr);
        if (g_shared != nullptr)
            std::memcpy(g_shared, g_counters_begin, g_counters);
        _exit(0);
    }
    int status = 0;
    const bool ended = wait_child(pid, status);
    if (g_shared != nullptr) {
        std::memcpy(g_counters_begin, g_shared, g_counters);
        std::memset(g_shared, 0, g_counters);
    }
    if (!ended) {
        print_child_output();
        fail("an input's calls did not return within the watchdog's time");
    }
    if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
        print_child_output();
        if (WIFSIGNALED(status))
            std::fprintf(stderr, "native_fuzz: the child died of signal %d (%s)\n", WTERMSIG(status),
                         strsignal(WTERMSIG(status)));
        else
            std::fprintf(stderr, "native_fuzz: the child exited with %d\n", WEXITSTATUS(status));
        std::abort();
    }
    return 0;
}
