// errorMessage: the device helpers' one diagnostic channel.
#include "larkspur.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

void errorMessage(const char *format, ...)
{
    // A failing standard error (closed, a full disk) must not replace the
    // errno that the helper's caller is about to read.
    const int error = errno;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = error;
}
