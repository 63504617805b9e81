// I2C helpers: byte I/O and failures on descriptors that are not i2c-dev.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "larkspur.h"
#include "support.h"

namespace {

// Expected messages take their wording from the C library, so the exact comparisons below do not
// depend on one fixed text per error.
std::string text_of(int error)
{
    return std::strerror(error);
}

// Stands in for a bus with plain bytes: what a helper writes to w can be read back from r.
// Non-blocking mode matters, because a read from the empty pipe then fails with EAGAIN instead of
// hanging the test. If pipe2 fails, both ends stay -1 and the calls on them fail.
struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~Pipe()
    {
        close(r);
        close(w);
    }
    // Takes the waiting bytes out with a single read of at most 64, zeros included. An empty pipe
    // and a failed read both give an empty string.
    std::string drain() const
    {
        char buf[64];
        const ssize_t n = read(r, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
};

}  // namespace

TEST(I2c, OpenOfAMissingNode)
{
    EXPECT_EQ(test::stderr_of([] { EXPECT_EQ(i2cOpen("/nonexistent/i2c-2"), -1); }),
              "open failed: " + text_of(ENOENT));
}

TEST(I2c, SelectingASlaveOnANodeThatIsNotI2cDevFailsSilently)
{
    // Opening succeeds because i2cOpen accepts a path of another kind; the mismatch first shows
    // when a slave is selected, as -1 with nothing printed.
    const int fd = i2cOpen("/dev/null");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cSelectSlave(fd, 0x50), -1); }), "");
    EXPECT_EQ(i2cClose(fd), 0);
}

TEST(I2c, WritesSendTheLowByteAndStopAtTheFirstZero)
{
    Pipe p;
    EXPECT_EQ(test::stderr_of([&] {
                  EXPECT_EQ(i2cWrite(p.w, static_cast<unsigned char>(0x1A5)), 1);
                  // A zero passed as a single byte is data and is sent, whereas in the buffer
                  // calls below it ends the string: 0x10 and 0x20 go out, 0x30 does not.
                  EXPECT_EQ(i2cWrite(p.w, 0), 1);
                  EXPECT_EQ(i2cWriteBuffer(p.w, "\x10\x20\0\x30"), 2);
                  EXPECT_EQ(i2cWriteBuffer(p.w, ""), 0);
              }),
              "");
    // The length of 4 is needed because the second byte is zero; without it the expected string
    // would end after 0xA5.
    EXPECT_EQ(p.drain(), std::string("\xA5\0\x10\x20", 4));
}

TEST(I2c, FailedWritesNameTheError)
{
    Pipe p;
    const std::string ebadf = "error " + std::to_string(EBADF) + " writing byte via i2c: " + text_of(EBADF);
    const std::string efault = "error " + std::to_string(EFAULT) + " writing byte via i2c: " + text_of(EFAULT);
    // Writing to the read end of a pipe fails with EBADF, which gives a predictable error without
    // closing anything.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWrite(p.r, 1), -1); }), ebadf);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(p.r, "ab"), -1); }), ebadf);
    // Cleared first so that the EFAULT checked afterwards must come from this call. It also has to
    // survive the printing of the message.
    errno = 0;
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(p.w, nullptr), -1); }), efault);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(p.drain(), "");
}

// An answer of 0 is ambiguous: it is either a zero byte or a failed read, and only the message on
// standard error tells them apart. 0xF0 has its top bit set, so it also shows that the byte comes
// back as 240 and not as a negative number.
TEST(I2c, ReadsAnswerTheByteOrZero)
{
    Pipe p;
    ASSERT_EQ(write(p.w, "\xF0", 1), 1);
    EXPECT_EQ(i2cRead(p.r), 0xF0);
    // Nothing there: the read fails (EAGAIN), prints, and answers 0.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cRead(p.r), 0); }), "read failed: " + text_of(EAGAIN));
}
