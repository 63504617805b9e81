// Serial ports: raw mode at a speed and frame through termios, byte I/O.
#include "larkspur.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Speed {
    int bits_per_second;
    speed_t constant;
};

// No B4800 row: 4800 is refused like any unlisted speed.
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},       {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},     {2400, B2400},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Writes *constant only on an exact match, so a caller may read it only after true: 9600 yields
// B9600, while 4800 leaves it untouched.
bool speed_constant(int speed, speed_t *constant)
{
    for (const Speed &s : kSpeeds)
        if (s.bits_per_second == speed) {
            *constant = s.constant;
            return true;
        }
    return false;
}

tcflag_t character_size(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

}  // namespace

int serialOpen(const char *path, int speed, int parity, int blocking, int timeout, int dataBits, int stopBits)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_SYNC);
    if (fd < 0) {
        // Kept because the number and its text must describe the same error, and strerror is
        // allowed to change errno.
        const int error = errno;
        errorMessage("error %d opening %s: %s", error, path, strerror(error));
        return -1;
    }
    // A refused setting has printed its message; the port is still usable.
    serialSetAttributes(fd, speed, parity, timeout, dataBits, stopBits);
    // Must come second: serialSetAttributes stores VMIN 0, so with blocking 1 the reverse order
    // would leave a port whose reads can return without a byte.
    serialSetBlocking(fd, blocking, timeout);
    return fd;
}

int serialOpenSimple(const char *path, int speed)
{
    return serialOpen(path, speed, 0, 0, 5, 8, 1);
}

int serialSetAttributes(int fd, int speed, int parity, int timeout, int dataBits, int stopBits)
{
    struct termios tty;
    std::memset(&tty, 0, sizeof tty);
    if (tcgetattr(fd, &tty) != 0) {
        errorMessage("error %d from tcgetattr", errno);
        return -1;
    }
    speed_t constant;
    if (!speed_constant(speed, &constant)) {
        errorMessage("error setting baud rate - unknown speed: %d", speed);
        return -1;
    }
    // The parity word is ORed into c_cflag: speed or character-size bits in
    // it would silently change the line (2, a plausible "even", ORed into
    // the speed bits of B9600 makes B38400).
    constexpr tcflag_t kNotParity = CBAUD | CBAUDEX | CSIZE;
    if ((static_cast<tcflag_t>(parity) & kNotParity) != 0) {
        errorMessage("error setting parity - speed or character size bits in parity: 0x%x",
                     static_cast<unsigned>(parity));
        return -1;
    }
    cfsetospeed(&tty, constant);
    cfsetispeed(&tty, constant);

    // Raw input: no flow control characters and no CR/NL translation, so
    // every byte value arrives as sent. ISTRIP only where the frame has 7
    // data bits or fewer (with CS8 it would clear bit 7 of every byte), and
    // both parity input flags go again with parity.
    tty.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | IXON | IXANY | IXOFF | ICRNL | INLCR | IGNCR | INPCK | ISTRIP);
    if (parity != 0) {
        tty.c_iflag |= INPCK;
        if (character_size(dataBits) != CS8)
            tty.c_iflag |= ISTRIP;
    }
    tty.c_oflag = 0;
    tty.c_lflag = 0;

    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD);
    tty.c_cflag |= character_size(dataBits) | CLOCAL | CREAD | static_cast<tcflag_t>(parity);
    if (stopBits == 1)
        tty.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    else
        tty.c_cflag |= CSTOPB;
    tty.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);

    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = static_cast<cc_t>(timeout & 0xFF);

    if (tcsetattr(fd, TCSANOW, &tty) != 0) {
        errorMessage("error %d from tcsetattr", errno);
        return -1;
    }
    return 0;
}

void serialSetBlocking(int fd, int blocking, int timeout)
{
    struct termios tty;
    std::memset(&tty, 0, sizeof tty);
    if (tcgetattr(fd, &tty) != 0) {
        errorMessage("error %d from tggetattr", errno);
        return;
    }
    // With VMIN 1 the VTIME timer starts only after the first byte, so a read waits for that byte
    // without limit. With VMIN 0 it bounds the wait itself, and timeout 0 makes a read return at
    // once.
    tty.c_cc[VMIN] = blocking > 0 ? 1 : 0;
    tty.c_cc[VTIME] = static_cast<cc_t>(timeout & 0xFF);
    if (tcsetattr(fd, TCSANOW, &tty) != 0)
        errorMessage("error %d setting term attributes", errno);
}

int serialClose(int fd)
{
    return close(fd);
}

int serialWriteCharacter(int fd, unsigned char value)
{
    return static_cast<int>(write(fd, &value, 1));
}

// Text "AB" asks for 2 bytes in a single write. The count returned can be smaller than the text,
// and sending the rest is then up to the caller.
int serialWriteBuffer(int fd, const char *text)
{
    // strlen needs a real string, so null is answered here, with errno set by hand because no
    // system call runs.
    if (text == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return static_cast<int>(write(fd, text, std::strlen(text)));
}

int serialReadBuffer(int fd, void *buffer, int count)
{
    // A negative count would reach read() as a huge size_t and let the
    // kernel fill memory past the caller's buffer.
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(read(fd, buffer, static_cast<size_t>(count)));
}

int serialReadCharacter(int fd)
{
    unsigned char byte = 0;  // what a read of nothing answers
    if (read(fd, &byte, 1) < 0)
        errorMessage("read failed: %s", strerror(errno));
    return byte;
}

int serialDataAvailable(int fd)
{
    int count = 0;
    // The ioctl's own result only tells success from failure; the number of waiting bytes arrives
    // through the pointer.
    if (ioctl(fd, FIONREAD, &count) == -1)
        return -1;
    return count;
}
