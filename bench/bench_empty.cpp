// Empty twins of pin_high and is_high; see bench_empty.h.
#include "bench_empty.h"

void bench_empty(uint8_t, uint8_t)
{
}

int bench_empty_read(uint8_t, uint8_t)
{
    return 0;
}
