// A simulated i2c-dev node: a bus with one EEPROM-like slave at 0x50.
// I2C_SLAVE refuses addresses above 0x7F (0x3FF in ten-bit mode) as the
// kernel does; a transfer to an address where no slave acknowledges fails
// with EREMOTEIO, as the AM335x's I2C driver reports a missing acknowledge,
// and a message of no bytes with EOPNOTSUPP, as the I2C core answers for
// that controller (it cannot send one). The program's buffers are copied as
// the kernel copies them (EFAULT for an address it cannot read or write).
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <set>

#include "nodes.h"
#include "sim_internal.h"
#include "user_memory.h"

namespace larkspur_sim::detail {

namespace {

constexpr unsigned EEPROM_ADDRESS = 0x50;
// i2c-dev moves at most this many bytes per read or write.
constexpr std::size_t MAX_TRANSFER = 8192;

class I2cBus : public Node {
public:
    explicit I2cBus(const std::string &path) : Node(path) { eeprom.fill(0xFF); }
    fds::Kind kind() const override { return fds::Kind::I2cDev; }

    ssize_t read(NodeOpen &open, void *buffer, std::size_t count, int *error) override
    {
        count = std::min(count, MAX_TRANSFER);
        NodeCall call = transfer_call("read", open);
        ssize_t result;
        std::uint8_t bytes[MAX_TRANSFER];
        if (count == 0) {
            *error = EOPNOTSUPP;
            result = -1;
        } else if (!answers(open)) {
            *error = EREMOTEIO;
            result = -1;
        } else {
            // A sequential read: each byte from the pointer, which advances;
            // i2c-dev copies the bytes out after the bus transfer.
            for (std::size_t i = 0; i < count; ++i)
                bytes[i] = eeprom[pointer++];
            call.bytes.assign(bytes, bytes + count);
            result = static_cast<ssize_t>(count);
            if (copy_to_user(buffer, bytes, count) != 0) {
                *error = EFAULT;
                result = -1;
            }
        }
        // A message of no bytes never reaches the bus; one read into memory
        // the program cannot take went over the bus all the same.
        if (count != 0)
            draw(open, true, call.bytes);
        finish(call, result, *error);
        return result;
    }

    ssize_t write(NodeOpen &open, const void *buffer, std::size_t count, int *error) override
    {
        count = std::min(count, MAX_TRANSFER);
        NodeCall call = transfer_call("write", open);
        ssize_t result;
        std::uint8_t in[MAX_TRANSFER];
        // i2c-dev copies the bytes in before the bus sees anything.
        if (copy_from_user(in, buffer, count) != 0) {
            *error = EFAULT;
            result = -1;
        } else if (count == 0) {
            *error = EOPNOTSUPP;
            result = -1;
        } else {
            call.bytes.assign(in, in + count);
            if (!answers(open)) {
                *error = EREMOTEIO;
                result = -1;
            } else {
                // The first byte sets the address pointer; the rest are
                // stored from it on.
                pointer = in[0];
                for (std::size_t i = 1; i < count; ++i)
                    eeprom[pointer++] = in[i];
                result = static_cast<ssize_t>(count);
            }
            draw(open, false, call.bytes);
        }
        finish(call, result, *error);
        return result;
    }

    int ioctl(NodeOpen &open, unsigned long request, void *argument, int *error) override
    {
        const unsigned long value = reinterpret_cast<std::uintptr_t>(argument);
        NodeCall call;
        call.request = request;
        call.value = static_cast<std::uint32_t>(value);
        call.address = -1;
        int e = 0;
        switch (request) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
            call.what = request == I2C_SLAVE ? "I2C_SLAVE" : "I2C_SLAVE_FORCE";
            if (value > (open.ten_bit ? 0x3FFul : 0x7Ful))
                e = EINVAL;
            else if (request == I2C_SLAVE && !open.ten_bit && claimed.count(static_cast<unsigned>(value)))
                e = EBUSY;
            else
                open.address = static_cast<unsigned>(value);
            break;
        case I2C_TENBIT:
            call.what = "I2C_TENBIT";
            open.ten_bit = value != 0;
            break;
        case I2C_FUNCS:
            call.what = "I2C_FUNCS";
            {
                const unsigned long funcs = I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR;
                if (argument == nullptr || copy_to_user(argument, &funcs, sizeof funcs) != 0)
                    e = EFAULT;
            }
            break;
        case I2C_RETRIES:
        case I2C_TIMEOUT:
            call.what = request == I2C_RETRIES ? "I2C_RETRIES" : "I2C_TIMEOUT";
            break;
        case I2C_RDWR:
        case I2C_SMBUS:
            call.what = request == I2C_RDWR ? "I2C_RDWR" : "I2C_SMBUS";
            e = EOPNOTSUPP;  // combined transfers are not modelled
            break;
        default: {
            char number[32];
            std::snprintf(number, sizeof number, "0x%lx", request);
            call.what = number;
            e = ENOTTY;
        }
        }
        call.result = e != 0 ? -1 : 0;
        call.error = e;
        record(std::move(call));
        if (e != 0) {
            *error = e;
            return -1;
        }
        return 0;
    }

    std::array<std::uint8_t, 256> eeprom;
    std::uint8_t pointer = 0;  // wraps at 256
    std::set<unsigned> claimed;

private:
    static bool answers(const NodeOpen &open) { return !open.ten_bit && open.address == EEPROM_ADDRESS; }

    // One message on I2C2's pins in the waveform file (7-bit addresses).
    static void draw(const NodeOpen &open, bool read, const std::vector<std::uint8_t> &bytes)
    {
        if (open.ten_bit)
            return;
        const std::uint64_t now = board_now_us();
        with_board_lock([&] { wave_i2c(open.address, read, bytes.data(), bytes.size(), answers(open), true, now); });
    }

    static NodeCall transfer_call(const char *what, const NodeOpen &open)
    {
        NodeCall c;
        c.what = what;
        c.request = 0;
        c.value = 0;
        c.address = static_cast<int>(open.address);
        return c;
    }

    void finish(NodeCall &call, ssize_t result, int error)
    {
        call.result = result;
        call.error = result < 0 ? error : 0;
        record(std::move(call));
    }
};

I2cBus *bus(const std::string &path)
{
    return node_of<I2cBus>(path);
}

}  // namespace

std::shared_ptr<Node> make_i2c_bus(const std::string &path)
{
    return std::make_shared<I2cBus>(path);
}

}  // namespace larkspur_sim::detail

namespace larkspur_sim {

using namespace detail;

std::vector<std::uint8_t> i2c_eeprom(const std::string &path)
{
    NodesLock lock;
    const I2cBus *b = bus(path);
    return b ? std::vector<std::uint8_t>(b->eeprom.begin(), b->eeprom.end()) : std::vector<std::uint8_t>();
}

void i2c_set_eeprom(const std::string &path, std::uint8_t offset, const std::vector<std::uint8_t> &bytes)
{
    NodesLock lock;
    if (I2cBus *b = bus(path))
        for (std::size_t i = 0; i < bytes.size(); ++i)
            b->eeprom[static_cast<std::uint8_t>(offset + i)] = bytes[i];
}

std::uint8_t i2c_eeprom_pointer(const std::string &path)
{
    NodesLock lock;
    const I2cBus *b = bus(path);
    return b ? b->pointer : 0;
}

void i2c_claim(const std::string &path, unsigned address)
{
    NodesLock lock;
    if (I2cBus *b = bus(path))
        b->claimed.insert(address);
}

}  // namespace larkspur_sim
