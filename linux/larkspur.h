/*
 * larkspur-native: the Linux device helpers.
 *
 * Serial ports (tty), SPI (spidev) and I2C (i2c-dev) through the kernel's
 * device nodes, opened by path. Everything declared here is exported from
 * liblarkspur.so under its plain C name. The helpers keep no state: the
 * caller owns every descriptor they return and passes it to each call.
 *
 * Diagnostics go to standard error through errorMessage, with no line end:
 * two messages in a row run together on one line.
 */
#ifndef LARKSPUR_LINUX_H
#define LARKSPUR_LINUX_H

#ifndef LARKSPUR_API
#define LARKSPUR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Diagnostics ------------------------------------------------------- */

/* Formats the arguments with a printf format onto standard error, as they
 * are: no line end is added. errno is left as it was, even when standard
 * error cannot be written. */
LARKSPUR_API void errorMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ---- Serial port ------------------------------------------------------- */

/* Line speeds accepted, in bits per second: 50, 75, 110, 134, 150, 200, 300,
 * 600, 1200, 1800, 2400, 9600, 19200, 38400, 57600, 115200, 230400 (matched
 * exactly; 4800 and every other value are refused). */

/* Opens a tty with O_RDWR | O_NOCTTY | O_SYNC and puts it into raw mode with
 * serialSetAttributes(fd, speed, parity, timeout, dataBits, stopBits), then
 * serialSetBlocking(fd, blocking, timeout). Note the order: blocking comes
 * before timeout here, unlike serialSetAttributes.
 * Result: the descriptor; -1 and "error %d opening %s: %s" (errno, path,
 * system text) when the node cannot be opened. A refused setting (unknown
 * speed, tcgetattr or tcsetattr error) prints its message but does not fail
 * the open: the line keeps its previous settings, and VMIN and VTIME are
 * still set by serialSetBlocking. */
LARKSPUR_API int serialOpen(const char *path, int speed, int parity, int blocking, int timeout, int dataBits,
                            int stopBits);
/* serialOpen(path, speed, 0, 0, 5, 8, 1): 8N1, no flow control, raw, VMIN 0,
 * VTIME 5 (a read with nothing arriving returns 0 after half a second). */
LARKSPUR_API int serialOpenSimple(const char *path, int speed);
/* Raw mode at a speed and frame, applied with tcsetattr(TCSANOW):
 *   speed     one of the speeds above, for input and output;
 *   parity    c_cflag bits ORed in: 0 none, 0x100 (PARENB) even, 0x300
 *             (PARENB | PARODD) odd; a non-zero parity also sets INPCK, and
 *             ISTRIP for frames of 5 to 7 data bits (those bytes arrive with
 *             bit 7 cleared; 8-bit frames keep all eight); parity 0 clears
 *             both. A parity with speed or character-size bits (CBAUD,
 *             CBAUDEX, CSIZE) is refused;
 *   timeout   VTIME in tenths of a second, low 8 bits (300 stores 44);
 *   dataBits  5, 6, 7 give CS5, CS6, CS7; any other value CS8;
 *   stopBits  exactly 1 gives one stop bit; any other value two (CSTOPB).
 * Clears IGNBRK, IXON, IXANY, IXOFF, the CR/NL translations ICRNL, INLCR and
 * IGNCR (every byte value arrives as sent), and CRTSCTS, sets CLOCAL and
 * CREAD, empties c_oflag and c_lflag, sets VMIN 0; every other field keeps
 * what tcgetattr gave (CMSPAR too, once a parity set it). Result: 0; -1 with
 * "error %d from tcgetattr", "error setting baud rate - unknown speed: %d"
 * or "error setting parity - speed or character size bits in parity: 0x%x"
 * (nothing applied), or "error %d from tcsetattr". */
LARKSPUR_API int serialSetAttributes(int fd, int speed, int parity, int timeout, int dataBits, int stopBits);
/* VMIN 1 when blocking > 0 (a read waits for a byte), else 0; VTIME the low
 * 8 bits of timeout. Nothing else changes. Prints "error %d from tggetattr"
 * (line unchanged) or "error %d setting term attributes" on failure. */
LARKSPUR_API void serialSetBlocking(int fd, int blocking, int timeout);
/* close(fd). */
LARKSPUR_API int serialClose(int fd);
/* write of the one byte: 1, or -1 with errno. Silent. */
LARKSPUR_API int serialWriteCharacter(int fd, unsigned char value);
/* One write of the bytes before the terminating zero: the count written
 * (0 for an empty string), or -1 with errno. A zero byte can only be sent
 * with serialWriteCharacter. A null text writes nothing: -1, errno EFAULT.
 * Silent. */
LARKSPUR_API int serialWriteBuffer(int fd, const char *text);
/* read of at most count bytes into buffer: the count read, 0, or -1 with
 * errno. A negative count reads nothing: -1, errno EINVAL. Silent. */
LARKSPUR_API int serialReadBuffer(int fd, void *buffer, int count);
/* One byte read: 0 to 255. When no byte was read (VTIME ran out, or the
 * read failed, which also prints "read failed: %s") the result is 0, so a
 * caller that must tell these apart uses serialReadBuffer. */
LARKSPUR_API int serialReadCharacter(int fd);
/* Bytes waiting in the input queue (FIONREAD), or -1 with errno. Silent. */
LARKSPUR_API int serialDataAvailable(int fd);

/* ---- SPI (spidev) ------------------------------------------------------ */

/* Opens a spidev node with O_RDWR and configures it with spiConfig.
 * Result: the descriptor; -1 and "open failed: %s" when the node cannot be
 * opened; -1, spiConfig's message, then "open failed: %s", and the
 * descriptor closed, when the configuration fails. */
LARKSPUR_API int spiOpen(const char *path, int mode, int speed, int bitsPerWord, int lsbFirst);
/* Eight ioctls in this order, stopping at the first that fails:
 *   SPI_IOC_WR_MODE, SPI_IOC_RD_MODE            low 8 bits of mode
 *   SPI_IOC_WR_BITS_PER_WORD, ..._RD_...        low 8 bits of bitsPerWord
 *   SPI_IOC_WR_MAX_SPEED_HZ, ..._RD_...         speed, 32 bits, in hertz
 *   SPI_IOC_WR_LSB_FIRST, ..._RD_...            8 when lsbFirst > 0, else 0
 * The bit order therefore follows lsbFirst whatever the mode byte says.
 * Result: 0; -1 and the failed step's message ("cannot set spi mode: %s",
 * "cannot get spi mode: %s", "cannot set spi bits per word: %s", "cannot
 * get spi bits per word: %s", "cannot set spi speed: %s", "cannot get spi
 * speed: %s", "cannot set lsb first: %s", "cannot get lsb first: %s"); the
 * steps before it stay in force. */
LARKSPUR_API int spiConfig(int fd, int mode, int speed, int bitsPerWord, int lsbFirst);
/* One full-duplex transfer of length bytes (SPI_IOC_MESSAGE(1)). tx and rx
 * point at length bytes each, or are null: a null tx shifts out zeros, a
 * null rx drops what is received; they may be the same buffer.
 *   speedHz     the clock of this transfer (speed_hz); 0 keeps spiConfig's;
 *   delayUsecs  microseconds to wait after it (delay_usecs, low 16 bits);
 *   bitsPerWord the word size of this transfer (low 8 bits; 0 keeps
 *               spiConfig's).
 * Result: the ioctl's result, the number of bytes transferred; or -1 and
 * "spi message transfer failed: %s". */
LARKSPUR_API int spiTransfer(int fd, const void *tx, void *rx, int length, int speedHz, int delayUsecs,
                             int bitsPerWord);
/* close(fd). */
LARKSPUR_API int spiClose(int fd);

/* ---- I2C (i2c-dev) ----------------------------------------------------- */

/* Calling order: i2cOpen, i2cSelectSlave, any reads and writes (select
 * another slave whenever needed), i2cClose. Each read or write is one plain
 * I2C transaction with the selected slave. */

/* Opens an i2c-dev node with O_RDWR: the descriptor; -1 and
 * "open failed: %s". */
LARKSPUR_API int i2cOpen(const char *path);
/* I2C_SLAVE with the 7-bit address (0x00-0x7F): the descriptor itself (not
 * 0); -1 when refused (address out of range or claimed by a kernel driver,
 * not an i2c-dev node). Silent. */
LARKSPUR_API int i2cSelectSlave(int fd, int address);
/* One byte read: 0 to 255. When no byte was read (the read failed, which
 * prints "read failed: %s", or read nothing) the result is 0. */
LARKSPUR_API int i2cRead(int fd);
/* write of the one byte (the low 8 bits of value): 1; -1 and
 * "error %d writing byte via i2c: %s" (errno, system text), for example
 * when no slave acknowledges. */
LARKSPUR_API int i2cWrite(int fd, unsigned char value);
/* One write of the bytes before the terminating zero: the count written, or
 * -1 and "error %d writing byte via i2c: %s". A null text writes nothing and
 * fails the same way with EFAULT. */
LARKSPUR_API int i2cWriteBuffer(int fd, const char *text);
/* close(fd). */
LARKSPUR_API int i2cClose(int fd);

#ifdef __cplusplus
}
#endif

#endif /* LARKSPUR_LINUX_H */
