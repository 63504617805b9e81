// I2C helpers: on descriptors that are not i2c-dev, and on a simulated bus.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "larkspur.h"
#include "support.h"

namespace {

std::string text_of(int error)
{
    return std::strerror(error);
}

// A non-blocking pipe plays a descriptor that takes reads and writes but is not i2c-dev. If pipe2
// fails, both ends stay -1 and the calls made on them fail with EBADF.
struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int p[2];
        // O_NONBLOCK matters because the write end stays open: a read of the empty pipe would
        // otherwise wait for ever, where the tests want EAGAIN at once.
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
    // One read of at most 64 bytes takes all that the few short writes of a test left behind. An
    // empty pipe makes read answer -1, which becomes an empty string here.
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
    const int fd = i2cOpen("/dev/null");
    ASSERT_GE(fd, 0);
    // /dev/null opens but does not know the I2C_SLAVE request, so the ioctl fails. The return
    // value is the only sign of it, as nothing is printed.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cSelectSlave(fd, 0x50), -1); }), "");
    EXPECT_EQ(i2cClose(fd), 0);
}

TEST(I2c, WritesSendTheLowByteAndStopAtTheFirstZero)
{
    Pipe p;
    EXPECT_EQ(test::stderr_of([&] {
                  EXPECT_EQ(i2cWrite(p.w, static_cast<unsigned char>(0x1A5)), 1);
                  EXPECT_EQ(i2cWrite(p.w, 0), 1);
                  // The literal holds 10 20 00 30, but the length is found by looking for the
                  // first zero, so two bytes go out. The empty string below becomes a write of no
                  // bytes, which a pipe answers with 0.
                  EXPECT_EQ(i2cWriteBuffer(p.w, "\x10\x20\0\x30"), 2);
                  EXPECT_EQ(i2cWriteBuffer(p.w, ""), 0);
              }),
              "");
    // The length 4 is given because the second byte is zero; built from the bare literal, the
    // string would end after A5.
    EXPECT_EQ(p.drain(), std::string("\xA5\0\x10\x20", 4));
}

TEST(I2c, FailedWritesNameTheError)
{
    Pipe p;
    const std::string ebadf = "error " + std::to_string(EBADF) + " writing byte via i2c: " + text_of(EBADF);
    const std::string efault = "error " + std::to_string(EFAULT) + " writing byte via i2c: " + text_of(EFAULT);
    // The read end of a pipe is open but not for writing, so both write helpers get EBADF on it.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWrite(p.r, 1), -1); }), ebadf);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(p.r, "ab"), -1); }), ebadf);
    errno = 0;
    // A null buffer is answered with EFAULT. errno is zeroed first and checked after the message
    // was printed, so the helper must leave the error in place for its caller.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(p.w, nullptr), -1); }), efault);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(p.drain(), "");
}

TEST(I2c, ReadsAnswerTheByteOrZero)
{
    Pipe p;
    // A byte above 0x7F shows that the answer is unsigned: through a signed char, 0xF0 would come
    // back as -16.
    ASSERT_EQ(write(p.w, "\xF0", 1), 1);
    EXPECT_EQ(i2cRead(p.r), 0xF0);
    // Nothing there: the read fails (EAGAIN), prints, and answers 0.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cRead(p.r), 0); }), "read failed: " + text_of(EAGAIN));
}

// ---- on a simulated i2c-dev bus (EEPROM at 0x50) ----------------------------

namespace sim = larkspur_sim;

namespace {

// Each test gets a bus of its own, added before it and removed after it, so the call log starts
// empty. The expected logs begin with I2C_SLAVE, since opening the node leaves no line in them.
class I2cBus : public testing::Test {
protected:
    const std::string path = "/dev/i2c-2";
    void SetUp() override { sim::add_i2c_bus(path); }
    void TearDown() override { sim::remove_node(path); }
    std::string calls() const { return sim::format(sim::node_calls(path)); }
};

}  // namespace

TEST_F(I2cBus, SelectingASlaveAnswersTheDescriptor)
{
    const int fd = i2cOpen(path.c_str());
    ASSERT_GE(fd, 0);
    // On descriptor 5 the answer is 5, not 0.
    ASSERT_EQ(dup2(fd, 5), 5);
    EXPECT_EQ(test::stderr_of([&] {
                  // Descriptors 5 and fd share one open of the node, so the calls through either
                  // end up in the same log in the order made.
                  EXPECT_EQ(i2cSelectSlave(5, 0x50), 5);
                  EXPECT_EQ(i2cSelectSlave(fd, 0x00), fd);
                  // 0x7F is the highest 7-bit address; from 0x80 on the request is refused with
                  // EINVAL. The argument -1 reaches the ioctl as 0xffffffff and is refused by the
                  // same check.
                  EXPECT_EQ(i2cSelectSlave(fd, 0x7F), fd);
                  EXPECT_EQ(i2cSelectSlave(fd, 0x80), -1);
                  EXPECT_EQ(i2cSelectSlave(fd, 0x3FF), -1);
                  EXPECT_EQ(i2cSelectSlave(fd, -1), -1);
              }),
              "");
    EXPECT_EQ(calls(), "I2C_SLAVE 0x50\nI2C_SLAVE 0x00\nI2C_SLAVE 0x7f\nI2C_SLAVE 0x80 -> -1 EINVAL\n"
                       "I2C_SLAVE 0x3ff -> -1 EINVAL\nI2C_SLAVE 0xffffffff -> -1 EINVAL\n");
    // Index 1 is the second logged call, the one for address 0x00. The request number is compared
    // too, because the text form shows only its name.
    EXPECT_EQ(sim::node_calls(path).at(1).request, 0x0703ul);
    // An address a kernel driver has claimed.
    sim::i2c_claim(path, 0x68);
    EXPECT_EQ(i2cSelectSlave(fd, 0x68), -1);
    EXPECT_EQ(i2cClose(5), 0);
    EXPECT_EQ(i2cClose(fd), 0);
    // The log is looked at only after both numbers are closed, since they refer to the same open
    // of the node.
    EXPECT_EQ(sim::node_calls(path).back().what, "close");
}

TEST_F(I2cBus, NoAcknowledgeFromAMissingSlave)
{
    const int fd = i2cOpen(path.c_str());
    ASSERT_GE(fd, 0);
    // Selecting an address nobody answers at still succeeds, because I2C_SLAVE only notes the
    // address. The absence shows at the first transfer.
    ASSERT_EQ(i2cSelectSlave(fd, 0x23), fd);
    const std::string noack = text_of(EREMOTEIO);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWrite(fd, 0x10), -1); }),
              "error " + std::to_string(EREMOTEIO) + " writing byte via i2c: " + noack);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(fd, "\x01\x02"), -1); }),
              "error " + std::to_string(EREMOTEIO) + " writing byte via i2c: " + noack);
    // A failed read answers 0, the same as a byte of value zero, so only the printed text tells
    // them apart.
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cRead(fd), 0); }), "read failed: " + noack);
    EXPECT_EQ(calls(), "I2C_SLAVE 0x23\nwrite 0x23: 10 -> -1 EREMOTEIO\nwrite 0x23: 01 02 -> -1 EREMOTEIO\n"
                       "read 0x23: -> -1 EREMOTEIO\n");
    i2cClose(fd);
}

TEST_F(I2cBus, EepromPointerWritesAndSequentialReads)
{
    const int fd = i2cOpen(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(i2cSelectSlave(fd, 0x50), fd);
    EXPECT_EQ(test::stderr_of([&] {
                  // The literal is split because a hex escape takes every hex digit that follows:
                  // in one piece, A, B and C would be read as part of the number.
                  EXPECT_EQ(i2cWriteBuffer(fd, "\x10" "ABC"), 4);  // pointer 0x10, then three bytes
                  // Without this write the reads would start at 0x13, where the three data bytes
                  // left the pointer.
                  EXPECT_EQ(i2cWrite(fd, 0x10), 1);                // pointer back to 0x10
                  EXPECT_EQ(i2cRead(fd), 'A');
                  EXPECT_EQ(i2cRead(fd), 'B');
                  EXPECT_EQ(i2cRead(fd), 'C');
                  EXPECT_EQ(i2cRead(fd), 0xFF);  // erased
              }),
              "");
    // Four reads from 0x10 moved the pointer to 0x14; the erased byte counts like the others.
    EXPECT_EQ(sim::i2c_eeprom_pointer(path), 0x14);
    const auto rom = sim::i2c_eeprom(path);
    EXPECT_EQ(std::string(rom.begin() + 0x10, rom.begin() + 0x13), "ABC");
    // The low byte of the value is sent; a string stops at its first zero.
    EXPECT_EQ(i2cWrite(fd, static_cast<unsigned char>(0x1A5)), 1);
    // A write of one byte moves the pointer and stores nothing.
    EXPECT_EQ(sim::i2c_eeprom_pointer(path), 0xA5);
    // Only 20 01 is sent: 0x20 becomes the pointer and 0x01 is stored there. Cell 0x21 stays
    // erased, so neither the zero nor the 0x02 behind it arrived.
    EXPECT_EQ(i2cWriteBuffer(fd, "\x20\x01\0\x02"), 2);
    EXPECT_EQ(sim::i2c_eeprom(path)[0x20], 0x01);
    EXPECT_EQ(sim::i2c_eeprom(path)[0x21], 0xFF);
    EXPECT_EQ(calls(), "I2C_SLAVE 0x50\nwrite 0x50: 10 41 42 43 -> 4\nwrite 0x50: 10 -> 1\nread 0x50: 41 -> 1\n"
                       "read 0x50: 42 -> 1\nread 0x50: 43 -> 1\nread 0x50: ff -> 1\nwrite 0x50: a5 -> 1\n"
                       "write 0x50: 20 01 -> 2\n");
    // Preset contents read back, the pointer wrapping at the end.
    sim::i2c_set_eeprom(path, 0xFF, {0x5A, 0x6B});
    // The preset put 0x5A in the last cell, 0xFF, and 0x6B in cell 0. The first read steps the
    // pointer past the end to 0, where the second finds 0x6B.
    ASSERT_EQ(i2cWrite(fd, 0xFF), 1);
    EXPECT_EQ(i2cRead(fd), 0x5A);
    EXPECT_EQ(i2cRead(fd), 0x6B);
    i2cClose(fd);
}

TEST_F(I2cBus, EachDescriptorSelectsItsOwnSlave)
{
    const int eeprom = i2cOpen(path.c_str());
    const int other = i2cOpen(path.c_str());
    ASSERT_GE(eeprom, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(i2cSelectSlave(eeprom, 0x50), eeprom);
    ASSERT_EQ(i2cSelectSlave(other, 0x51), other);
    // This write comes after the other descriptor selected 0x51. If the selection belonged to the
    // bus and not to the open, it would go to the missing slave and fail.
    EXPECT_EQ(i2cWrite(eeprom, 0x00), 1);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWrite(other, 0x00), -1); }).empty(), false);
    i2cClose(other);
    i2cClose(eeprom);
}

// The AM335x's I2C controller cannot send a message of no bytes: the I2C core
// refuses it for that adapter with EOPNOTSUPP, before the bus sees anything.
TEST_F(I2cBus, AMessageOfNoBytesIsRefused)
{
    const int fd = i2cOpen(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(i2cSelectSlave(fd, 0x50), fd);
    EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(fd, ""), -1); }),
              "error " + std::to_string(EOPNOTSUPP) + " writing byte via i2c: " + text_of(EOPNOTSUPP));
    char byte = 0;
    errno = 0;
    // The read is made directly, as i2cRead asks for one byte and cannot produce an empty message.
    EXPECT_EQ(read(fd, &byte, 0), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    // With no slave there either: the adapter's check comes first.
    ASSERT_EQ(i2cSelectSlave(fd, 0x23), fd);
    errno = 0;
    EXPECT_EQ(write(fd, "", 0), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(calls(), "I2C_SLAVE 0x50\nwrite 0x50: -> -1 EOPNOTSUPP\nread 0x50: -> -1 EOPNOTSUPP\n"
                       "I2C_SLAVE 0x23\nwrite 0x23: -> -1 EOPNOTSUPP\n");
    // The refused messages never reached the EEPROM, so its pointer is where it started.
    EXPECT_EQ(sim::i2c_eeprom_pointer(path), 0);
    i2cClose(fd);
}

// i2c-dev copies the program's buffers as the kernel does: EFAULT for one it
// cannot read (nothing sent) or write (the bus read happened). In a fresh
// process, so that a simulator that faults fails only this case.
TEST(I2cBuffers, AnUnreadableOrUnwritableBufferIsAnsweredWithEfault)
{
    // The child process sets up its own bus, since this test has no fixture to do it.
    test::in_fresh_process(sim::Mode::Memory, [] {
        const std::string path = "/dev/i2c-2";
        sim::add_i2c_bus(path);
        const int fd = i2cOpen(path.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(i2cSelectSlave(fd, 0x50), fd);
        // The kernel can copy from this page but not into it; the PROT_NONE page allows neither.
        // That separates the failure of a write from that of a read.
        auto *read_only = static_cast<unsigned char *>(
            mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        auto *no_access = static_cast<unsigned char *>(
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(read_only, MAP_FAILED);
        ASSERT_NE(no_access, MAP_FAILED);
        sim::i2c_set_eeprom(path, 0, {0x11, 0x22});
        errno = 0;
        EXPECT_EQ(write(fd, no_access, 2), -1);
        EXPECT_EQ(errno, EFAULT);
        errno = 0;
        // The two bytes are fetched from the EEPROM before the copy to the caller fails. The log
        // therefore shows 11 22 and the pointer has moved from 0 to 2.
        EXPECT_EQ(read(fd, read_only, 2), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(sim::format(sim::node_calls(path)),
                  "I2C_SLAVE 0x50\nwrite 0x50: -> -1 EFAULT\nread 0x50: 11 22 -> -1 EFAULT\n");
        EXPECT_EQ(sim::i2c_eeprom_pointer(path), 2);
        unsigned long funcs = 0;
        errno = 0;
        // I2C_FUNCS stores its result through the pointer, so the read-only page fails it. The
        // same request with a writable variable then succeeds.
        EXPECT_EQ(ioctl(fd, I2C_FUNCS, read_only), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(ioctl(fd, I2C_FUNCS, &funcs), 0);
        EXPECT_NE(funcs, 0ul);
        i2cClose(fd);
    });
}
