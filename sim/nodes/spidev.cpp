// A simulated spidev node: the driver's mode, word-size, speed and
// bit-order ioctls (read and write forms) and SPI_IOC_MESSAGE transfers,
// looped back MOSI to MISO or answered from a peer's script. Every ioctl is
// recorded with the value the driver saw. The controller's limits are those
// of the AM335x's McSPI driver (spi-omap2-mcspi) unless a test widens them;
// the program's buffers are copied as the kernel copies them (EFAULT for an
// address it cannot read or write).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <linux/spi/spidev.h>

#include "nodes.h"
#include "sim_internal.h"
#include "user_memory.h"

namespace larkspur_sim::detail {

namespace {

// spidev's largest transfer buffer (its bufsiz parameter's default).
constexpr std::uint32_t BUFSIZ_DEFAULT = 4096;
constexpr std::uint8_t MAX_BITS_PER_WORD = 32;
// Mode bits the SPI core drops with a warning when the controller lacks
// them (dual and quad wiring), rather than refusing the mode.
constexpr std::uint32_t MULTI_WIRE_BITS = SPI_TX_DUAL | SPI_TX_QUAD | SPI_RX_DUAL | SPI_RX_QUAD;

const char *request_name(unsigned long request)
{
    switch (request) {
    case SPI_IOC_RD_MODE: return "SPI_IOC_RD_MODE";
    case SPI_IOC_WR_MODE: return "SPI_IOC_WR_MODE";
    case SPI_IOC_RD_LSB_FIRST: return "SPI_IOC_RD_LSB_FIRST";
    case SPI_IOC_WR_LSB_FIRST: return "SPI_IOC_WR_LSB_FIRST";
    case SPI_IOC_RD_BITS_PER_WORD: return "SPI_IOC_RD_BITS_PER_WORD";
    case SPI_IOC_WR_BITS_PER_WORD: return "SPI_IOC_WR_BITS_PER_WORD";
    case SPI_IOC_RD_MAX_SPEED_HZ: return "SPI_IOC_RD_MAX_SPEED_HZ";
    case SPI_IOC_WR_MAX_SPEED_HZ: return "SPI_IOC_WR_MAX_SPEED_HZ";
    case SPI_IOC_RD_MODE32: return "SPI_IOC_RD_MODE32";
    case SPI_IOC_WR_MODE32: return "SPI_IOC_WR_MODE32";
    default: return nullptr;
    }
}

void *user_pointer(std::uint64_t address)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));
}

class Spidev : public Node {
public:
    using Node::Node;
    fds::Kind kind() const override { return fds::Kind::SpiDev; }

    int ioctl(NodeOpen &, unsigned long request, void *argument, int *error) override
    {
        NodeCall call;
        const char *name = request_name(request);
        char number[32];
        if (name == nullptr) {
            std::snprintf(number, sizeof number, "SPI_IOC_MESSAGE(%u)",
                          static_cast<unsigned>(_IOC_SIZE(request) / sizeof(spi_ioc_transfer)));
            name = is_message(request) ? number : nullptr;
        }
        if (name == nullptr) {
            std::snprintf(number, sizeof number, "0x%lx", request);
            name = number;
        }
        call.what = name;
        call.request = request;
        call.value = 0;
        call.address = -1;
        int e = 0;
        long result = refusal(request, &e);
        if (e == 0) {
            result = serve(request, argument, &call, &e);
        } else if (_IOC_DIR(request) == _IOC_WRITE && argument != nullptr && _IOC_SIZE(request) <= 4) {
            // Refused as it came: the value is recorded, nothing applied.
            std::uint32_t value = 0;
            if (copy_from_user(&value, argument, _IOC_SIZE(request)) == 0)
                call.value = value;
        }
        call.result = e != 0 ? -1 : result;
        call.error = e;
        record(std::move(call));
        if (e != 0) {
            *error = e;
            return -1;
        }
        return static_cast<int>(result);
    }

    std::uint32_t mode = 0;
    std::uint8_t bits_per_word = 8;
    std::uint32_t speed_hz = 500000;
    SpiLimits limits = board_spi_limits();
    std::deque<std::uint8_t> answer;
    std::vector<std::pair<unsigned long, int>> refusals;

private:
    static bool is_message(unsigned long request)
    {
        return _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == _IOC_NR(SPI_IOC_MESSAGE(0)) &&
               _IOC_DIR(request) == _IOC_WRITE;
    }

    long refusal(unsigned long request, int *error) const
    {
        for (const auto &r : refusals)
            if (r.first == request)
                *error = r.second;
        return -1;
    }

    // spi_setup's check of the mode against what the controller supports:
    // dual and quad bits it lacks are dropped, any other bit refused.
    bool mode_supported(std::uint32_t *m) const
    {
        *m &= limits.mode_bits | ~MULTI_WIRE_BITS;
        return (*m & ~limits.mode_bits) == 0;
    }

    // get_user and put_user of the driver's ioctl argument.
    template <typename T>
    static bool get(void *argument, T *value, int *error)
    {
        if (argument == nullptr || copy_from_user(value, argument, sizeof *value) != 0) {
            *error = EFAULT;
            return false;
        }
        return true;
    }

    template <typename T>
    static bool put(void *argument, T value, int *error)
    {
        if (argument == nullptr || copy_to_user(argument, &value, sizeof value) != 0) {
            *error = EFAULT;
            return false;
        }
        return true;
    }

    // spi_setup's check of a word size against the controller's mask.
    bool bits_supported(unsigned bits) const
    {
        return bits >= limits.min_bits && bits <= limits.max_bits && bits <= MAX_BITS_PER_WORD;
    }

    long serve(unsigned long request, void *argument, NodeCall *call, int *error)
    {
        if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
            *error = ENOTTY;
            return -1;
        }
        std::uint8_t u8 = 0;
        std::uint32_t u32 = 0;
        switch (request) {
        case SPI_IOC_RD_MODE:
            call->value = mode & 0xFF;
            return put<std::uint8_t>(argument, static_cast<std::uint8_t>(mode), error) ? 0 : -1;
        case SPI_IOC_RD_MODE32:
            call->value = mode;
            return put<std::uint32_t>(argument, mode, error) ? 0 : -1;
        case SPI_IOC_RD_LSB_FIRST:
            call->value = (mode & SPI_LSB_FIRST) ? 1 : 0;
            return put<std::uint8_t>(argument, static_cast<std::uint8_t>(call->value), error) ? 0 : -1;
        case SPI_IOC_RD_BITS_PER_WORD:
            call->value = bits_per_word;
            return put<std::uint8_t>(argument, bits_per_word, error) ? 0 : -1;
        case SPI_IOC_RD_MAX_SPEED_HZ:
            call->value = speed_hz;
            return put<std::uint32_t>(argument, speed_hz, error) ? 0 : -1;
        case SPI_IOC_WR_MODE:
        case SPI_IOC_WR_MODE32:
            if (request == SPI_IOC_WR_MODE ? !get(argument, &u8, error) : !get(argument, &u32, error))
                return -1;
            if (request == SPI_IOC_WR_MODE)
                u32 = u8;
            call->value = u32;
            if (!mode_supported(&u32)) {
                *error = EINVAL;  // "setup: unsupported mode bits"
                return -1;
            }
            mode = u32;
            return 0;
        case SPI_IOC_WR_LSB_FIRST: {
            if (!get(argument, &u8, error))
                return -1;
            call->value = u8;
            std::uint32_t m = u8 != 0 ? mode | SPI_LSB_FIRST : mode & ~static_cast<std::uint32_t>(SPI_LSB_FIRST);
            if (!mode_supported(&m)) {
                *error = EINVAL;
                return -1;
            }
            mode = m;
            return 0;
        }
        case SPI_IOC_WR_BITS_PER_WORD:
            if (!get(argument, &u8, error))
                return -1;
            call->value = u8;
            if (!bits_supported(u8 == 0 ? 8 : u8)) {  // spi_setup: 0 means 8
                *error = EINVAL;
                return -1;
            }
            bits_per_word = u8 == 0 ? 8 : u8;
            return 0;
        case SPI_IOC_WR_MAX_SPEED_HZ:
            if (!get(argument, &u32, error))
                return -1;
            call->value = u32;
            if (u32 == 0) {
                *error = EINVAL;
                return -1;
            }
            // spi_setup holds the device to the controller's highest clock
            // and checks no lowest one: a clock below it passes here and
            // fails each transfer that runs at it.
            speed_hz = u32;
            return 0;
        default:
            return message(request, argument, call, error);
        }
    }

    long message(unsigned long request, void *argument, NodeCall *call, int *error)
    {
        if (!is_message(request)) {
            *error = ENOTTY;
            return -1;
        }
        if (_IOC_SIZE(request) % sizeof(spi_ioc_transfer) != 0) {
            *error = EINVAL;
            return -1;
        }
        const std::size_t n = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
        if (n == 0)
            return 0;
        if (argument == nullptr) {
            *error = EFAULT;
            return -1;
        }
        std::vector<spi_ioc_transfer> records(n);
        if (copy_from_user(records.data(), argument, n * sizeof(spi_ioc_transfer)) != 0) {
            *error = EFAULT;
            return -1;
        }
        // The checks spidev and the SPI core make before anything is clocked.
        std::uint64_t total = 0, tx_total = 0, rx_total = 0;
        for (const spi_ioc_transfer &t : records) {
            SpiSegment s{};
            s.len = t.len;
            s.speed_hz = t.speed_hz;
            s.delay_usecs = t.delay_usecs;
            s.bits_per_word = t.bits_per_word;
            s.cs_change = t.cs_change;
            s.tx_nbits = t.tx_nbits;
            s.rx_nbits = t.rx_nbits;
            s.tx_null = t.tx_buf == 0;
            s.rx_null = t.rx_buf == 0;
            call->segments.push_back(s);
            total += t.len;
            if (!s.tx_null)
                tx_total += t.len;
            if (!s.rx_null)
                rx_total += t.len;
            const unsigned bits = t.bits_per_word != 0 ? t.bits_per_word : bits_per_word;
            const unsigned word_bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
            if (total > INT_MAX || tx_total > BUFSIZ_DEFAULT || rx_total > BUFSIZ_DEFAULT) {
                *error = EMSGSIZE;
                return -1;
            }
            // __spi_validate: the word size against the controller's mask,
            // whole words, and a clock not below the controller's lowest (a
            // clock above its highest runs at the highest).
            const std::uint32_t hz = t.speed_hz != 0 ? t.speed_hz : speed_hz;
            if (!bits_supported(bits) || t.len % word_bytes != 0 || hz < limits.min_hz) {
                *error = EINVAL;
                return -1;
            }
            if ((!s.tx_null && t.tx_buf > UINTPTR_MAX) || (!s.rx_null && t.rx_buf > UINTPTR_MAX)) {
                *error = EFAULT;
                return -1;
            }
        }
        // spidev copies every transmit buffer in before anything is
        // clocked, and the received bytes out after the whole message.
        for (std::size_t i = 0; i < n; ++i) {
            const spi_ioc_transfer &t = records[i];
            SpiSegment &s = call->segments[i];
            s.mosi.assign(t.len, 0);
            if (!s.tx_null && copy_from_user(s.mosi.data(), user_pointer(t.tx_buf), t.len) != 0) {
                for (SpiSegment &clocked : call->segments)
                    clocked.mosi.clear();  // nothing went out
                *error = EFAULT;
                return -1;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const spi_ioc_transfer &t = records[i];
            SpiSegment &s = call->segments[i];
            s.miso.resize(t.len);
            for (std::uint32_t k = 0; k < t.len; ++k) {
                if (answer.empty()) {
                    s.miso[k] = s.mosi[k];
                } else {
                    s.miso[k] = answer.front();
                    answer.pop_front();
                }
            }
            // Clocked, whatever the copy out then finds.
            draw(s, t.speed_hz != 0 ? t.speed_hz : speed_hz, t.bits_per_word != 0 ? t.bits_per_word : bits_per_word);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const spi_ioc_transfer &t = records[i];
            if (t.rx_buf != 0 && copy_to_user(user_pointer(t.rx_buf), call->segments[i].miso.data(), t.len) != 0) {
                *error = EFAULT;
                return -1;
            }
        }
        return static_cast<long>(total);
    }

    // The transfer on the waveform file's pins of the controller the node's
    // name says (spidevB.C: McSPI B, chip select C), D0 reading as the
    // kernel's driver sets it up by default.
    void draw(const SpiSegment &s, std::uint32_t hz, unsigned bits) const
    {
        unsigned bus = 0, cs = 0;
        const std::size_t slash = path().rfind('/');
        char tail = 0;
        if (std::sscanf(path().c_str() + (slash == std::string::npos ? 0 : slash + 1), "spidev%u.%u%c", &bus, &cs,
                        &tail) != 2 ||
            bus > 1 || cs > 1 || s.mosi.empty())
            return;
        const unsigned bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
        std::vector<std::uint32_t> out, in;
        for (std::size_t k = 0; k + bytes <= s.mosi.size(); k += bytes) {
            std::uint32_t o = 0, i = 0;
            for (unsigned b = bytes; b-- > 0;) {  // little-endian words in memory
                o = o << 8 | s.mosi[k + b];
                i = i << 8 | s.miso[k + b];
            }
            out.push_back(o);
            in.push_back(i);
        }
        const std::uint64_t now = board_now_us();
        with_board_lock([&] { wave_spi(bus, cs, mode & 3u, bits, hz, false, (mode & SPI_CS_HIGH) == 0, out.data(), in.data(), out.size(), false, now); });
    }
};

Spidev *spidev(const std::string &path)
{
    return node_of<Spidev>(path);
}

}  // namespace

std::shared_ptr<Node> make_spidev(const std::string &path)
{
    return std::make_shared<Spidev>(path);
}

}  // namespace larkspur_sim::detail

namespace larkspur_sim {

using namespace detail;

SpiSettings spidev_settings(const std::string &path)
{
    NodesLock lock;
    const Spidev *d = spidev(path);
    return d ? SpiSettings{d->mode, d->bits_per_word, d->speed_hz} : SpiSettings{0, 0, 0};
}

void spidev_answer(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    NodesLock lock;
    if (Spidev *d = spidev(path))
        d->answer.insert(d->answer.end(), bytes.begin(), bytes.end());
}

SpiLimits board_spi_limits()
{
    // spi-omap2-mcspi: CPOL, CPHA and CS_HIGH; 4 to 32 bits per word;
    // its lowest clock is 48 MHz divided by 2^15 (1464.8 Hz, rounded down).
    return SpiLimits{SPI_CPHA | SPI_CPOL | SPI_CS_HIGH, 4, 32, 48000000u >> 15};
}

void spidev_limits(const std::string &path, const SpiLimits &limits)
{
    NodesLock lock;
    if (Spidev *d = spidev(path))
        d->limits = limits;
}

void spidev_mode_bits(const std::string &path, std::uint32_t supported)
{
    NodesLock lock;
    if (Spidev *d = spidev(path))
        d->limits.mode_bits = supported;
}

void spidev_refuse(const std::string &path, unsigned long request, int error)
{
    NodesLock lock;
    if (Spidev *d = spidev(path)) {
        auto &r = d->refusals;
        for (auto it = r.begin(); it != r.end();)
            it = it->first == request ? r.erase(it) : it + 1;
        if (error != 0)
            r.emplace_back(request, error);
    }
}

}  // namespace larkspur_sim
