// Text into a caller's buffer without the C library: the decoders describe
// instructions from inside the fault handler, where stdio is not safe.
#ifndef LARKSPUR_SIM_TEXT_H
#define LARKSPUR_SIM_TEXT_H

#include <cstdint>

namespace larkspur_sim {

struct Text {
    char *buf;
    unsigned size;
    unsigned len = 0;

    void put(char ch)
    {
        if (len + 1 < size)
            buf[len++] = ch;
        buf[len] = '\0';
    }
    void put(const char *s)
    {
        while (*s)
            put(*s++);
    }
    // Lower-case hex, at least min_digits digits.
    void hex(std::uint64_t v, unsigned min_digits = 1)
    {
        char digits[16];
        unsigned n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0 || n < min_digits);
        while (n)
            put(digits[--n]);
    }
    void dec(unsigned v)
    {
        char digits[10];
        unsigned n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            put(digits[--n]);
    }
};

}  // namespace larkspur_sim

#endif
