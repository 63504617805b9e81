// SPI helpers: on nodes that are not spidev, and on simulated spidev nodes.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "larkspur.h"
#include "support.h"

namespace {

std::string text_of(int error)
{
    return std::strerror(error);
}

// A regular file: it opens, and refuses every spidev ioctl with ENOTTY.
class RegularFile {
public:
    RegularFile()
    {
        const int fd = mkstemp(path_);
        if (fd >= 0)
            close(fd);
    }
    ~RegularFile() { unlink(path_); }
    const char *path() const { return path_; }

private:
    char path_[32] = "/tmp/larkspur-spi-XXXXXX";
};

// The error a spidev ioctl meets on a node that is not spidev: ENOTTY from
// the kernel; qemu-arm answers requests it does not know with ENOSYS.
int refusal_of(const char *path)
{
    const int fd = open(path, O_RDWR);
    std::uint8_t mode = 0;
    errno = 0;
    ioctl(fd, SPI_IOC_WR_MODE, &mode);
    const int error = errno;
    close(fd);
    return error;
}

// The lowest free descriptor number: what the next open would get.
int next_descriptor()
{
    const int fd = dup(0);
    close(fd);
    return fd;
}

}  // namespace

TEST(Spi, OpenOfAMissingNode)
{
    EXPECT_EQ(test::stderr_of([] { EXPECT_EQ(spiOpen("/nonexistent/spidev1.0", 0, 500000, 8, 0), -1); }),
              "open failed: " + text_of(ENOENT));
}

TEST(Spi, OpenOfANodeThatIsNotSpidevClosesIt)
{
    RegularFile file;
    const std::string refusal = text_of(refusal_of(file.path()));
    const int free_before = next_descriptor();
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiOpen(file.path(), 0, 500000, 8, 0), -1); }),
              "cannot set spi mode: " + refusal + "open failed: " + refusal);
    EXPECT_EQ(next_descriptor(), free_before);
}

TEST(Spi, ConfigAndTransferOnANodeThatIsNotSpidev)
{
    RegularFile file;
    const int fd = open(file.path(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string refusal = text_of(refusal_of(file.path()));
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiConfig(fd, 3, 1000000, 8, 1), -1); }),
              "cannot set spi mode: " + refusal);
    unsigned char tx[2] = {1, 2}, rx[2];
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 0, 0, 8), -1); }),
              "spi message transfer failed: " + refusal);
    EXPECT_EQ(test::stderr_of([&] {
                  EXPECT_EQ(spiClose(fd), 0);
                  EXPECT_EQ(spiClose(fd), -1);
              }),
              "");
}

// ---- on a simulated spidev node ---------------------------------------------

namespace sim = larkspur_sim;

namespace {

class SpiNode : public testing::Test {
protected:
    const std::string path = "/dev/spidev1.0";
    void SetUp() override { sim::add_spidev(path); }
    void TearDown() override { sim::remove_node(path); }
    std::string calls() const { return sim::format(sim::node_calls(path)); }
    // The ioctl request numbers the node received, in order.
    std::vector<unsigned long> requests() const
    {
        std::vector<unsigned long> out;
        for (const sim::NodeCall &c : sim::node_calls(path))
            if (c.request != 0)
                out.push_back(c.request);
        return out;
    }
};

const char *const kConfigSteps[8] = {
    "cannot set spi mode: ",        "cannot get spi mode: ",  "cannot set spi bits per word: ",
    "cannot get spi bits per word: ", "cannot set spi speed: ", "cannot get spi speed: ",
    "cannot set lsb first: ",       "cannot get lsb first: ",
};
const unsigned long kConfigRequests[8] = {0x40016B01, 0x80016B01, 0x40016B03, 0x80016B03,
                                          0x40046B04, 0x80046B04, 0x40016B02, 0x80016B02};

// A controller that takes every mode bit, word size and clock.
const sim::SpiLimits kAnyController = {0xFF, 1, 32, 1};

}  // namespace

TEST_F(SpiNode, OpenConfiguresInEightSteps)
{
    sim::spidev_limits(path, kAnyController);  // LSB first: not on the board's McSPI
    int fd = -1;
    EXPECT_EQ(test::stderr_of([&] { fd = spiOpen(path.c_str(), 0x103, 1000000, 0x108, 1); }), "");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(calls(),
              "SPI_IOC_WR_MODE 0x03\n"
              "SPI_IOC_RD_MODE -> 0x03\n"
              "SPI_IOC_WR_BITS_PER_WORD 0x08\n"
              "SPI_IOC_RD_BITS_PER_WORD -> 0x08\n"
              "SPI_IOC_WR_MAX_SPEED_HZ 1000000\n"
              "SPI_IOC_RD_MAX_SPEED_HZ -> 1000000\n"
              "SPI_IOC_WR_LSB_FIRST 0x08\n"
              "SPI_IOC_RD_LSB_FIRST -> 0x01\n");
    EXPECT_EQ(requests(), std::vector<unsigned long>(kConfigRequests, kConfigRequests + 8));
    const sim::SpiSettings s = sim::spidev_settings(path);
    EXPECT_EQ(s.mode, 0x0Bu);  // CPHA | CPOL | LSB_FIRST
    EXPECT_EQ(s.bits_per_word, 8);
    EXPECT_EQ(s.max_speed_hz, 1000000u);
    EXPECT_EQ(spiClose(fd), 0);
    EXPECT_EQ(sim::node_calls(path).back().what, "close");
}

TEST_F(SpiNode, BitOrderFollowsLsbFirstWhateverTheModeSays)
{
    const struct {
        int mode, lsbFirst;
        unsigned written, mode_after;
    } kCases[] = {
        {0, 1, 8, 0x08}, {0, 0, 0, 0x00}, {0, -1, 0, 0x00}, {0, 5, 8, 0x08}, {0x08, 0, 0, 0x00}, {0x08, 1, 8, 0x08},
        {0x01, 0, 0, 0x01},
    };
    sim::spidev_limits(path, kAnyController);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (const auto &c : kCases) {
        sim::clear_node_calls(path);
        ASSERT_EQ(spiConfig(fd, c.mode, 500000, 8, c.lsbFirst), 0);
        const auto log = sim::node_calls(path);
        ASSERT_EQ(log.size(), 8u);
        EXPECT_EQ(log[6].value, c.written) << c.mode << " " << c.lsbFirst;
        EXPECT_EQ(sim::spidev_settings(path).mode, c.mode_after) << c.mode << " " << c.lsbFirst;
    }
    close(fd);
}

TEST_F(SpiNode, EachFailingStepStopsTheConfiguration)
{
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (int step = 0; step < 8; ++step) {
        sim::spidev_refuse(path, kConfigRequests[step], EIO);
        sim::clear_node_calls(path);
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiConfig(fd, 1, 2000000, 16, 0), -1); }),
                  std::string(kConfigSteps[step]) + text_of(EIO));
        EXPECT_EQ(requests(), std::vector<unsigned long>(kConfigRequests, kConfigRequests + step + 1)) << step;
        sim::spidev_refuse(path, kConfigRequests[step], 0);
    }
    close(fd);
}

TEST_F(SpiNode, AModeTheControllerRefusesIsTheOnlyStepTried)
{
    sim::spidev_mode_bits(path, 0x03);  // CPHA and CPOL only
    const int free_before = next_descriptor();
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiOpen(path.c_str(), 0x04, 500000, 8, 0), -1); }),
              "cannot set spi mode: " + text_of(EINVAL) + "open failed: " + text_of(EINVAL));
    EXPECT_EQ(calls(), "SPI_IOC_WR_MODE 0x04 -> -1 EINVAL\n");
    EXPECT_EQ(sim::node_calls(path).back().what, "close");
    EXPECT_EQ(next_descriptor(), free_before);
    EXPECT_EQ(sim::spidev_settings(path).mode, 0u);
    // The bit order is a mode bit too: refused when the controller lacks it.
    const int fd = open(path.c_str(), O_RDWR);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiConfig(fd, 0x03, 500000, 8, 1), -1); }),
              "cannot set lsb first: " + text_of(EINVAL));
    close(fd);
}

TEST_F(SpiNode, TransferRecordCarriesTheClockDelayAndWordSize)
{
    const int fd = spiOpen(path.c_str(), 0, 1000000, 8, 0);
    ASSERT_GE(fd, 0);
    sim::clear_node_calls(path);
    const unsigned char tx[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    unsigned char rx[4] = {};
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, tx, rx, 4, 250000, 10, 8), 4); }), "");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rx), 4), "\xDE\xAD\xBE\xEF");
    // The fifth argument is the clock of the transfer, the sixth the delay after it;
    // the delay field has 16 bits.
    EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 0, 70000, 0), 2);
    EXPECT_EQ(calls(), "SPI_IOC_MESSAGE(1) len 4 speed_hz 250000 delay_usecs 10 bits_per_word 8 tx de ad be ef rx de ad be ef -> 4\n"
                       "SPI_IOC_MESSAGE(1) len 2 speed_hz 0 delay_usecs 4464 bits_per_word 0 tx de ad rx de ad -> 2\n");
    const auto log = sim::node_calls(path);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, 0x40206B00ul);
    const sim::SpiSegment &s = log[0].segments.at(0);
    EXPECT_EQ(s.cs_change, 0);
    EXPECT_EQ(s.tx_nbits, 0);
    EXPECT_EQ(s.rx_nbits, 0);
    spiClose(fd);
}

TEST_F(SpiNode, NullBuffersSendZerosOrDropWhatArrives)
{
    const int fd = spiOpen(path.c_str(), 0, 1000000, 8, 0);
    ASSERT_GE(fd, 0);
    sim::clear_node_calls(path);
    const unsigned char tx[3] = {1, 2, 3};
    EXPECT_EQ(spiTransfer(fd, tx, nullptr, 3, 0, 0, 8), 3);
    unsigned char rx[3] = {9, 9, 9};
    EXPECT_EQ(spiTransfer(fd, nullptr, rx, 3, 0, 0, 8), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rx), 3), std::string(3, '\0'));
    // A peer that answers: its bytes arrive while zeros go out.
    sim::spidev_answer(path, {0x5A, 0xA5, 0x3C});
    EXPECT_EQ(spiTransfer(fd, nullptr, rx, 3, 0, 0, 8), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rx), 3), "\x5A\xA5\x3C");
    EXPECT_EQ(calls(), "SPI_IOC_MESSAGE(1) len 3 speed_hz 0 delay_usecs 0 bits_per_word 8 tx 01 02 03 rx (null) -> 3\n"
                       "SPI_IOC_MESSAGE(1) len 3 speed_hz 0 delay_usecs 0 bits_per_word 8 tx (null) rx 00 00 00 -> 3\n"
                       "SPI_IOC_MESSAGE(1) len 3 speed_hz 0 delay_usecs 0 bits_per_word 8 tx (null) rx 5a a5 3c -> 3\n");
    // One buffer for both directions: the received bytes replace the sent ones.
    unsigned char both[2] = {0x11, 0x22};
    sim::spidev_answer(path, {0x77});
    EXPECT_EQ(spiTransfer(fd, both, both, 2, 0, 0, 8), 2);
    EXPECT_EQ(both[0], 0x77);
    EXPECT_EQ(both[1], 0x22);  // the answer ran out: looped back
    spiClose(fd);
}

TEST_F(SpiNode, TransfersTheDriverRefuses)
{
    const int fd = spiOpen(path.c_str(), 0, 1000000, 8, 0);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> big(5000);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, big.data(), nullptr, 5000, 0, 0, 8), -1); }),
              "spi message transfer failed: " + text_of(EMSGSIZE));
    unsigned char odd[3] = {};
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, odd, odd, 3, 0, 0, 16), -1); }),
              "spi message transfer failed: " + text_of(EINVAL));
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, odd, odd, 2, 0, 0, 16), 2); }), "");
    spiClose(fd);
}

// The board's McSPI driver supports CPOL, CPHA and CS_HIGH, 4 to 32 bits per
// word and clocks down to 48 MHz / 2^15; the SPI core refuses the rest.
TEST_F(SpiNode, WhatTheBoardsControllerRefuses)
{
    const struct {
        int mode, speed, bits, lsbFirst;
        const char *message;  // of spiOpen; empty: it opens
    } kCases[] = {
        {0x07, 500000, 8, 0, ""},
        {0x00, 48000000, 4, 0, ""},
        {0x00, 1464, 32, 0, ""},
        {0x00, 500000, 8, 1, "cannot set lsb first: "},
        {0x08, 500000, 8, 0, "cannot set spi mode: "},
        {0x10, 500000, 8, 0, "cannot set spi mode: "},
        {0x20, 500000, 8, 0, "cannot set spi mode: "},
        {0x40, 500000, 8, 0, "cannot set spi mode: "},
        {0x00, 500000, 1, 0, "cannot set spi bits per word: "},
        {0x00, 500000, 3, 0, "cannot set spi bits per word: "},
    };
    EXPECT_EQ(sim::board_spi_limits().mode_bits, 0x07u);
    for (const auto &c : kCases) {
        int fd = -1;
        const std::string err = test::stderr_of([&] { fd = spiOpen(path.c_str(), c.mode, c.speed, c.bits, c.lsbFirst); });
        if (*c.message == '\0') {
            EXPECT_GE(fd, 0) << c.mode << " " << c.bits << " " << err;
            EXPECT_EQ(err, "");
            spiClose(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.mode << " " << c.bits;
            EXPECT_EQ(err, c.message + text_of(EINVAL) + "open failed: " + text_of(EINVAL));
        }
    }
}

// A clock below the controller's lowest is taken as the device's speed (the
// SPI core checks none there) and refused by every transfer that runs at it.
TEST_F(SpiNode, AClockBelowTheLowestFailsEachTransfer)
{
    const int fd = spiOpen(path.c_str(), 0, 1000, 8, 0);
    ASSERT_GE(fd, 0);
    unsigned char tx[2] = {1, 2}, rx[2] = {};
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 0, 0, 8), -1); }),
              "spi message transfer failed: " + text_of(EINVAL));
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 1463, 0, 8), -1); }),
              "spi message transfer failed: " + text_of(EINVAL));
    EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 1464, 0, 8), 2);
    EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 96000000, 0, 8), 2);  // runs at 48 MHz
    spiClose(fd);
    // Widened, the same clock transfers.
    sim::spidev_limits(path, kAnyController);
    const int wide = spiOpen(path.c_str(), 0, 1000, 8, 0);
    EXPECT_EQ(spiTransfer(wide, tx, rx, 2, 0, 0, 8), 2);
    spiClose(wide);
}

// spidev copies the program's buffers with copy_from_user / copy_to_user: a
// buffer the program cannot read or write is answered with EFAULT. Each
// case in its own process, so that a simulator that faults fails only it.
TEST(SpiBuffers, AnUnwritableOrUnreadableBufferIsAnsweredWithEfault)
{
    test::in_fresh_process(sim::Mode::Memory, [] {
        const std::string path = "/dev/spidev1.0";
        sim::add_spidev(path);
        const int fd = spiOpen(path.c_str(), 0, 1000000, 8, 0);
        ASSERT_GE(fd, 0);
        auto *read_only = static_cast<unsigned char *>(
            mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        auto *no_access = static_cast<unsigned char *>(
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(read_only, MAP_FAILED);
        ASSERT_NE(no_access, MAP_FAILED);
        unsigned char tx[4] = {1, 2, 3, 4}, rx[4] = {};
        sim::clear_node_calls(path);
        // The receive buffer is written after the transfer: the bytes went out.
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, tx, read_only, 4, 0, 0, 8), -1); }),
                  "spi message transfer failed: " + text_of(EFAULT));
        EXPECT_EQ(sim::format(sim::node_calls(path)),
                  "SPI_IOC_MESSAGE(1) len 4 speed_hz 0 delay_usecs 0 bits_per_word 8 tx 01 02 03 04 rx 01 02 03 04 -> -1 EFAULT\n");
        // The transmit buffer is read before anything is clocked.
        sim::clear_node_calls(path);
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, no_access, rx, 4, 0, 0, 8), -1); }),
                  "spi message transfer failed: " + text_of(EFAULT));
        EXPECT_EQ(sim::format(sim::node_calls(path)),
                  "SPI_IOC_MESSAGE(1) len 4 speed_hz 0 delay_usecs 0 bits_per_word 8 tx rx -> -1 EFAULT\n");
        // Straddling into an unreadable page.
        auto *two = static_cast<unsigned char *>(
            mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_EQ(mprotect(two + 4096, 4096, PROT_NONE), 0);
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, two + 4094, rx, 4, 0, 0, 8), -1); }),
                  "spi message transfer failed: " + text_of(EFAULT));
        // The ioctl arguments themselves.
        errno = 0;
        EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, no_access), -1);
        EXPECT_EQ(errno, EFAULT);
        errno = 0;
        EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, read_only), -1);
        EXPECT_EQ(errno, EFAULT);
        errno = 0;
        EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), no_access), -1);
        EXPECT_EQ(errno, EFAULT);
        // And a good buffer still works.
        EXPECT_EQ(spiTransfer(fd, tx, rx, 4, 0, 0, 8), 4);
        EXPECT_EQ(rx[3], 4);
        spiClose(fd);
    });
}
