#include "Daroderu.h"

int main(void)
{
    if (iolib_init() != 0)          /* maps /dev/mem windows; needs root on the board */
        return 1;
    iolib_setdir(8, 12, 1);         /* P8_12 becomes an output */
    pin_high(8, 12);                /* one store to GPIO1_SETDATAOUT */
    int level = is_high(8, 12);
    pin_low(8, 12);
    iolib_free();
    return level ? 0 : 1;
}
