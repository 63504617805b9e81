// SPI helpers: failures on nodes that are not spidev.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "larkspur.h"
#include "support.h"

namespace {

// The copy matters because strerror may reuse its buffer on the next call, and several tests keep
// the text while other calls run.
std::string text_of(int error)
{
    return std::strerror(error);
}

// A regular file: it opens, and refuses every spidev ioctl with ENOTTY.
class RegularFile {
public:
    // mkstemp replaces the X characters in path_ with the name it chose. Just the name is kept, so
    // each test opens the file itself and the descriptor counts are not disturbed.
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
    // With errno cleared first, an ioctl that unexpectedly succeeded would give 0. The value is
    // saved before close, which may change errno.
    errno = 0;
    ioctl(fd, SPI_IOC_WR_MODE, &mode);
    const int error = errno;
    close(fd);
    return error;
}

// The lowest free descriptor number: what the next open would get.
int next_descriptor()
{
    // dup picks the lowest free number, and closing it frees the number again. Equal answers
    // before and after a call mean that the call left no descriptor open below that point.
    // Descriptor 0 must be open for this to work.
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
    // Two messages appear: one from the configuration step that failed and one from spiOpen
    // itself, both with the same error text.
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
    // Called directly, spiConfig prints just its own message; the "open failed" part belongs to
    // spiOpen.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiConfig(fd, 3, 1000000, 8, 1), -1); }),
              "cannot set spi mode: " + refusal);
    unsigned char tx[2] = {1, 2}, rx[2];
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(spiTransfer(fd, tx, rx, 2, 0, 0, 8), -1); }),
              "spi message transfer failed: " + refusal);
    // A second close of the same descriptor answers -1 and prints nothing, unlike a failed
    // configuration or transfer.
    EXPECT_EQ(test::stderr_of([&] {
                  EXPECT_EQ(spiClose(fd), 0);
                  EXPECT_EQ(spiClose(fd), -1);
              }),
              "");
}
