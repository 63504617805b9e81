// Simulated files behind descriptor numbers, and the C library calls that
// copy, close, read and write descriptors: see fds.h.
#include "fds.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

namespace larkspur_sim::fds {

namespace {

// One open of a simulated file. An object whose last number was closed is
// retired, and freed only once RETIRED more objects have been retired after
// it: a lookup racing with the last close still reads a valid object (it
// would have to hold it across a thousand further opens and closes to see
// it freed), and a program that opens and closes simulated files for hours
// keeps its memory flat. Every object stays reachable, a live one through
// the table and a retired one through the ring (so leak checkers see none).
struct Object {
    File file;
    std::atomic<int> refs{0};
    std::atomic<bool> retired{false};
};

constexpr unsigned RETIRED = 1024;

std::atomic<Object *> g_table[MAX_FDS];
std::atomic<Object *> g_retired[RETIRED];
std::atomic<unsigned> g_retirements{0};

void retire(Object *o)
{
    if (o->retired.exchange(true, std::memory_order_acq_rel))
        return;
    const unsigned slot = g_retirements.fetch_add(1, std::memory_order_relaxed) % RETIRED;
    delete g_retired[slot].exchange(o, std::memory_order_acq_rel);
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using dup_fn = int (*)(int);
using dup2_fn = int (*)(int, int);
using dup3_fn = int (*)(int, int, int);
using fcntl_fn = int (*)(int, int, ...);
using close_fn = int (*)(int);
using close_range_fn = int (*)(unsigned, unsigned, int);
using closefrom_fn = void (*)(int);
using read_fn = ssize_t (*)(int, void *, size_t);
using read_chk_fn = ssize_t (*)(int, void *, size_t, size_t);
using write_fn = ssize_t (*)(int, const void *, size_t);

bool in_range(int fd)
{
    return fd >= 0 && fd < MAX_FDS;
}

Object *at(int fd)
{
    return in_range(fd) ? g_table[fd].load(std::memory_order_acquire) : nullptr;
}

void drop(Object *o)
{
    if (o == nullptr || o->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (o->file.ops != nullptr && o->file.ops->release != nullptr)
        o->file.ops->release(o->file.context);
    retire(o);
}

// Number fd (in range) now refers to o, or to nothing for null.
void point(int fd, Object *o)
{
    if (o != nullptr)
        o->refs.fetch_add(1, std::memory_order_relaxed);
    drop(g_table[fd].exchange(o, std::memory_order_acq_rel));
}

// After a call that made descriptor `made` a copy of `from` (both already
// done by the C library): the copy refers to from's File. A simulated File
// cannot follow a number beyond the table, so such a copy is undone.
int follow(int from, int made)
{
    if (made < 0)
        return made;
    Object *o = at(from);
    if (!in_range(made)) {
        if (o == nullptr)
            return made;
        real_close(made);
        errno = EMFILE;
        return -1;
    }
    point(made, o);
    return made;
}

void forget_range(unsigned first, unsigned last)
{
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(MAX_FDS); ++fd)
        if (g_table[fd].load(std::memory_order_relaxed) != nullptr)
            point(static_cast<int>(fd), nullptr);
}

}  // namespace

bool attach(int fd, Kind kind, const FileOps *ops, void *context, int access_mode)
{
    if (!in_range(fd))
        return false;
    Object *o = new Object;
    o->file = {kind, ops, context, access_mode};
    point(fd, o);
    return true;
}

const File *lookup(int fd)
{
    Object *o = at(fd);
    return o != nullptr ? &o->file : nullptr;
}

void forget_all(Kind kind)
{
    for (auto &slot : g_table) {
        Object *o = slot.load(std::memory_order_acquire);
        if (o != nullptr && o->file.kind == kind && slot.compare_exchange_strong(o, nullptr) &&
            o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            retire(o);
    }
}

std::size_t descriptors_of(Kind kind, int *out, std::size_t room)
{
    std::size_t n = 0;
    for (int fd = 0; fd < MAX_FDS; ++fd) {
        Object *o = at(fd);
        if (o != nullptr && o->file.kind == kind) {
            if (n < room)
                out[n] = fd;
            ++n;
        }
    }
    return n;
}

ssize_t real_read(int fd, void *buffer, std::size_t count)
{
    static const read_fn fn = real<read_fn>("read");
    return fn(fd, buffer, count);
}

ssize_t real_write(int fd, const void *buffer, std::size_t count)
{
    static const write_fn fn = real<write_fn>("write");
    return fn(fd, buffer, count);
}

int real_close(int fd)
{
    static const close_fn fn = real<close_fn>("close");
    return fn(fd);
}

}  // namespace larkspur_sim::fds

// ---- interposed C library entry points -----------------------------------

using namespace larkspur_sim::fds;

extern "C" {

void __chk_fail(void) __attribute__((noreturn));

#define INTERPOSED __attribute__((visibility("default")))

INTERPOSED int dup(int fd)
{
    static const dup_fn fn = real<dup_fn>("dup");
    return follow(fd, fn(fd));
}

// dup2 and dup3 onto a number beyond the table would leave a copy the
// simulator cannot follow: refused before anything changes.
INTERPOSED int dup2(int fd, int target)
{
    static const dup2_fn fn = real<dup2_fn>("dup2");
    if (fd != target && !in_range(target) && at(fd) != nullptr) {
        errno = EMFILE;
        return -1;
    }
    const int r = fn(fd, target);
    if (r >= 0 && fd != target && in_range(target))
        point(target, at(fd));
    return r;
}

INTERPOSED int dup3(int fd, int target, int flags)
{
    static const dup3_fn fn = real<dup3_fn>("dup3");
    if (fd != target && !in_range(target) && at(fd) != nullptr) {
        errno = EMFILE;
        return -1;
    }
    const int r = fn(fd, target, flags);
    if (r >= 0 && in_range(target))
        point(target, at(fd));
    return r;
}

namespace {

// fcntl's third argument is an int or a pointer, as the command says; it is
// passed on in a pointer-sized slot, as the C library itself reads it.
int fcntl_through(fcntl_fn fn, int fd, int cmd, void *argument)
{
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
        return follow(fd, fn(fd, cmd, static_cast<int>(reinterpret_cast<intptr_t>(argument))));
    return fn(fd, cmd, argument);
}

}  // namespace

INTERPOSED int fcntl(int fd, int cmd, ...)
{
    static const fcntl_fn fn = real<fcntl_fn>("fcntl");
    va_list ap;
    va_start(ap, cmd);
    void *argument = va_arg(ap, void *);
    va_end(ap);
    return fcntl_through(fn, fd, cmd, argument);
}

INTERPOSED int fcntl64(int fd, int cmd, ...)
{
    static const fcntl_fn fn = real<fcntl_fn>("fcntl64");
    va_list ap;
    va_start(ap, cmd);
    void *argument = va_arg(ap, void *);
    va_end(ap);
    return fcntl_through(fn, fd, cmd, argument);
}

// The number is forgotten before it is really closed: once the C library
// closes it, another thread may get it back from an open at once.
INTERPOSED int close(int fd)
{
    if (at(fd) != nullptr)
        point(fd, nullptr);
    return real_close(fd);
}

INTERPOSED int close_range(unsigned first, unsigned last, int flags)
{
    static const close_range_fn fn = real<close_range_fn>("close_range");
    if (!(flags & CLOSE_RANGE_CLOEXEC) && first <= last)
        forget_range(first, last);
    return fn(first, last, flags);
}

INTERPOSED void closefrom(int lowest)
{
    static const closefrom_fn fn = real<closefrom_fn>("closefrom");
    if (lowest >= 0)
        forget_range(static_cast<unsigned>(lowest), UINT_MAX);
    fn(lowest);
}

INTERPOSED ssize_t read(int fd, void *buffer, size_t count)
{
    if (Object *o = at(fd); o != nullptr && o->file.ops != nullptr && o->file.ops->read != nullptr)
        return o->file.ops->read(o->file.context, fd, buffer, count);
    return real_read(fd, buffer, count);
}

// Fortified read (-D_FORTIFY_SOURCE with a buffer of known size).
INTERPOSED ssize_t __read_chk(int fd, void *buffer, size_t count, size_t buffer_size)
{
    if (Object *o = at(fd); o != nullptr && o->file.ops != nullptr && o->file.ops->read != nullptr) {
        if (count > buffer_size)
            __chk_fail();
        return o->file.ops->read(o->file.context, fd, buffer, count);
    }
    static const read_chk_fn fn = real<read_chk_fn>("__read_chk");
    return fn(fd, buffer, count, buffer_size);
}

INTERPOSED ssize_t write(int fd, const void *buffer, size_t count)
{
    if (Object *o = at(fd); o != nullptr && o->file.ops != nullptr && o->file.ops->write != nullptr)
        return o->file.ops->write(o->file.context, fd, buffer, count);
    return real_write(fd, buffer, count);
}

}  // extern "C"
