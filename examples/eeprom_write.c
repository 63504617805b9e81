/*
 * eeprom_write BUS SLAVE OFFSET TEXT: writes TEXT into a 256-byte I2C EEPROM
 * (24C02 style: a one-byte word address, then the data) with one
 * i2cWriteBuffer transaction, then reads it back byte by byte.
 *
 *   ./eeprom_write /dev/i2c-2 0x50 16 "hello"                on a board
 *   larkspur-sim --i2c /dev/i2c-2 ./eeprom_write /dev/i2c-2 0x50 16 "hello"
 *
 * i2cWriteBuffer sends a string up to its terminating zero, so the word
 * address must not be 0 and the text holds no zero byte; a page write stays
 * inside one 8-byte page on a real 24C02 (offset 16 and 5 bytes do).
 * Build: cc eeprom_write.c -Ilinux -Lbuild/host -llarkspur
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "larkspur.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: eeprom_write BUS SLAVE OFFSET TEXT\n");
        return 2;
    }
    const int slave = (int)strtol(argv[2], NULL, 0);
    const int offset = (int)strtol(argv[3], NULL, 0);
    const char *text = argv[4];
    const size_t len = strlen(text);
    if (offset < 1 || offset > 255 || len == 0 || offset + len > 256) {
        fprintf(stderr, "eeprom_write: OFFSET 1 to 255, and TEXT inside the 256 bytes\n");
        return 2;
    }

    const int fd = i2cOpen(argv[1]);
    if (fd < 0 || i2cSelectSlave(fd, slave) < 0) {
        fprintf(stderr, "\neeprom_write: no slave 0x%02x on %s\n", slave, argv[1]);
        return 1;
    }

    char message[258];
    message[0] = (char)offset;
    memcpy(message + 1, text, len + 1);
    if (i2cWriteBuffer(fd, message) != (int)(len + 1)) {
        fprintf(stderr, "\neeprom_write: the write was not taken\n");
        return 1;
    }
    usleep(5000); /* a real EEPROM's write cycle: at most 5 ms */

    /* Set the address pointer, then sequential reads. */
    char back[257];
    if (i2cWrite(fd, (unsigned char)offset) != 1) {
        fprintf(stderr, "\neeprom_write: the address was not taken\n");
        return 1;
    }
    for (size_t i = 0; i < len; ++i)
        back[i] = (char)i2cRead(fd);
    back[len] = '\0';
    i2cClose(fd);

    printf("eeprom_write: wrote \"%s\" at 0x%02x of slave 0x%02x, read back \"%s\"\n", text, offset, slave, back);
    return strcmp(text, back) == 0 ? 0 : 1;
}
