// ioctl on simulated descriptors: answered by the File's ioctl callback
// (spidev and i2c-dev nodes), everything else passes to the C library.
// armhf programs built with 64-bit time call __ioctl_time64 instead.
#include <cstdarg>
#include <dlfcn.h>

#include "fds.h"

namespace {

using ioctl_fn = int (*)(int, unsigned long, ...);

// The ioctl's third argument is an integer or a pointer, as the request
// says; it travels in a pointer-sized slot either way.
int answer(ioctl_fn real, int fd, unsigned long request, void *argument)
{
    const larkspur_sim::fds::File *f = larkspur_sim::fds::lookup(fd);
    if (f != nullptr && f->ops != nullptr && f->ops->ioctl != nullptr)
        return f->ops->ioctl(f->context, fd, request, argument);
    return real(fd, request, argument);
}

ioctl_fn real(const char *name)
{
    return reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *argument = va_arg(ap, void *);
    va_end(ap);
    static const ioctl_fn fn = real("ioctl");
    return answer(fn, fd, request, argument);
}

#if !defined(__x86_64__)
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *argument = va_arg(ap, void *);
    va_end(ap);
    static const ioctl_fn fn = real("__ioctl_time64");
    return answer(fn, fd, request, argument);
}
#endif

}  // extern "C"
