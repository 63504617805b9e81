// I2C through i2c-dev: slave selection and plain one-transaction reads and
// writes.
#include "larkspur.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int write_failed(int error)
{
    errorMessage("error %d writing byte via i2c: %s", error, strerror(error));
    errno = error;
    return -1;
}

int write_bytes(int fd, const void *bytes, size_t count)
{
    const int result = static_cast<int>(write(fd, bytes, count));
    return result < 0 ? write_failed(errno) : result;
}

}  // namespace

int i2cOpen(const char *path)
{
    const int fd = open(path, O_RDWR);
    if (fd < 0)
        errorMessage("open failed: %s", strerror(errno));
    return fd < 0 ? -1 : fd;
}

int i2cSelectSlave(int fd, int address)
{
    // The address itself is the argument, not a pointer to it.
    if (ioctl(fd, I2C_SLAVE, static_cast<long>(address)) < 0)
        return -1;
    return fd;
}

int i2cRead(int fd)
{
    unsigned char byte = 0;  // what a failed read answers
    if (read(fd, &byte, 1) < 0)
        errorMessage("read failed: %s", strerror(errno));
    return byte;
}

int i2cWrite(int fd, unsigned char value)
{
    return write_bytes(fd, &value, 1);
}

int i2cWriteBuffer(int fd, const char *text)
{
    if (text == nullptr)
        return write_failed(EFAULT);
    return write_bytes(fd, text, std::strlen(text));
}

int i2cClose(int fd)
{
    return close(fd);
}
