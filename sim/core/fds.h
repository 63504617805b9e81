// Simulated files behind descriptor numbers.
//
// A simulated file (the physical-memory device behind "/dev/mem", a
// simulated spidev or i2c-dev node) is backed by a real descriptor of the
// process (a dup of the physical-memory memfd, an eventfd, ...), so that the
// number is really taken and select/poll/close behave. This table tells the
// simulator's interposers which numbers are simulated and what stands behind
// them:
//
//   descriptor number --> File { kind, ops, context, access mode }
//
// One File per open (as the kernel's open file description): dup, dup2,
// dup3 and fcntl(F_DUPFD, F_DUPFD_CLOEXEC) of a simulated descriptor make
// the new number point at the same File, which counts the numbers that refer
// to it. close (and close_range, closefrom, a dup2/dup3 onto the number)
// drops one reference; when the last goes, ops->release(context) runs once.
// Descriptors that are not simulated cost one atomic load per interposed
// call and pass straight through to the C library.
//
// The interposers here are dup, dup2, dup3, fcntl/fcntl64, close,
// close_range, closefrom, read, __read_chk and write. A File's read and
// write callbacks answer those calls; its ioctl callback is for the ioctl
// interposer (ioctl, and __ioctl_time64 on armhf), which consults lookup()
// the same way. A null callback passes the call on to the backing
// descriptor.
//
// Writing a new kind of simulated file: open a backing descriptor, then
//
//     static const larkspur_sim::fds::FileOps kLoopbackOps = {read_fn, write_fn, ioctl_fn, release_fn};
//     if (!larkspur_sim::fds::attach(fd, Kind::SpiDev, &kLoopbackOps, device, O_RDWR)) ... // number too high
//
// and return fd from the open interposer. Callbacks run in the caller's
// thread without any simulator lock held; a context shared by several Files
// (one device opened twice) must lock itself. The File and its ops must
// outlive the last descriptor (release is the last call made with context).
//
// Limits: numbers from 0 to MAX_FDS - 1 can be simulated (a dup onto or to
// a higher number fails with EMFILE); descriptors closed behind the C
// library's back (the raw close system call) are not seen.
#ifndef LARKSPUR_SIM_FDS_H
#define LARKSPUR_SIM_FDS_H

#include <cstddef>
#include <sys/types.h>

namespace larkspur_sim::fds {

constexpr int MAX_FDS = 4096;

enum class Kind {
    PhysMem,  // "/dev/mem": the physical-memory file; mmap maps windows of it
    SpiDev,   // a simulated /dev/spidevB.C
    I2cDev,   // a simulated /dev/i2c-N
};

// Callbacks of one kind of simulated file. Results and errno as the system
// call they answer (-1 with errno set on failure). fd is the number the call
// was made on (for messages; any of a File's numbers may be used).
struct FileOps {
    ssize_t (*read)(void *context, int fd, void *buffer, std::size_t count);
    ssize_t (*write)(void *context, int fd, const void *buffer, std::size_t count);
    int (*ioctl)(void *context, int fd, unsigned long request, void *argument);
    void (*release)(void *context);  // the File's last descriptor was closed
};

struct File {
    Kind kind;
    const FileOps *ops;
    void *context;
    int access_mode;  // O_RDONLY, O_WRONLY or O_RDWR, as opened
};

// Makes descriptor fd (open, backing the new file) a simulated File. Any
// File the number still referred to loses that reference. False (nothing
// registered) when fd is outside 0 to MAX_FDS - 1.
bool attach(int fd, Kind kind, const FileOps *ops, void *context, int access_mode);

// The File behind fd, or null when fd is not simulated. The pointer stays
// valid for the life of the process.
const File *lookup(int fd);

// Forgets every descriptor of the given kind without closing it or running
// release (a fresh board: the old board's descriptors stop answering).
void forget_all(Kind kind);

// Descriptors now referring to a File of this kind, in ascending order.
// Writes at most `room` numbers; returns how many there are.
std::size_t descriptors_of(Kind kind, int *out, std::size_t room);

// The C library's own calls, for the simulator itself (never back through
// the interposers).
ssize_t real_read(int fd, void *buffer, std::size_t count);
ssize_t real_write(int fd, const void *buffer, std::size_t count);
int real_close(int fd);

}  // namespace larkspur_sim::fds

#endif
