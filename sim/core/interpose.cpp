// The C library entry points the simulated board interposes: the open
// family answers "/dev/mem" and the registered device-node paths (spidev,
// i2c-dev: nodes.cpp), mmap maps windows of /dev/mem descriptors, munmap
// keeps the board's records. The calls that copy, close, read and write
// descriptors are in fds.cpp. Everything else passes through.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "nodes.h"
#include "sim_internal.h"

using namespace larkspur_sim;
using namespace larkspur_sim::detail;

namespace {

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);

mode_t mode_argument(int flags, va_list ap)
{
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return static_cast<mode_t>(va_arg(ap, int));
    return 0;
}

// A registered node path names the same file through openat only when it
// is not relative to another directory.
bool at_cwd_or_absolute(int dirfd, const char *path)
{
    return path != nullptr && (dirfd == AT_FDCWD || path[0] == '/');
}

// What the simulator answers for an open of path: "/dev/mem" or a
// registered node gives true, with the new descriptor (or -1) in *fd.
bool simulated_open(const char *path, int flags, int *fd)
{
    if (is_dev_mem(path)) {
        *fd = open_dev_mem(flags);
        return true;
    }
    return open_node(path, flags, fd);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    if (int fd; simulated_open(path, flags, &fd))
        return fd;
    static open_fn fn = real<open_fn>("open");
    return fn(path, flags, m);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    if (int fd; simulated_open(path, flags, &fd))
        return fd;
    static open_fn fn = real<open_fn>("open64");
    return fn(path, flags, m);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    if (int fd; at_cwd_or_absolute(dirfd, path) && simulated_open(path, flags, &fd))
        return fd;
    static openat_fn fn = real<openat_fn>("openat");
    return fn(dirfd, path, flags, m);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t m = mode_argument(flags, ap);
    va_end(ap);
    if (int fd; at_cwd_or_absolute(dirfd, path) && simulated_open(path, flags, &fd))
        return fd;
    static openat_fn fn = real<openat_fn>("openat64");
    return fn(dirfd, path, flags, m);
}

// Fortified open (-D_FORTIFY_SOURCE) calls these when no mode is passed.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    if (int fd; simulated_open(path, flags, &fd))
        return fd;
    static open2_fn fn = real<open2_fn>("__open_2");
    return fn(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    if (int fd; simulated_open(path, flags, &fd))
        return fd;
    static open2_fn fn = real<open2_fn>("__open64_2");
    return fn(path, flags);
}

__attribute__((visibility("default"))) void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (is_sim_fd(fd))
        return offset < 0 ? (errno = EINVAL, MAP_FAILED)
                          : map_window(fd, addr, length, prot, flags, static_cast<std::uint64_t>(offset));
    static mmap_fn fn = real<mmap_fn>("mmap");
    return fn(addr, length, prot, flags, fd, offset);
}

#if !defined(__x86_64__)
// On 64-bit targets glibc's mmap64 is mmap itself; on armhf it is separate.
__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    if (is_sim_fd(fd))
        return offset < 0 ? (errno = EINVAL, MAP_FAILED)
                          : map_window(fd, addr, length, prot, flags, static_cast<std::uint64_t>(offset));
    static mmap64_fn fn = real<mmap64_fn>("mmap64");
    return fn(addr, length, prot, flags, fd, offset);
}
#else
__attribute__((visibility("default"))) void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset)
    __attribute__((alias("mmap")));
#endif

__attribute__((visibility("default"))) int munmap(void *addr, size_t length)
{
    return unmap_range(addr, length);
}

}  // extern "C"
