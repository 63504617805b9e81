// The kernel checks each page of a user buffer against the process's own
// mappings; process_vm_readv and process_vm_writev on the own process make
// the same check (a read-only page refuses a write with EFAULT). qemu-arm
// does not implement them: there a pipe carries the bytes, since read and
// write through a pipe check the guest's buffer the same way.
#include "user_memory.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace larkspur_sim::detail {

namespace {

// Through raw system calls: the interposed read and write are the
// simulator's own, and the pipe never enters its descriptor table.
long raw_read(int fd, void *buffer, std::size_t count)
{
    return syscall(SYS_read, fd, buffer, count);
}

long raw_write(int fd, const void *buffer, std::size_t count)
{
    return syscall(SYS_write, fd, buffer, count);
}

int raw_close(int fd)
{
    return static_cast<int>(syscall(SYS_close, fd));
}

// The pipe holds one chunk at a time, well under its capacity.
constexpr std::size_t CHUNK = 4096;

int copy_through_pipe(void *to, const void *from, std::size_t count)
{
    int p[2];
    if (syscall(SYS_pipe2, p, O_CLOEXEC) != 0)
        return errno;
    int result = 0;
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    for (std::size_t done = 0; done < count && result == 0;) {
        const std::size_t n = count - done < CHUNK ? count - done : CHUNK;
        if (raw_write(p[1], in + done, n) != static_cast<long>(n)) {
            result = EFAULT;
            break;
        }
        if (raw_read(p[0], out + done, n) != static_cast<long>(n))
            result = EFAULT;
        done += n;
    }
    raw_close(p[0]);
    raw_close(p[1]);
    return result;
}

enum class Way { FromUser, ToUser };

// Set once process_vm_readv/writev answered ENOSYS or EPERM: they never
// will work in this process, so every later copy goes through the pipe.
std::atomic<bool> g_no_process_vm{false};

int copy(Way way, void *to, const void *from, std::size_t count)
{
    if (count == 0)
        return 0;
    if (g_no_process_vm.load(std::memory_order_relaxed))
        return copy_through_pipe(to, from, count);
    const struct iovec local = {way == Way::FromUser ? to : const_cast<void *>(from), count};
    const struct iovec remote = {way == Way::FromUser ? const_cast<void *>(from) : to, count};
    const ssize_t n = way == Way::FromUser ? process_vm_readv(getpid(), &local, 1, &remote, 1, 0)
                                           : process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(count))
        return 0;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        g_no_process_vm.store(true, std::memory_order_relaxed);
        return copy_through_pipe(to, from, count);
    }
    return EFAULT;
}

}  // namespace

int copy_from_user(void *to, const void *from_user, std::size_t count)
{
    const int saved = errno;
    const int result = copy(Way::FromUser, to, from_user, count);
    errno = saved;
    return result;
}

int copy_to_user(void *to_user, const void *from, std::size_t count)
{
    const int saved = errno;
    const int result = copy(Way::ToUser, to_user, from, count);
    errno = saved;
    return result;
}

}  // namespace larkspur_sim::detail
