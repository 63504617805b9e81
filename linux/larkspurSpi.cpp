// SPI through spidev: the eight configuration ioctls and one-segment
// full-duplex transfers.
#include "larkspur.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// spidev's bit-order byte for least significant bit first (SPI_LSB_FIRST).
constexpr std::uint8_t LSB_FIRST = 8;

}  // namespace

int spiConfig(int fd, int mode, int speed, int bitsPerWord, int lsbFirst)
{
    // These locals are not const because each RD ioctl writes the driver's value back into the one
    // its WR ioctl sent. The values read back are then dropped. Narrowing keeps the low bits: mode
    // 0x103 is sent as 3.
    std::uint8_t mode8 = static_cast<std::uint8_t>(mode);
    std::uint8_t bits = static_cast<std::uint8_t>(bitsPerWord);
    std::uint32_t hz = static_cast<std::uint32_t>(speed);
    std::uint8_t order = lsbFirst > 0 ? LSB_FIRST : 0;

    // Array order is call order. The mode byte also carries a bit order flag, so the LSB_FIRST
    // pair must follow the mode pair to have the last word.
    const struct {
        unsigned long request;
        void *value;
        const char *message;
    } steps[] = {
        {SPI_IOC_WR_MODE, &mode8, "cannot set spi mode: %s"},
        {SPI_IOC_RD_MODE, &mode8, "cannot get spi mode: %s"},
        {SPI_IOC_WR_BITS_PER_WORD, &bits, "cannot set spi bits per word: %s"},
        {SPI_IOC_RD_BITS_PER_WORD, &bits, "cannot get spi bits per word: %s"},
        {SPI_IOC_WR_MAX_SPEED_HZ, &hz, "cannot set spi speed: %s"},
        {SPI_IOC_RD_MAX_SPEED_HZ, &hz, "cannot get spi speed: %s"},
        {SPI_IOC_WR_LSB_FIRST, &order, "cannot set lsb first: %s"},
        {SPI_IOC_RD_LSB_FIRST, &order, "cannot get lsb first: %s"},
    };
    for (const auto &step : steps)
        if (ioctl(fd, step.request, step.value) < 0) {
            errorMessage(step.message, strerror(errno));
            return -1;
        }
    return 0;
}

int spiOpen(const char *path, int mode, int speed, int bitsPerWord, int lsbFirst)
{
    const int fd = open(path, O_RDWR);
    if (fd < 0) {
        errorMessage("open failed: %s", strerror(errno));
        return -1;
    }
    // errorMessage preserves errno, so the second message names the same cause as spiConfig's own.
    // It is printed before close, which could replace errno.
    if (spiConfig(fd, mode, speed, bitsPerWord, lsbFirst) < 0) {
        errorMessage("open failed: %s", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int spiTransfer(int fd, const void *tx, void *rx, int length, int speedHz, int delayUsecs, int bitsPerWord)
{
    struct spi_ioc_transfer transfer;
    // Fields not assigned below, such as cs_change, must reach the driver as zero rather than
    // stack garbage.
    std::memset(&transfer, 0, sizeof transfer);
    // The kernel structure holds addresses as 64-bit integers whatever the pointer size. A null
    // pointer becomes 0, which spidev takes as no buffer.
    transfer.tx_buf = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tx));
    transfer.rx_buf = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(rx));
    transfer.len = static_cast<std::uint32_t>(length);
    transfer.speed_hz = static_cast<std::uint32_t>(speedHz);
    // Only 16 bits fit: a delay of 70000 becomes 4464 microseconds.
    transfer.delay_usecs = static_cast<std::uint16_t>(delayUsecs);
    transfer.bits_per_word = static_cast<std::uint8_t>(bitsPerWord);
    // The request number encodes the size of one transfer structure, so the 1 must match the
    // number of structures passed.
    const int result = ioctl(fd, SPI_IOC_MESSAGE(1), &transfer);
    if (result < 0)
        errorMessage("spi message transfer failed: %s", strerror(errno));
    return result;
}

int spiClose(int fd)
{
    return close(fd);
}
