// errorMessage: the device helpers' one diagnostic channel.
#include "larkspur.h"

#include <cstdarg>
#include <cstdio>

void errorMessage(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
