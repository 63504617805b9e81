// The simulator's descriptor table: copies of a simulated descriptor answer
// as the original, closes are followed, reads and writes reach the file's
// callbacks (for /dev/mem: reported as strays).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/close_range.h>
#include <malloc.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fds.h"
#include "support.h"

using larkspur_sim::Mode;
namespace sim = larkspur_sim;
namespace fds = larkspur_sim::fds;

namespace {

constexpr std::uint32_t GPIO1 = 0x4804C000;

struct CopyCase {
    const char *name;
    std::function<int(int)> copy;  // a copy of the descriptor, at what number the call gives
    bool cloexec;
};

std::string copy_case_name(const testing::TestParamInfo<CopyCase> &info)
{
    return info.param.name;
}

class Copies : public testing::TestWithParam<CopyCase> {};

void *map_gpio1(int fd)
{
    return mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, GPIO1);
}

}  // namespace

TEST_P(Copies, AnswerAsDevMemUntilClosed)
{
    const CopyCase c = GetParam();
    test::in_fresh_process(Mode::Device, [c] {
        const int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int copy = c.copy(fd);
        ASSERT_GE(copy, 0) << std::strerror(errno);
        EXPECT_EQ(fcntl(copy, F_GETFD) & FD_CLOEXEC, c.cloexec ? FD_CLOEXEC : 0);
        close(fd);
        EXPECT_EQ(sim::dev_mem_descriptors(), std::vector<int>{copy});

        // The copy maps a window the simulator follows: traced, modelled.
        auto *window = static_cast<volatile std::uint32_t *>(map_gpio1(copy));
        ASSERT_NE(window, MAP_FAILED);
        EXPECT_EQ(sim::windows().size(), 1u);
        sim::clear_trace();
        window[0x194 / 4] = 0x1000;
        EXPECT_EQ(sim::format(sim::trace()), "W32 GPIO1_SETDATAOUT 0x00001000\n");
        munmap(const_cast<std::uint32_t *>(window), 0x1000);

        // Closed, the number is an ordinary descriptor again.
        close(copy);
        EXPECT_EQ(sim::dev_mem_descriptors(), std::vector<int>{});
        const int other = memfd_create("other", MFD_CLOEXEC);
        ASSERT_EQ(dup2(other, copy), copy);
        close(other);
        ASSERT_EQ(ftruncate(copy, 0x1000), 0);
        void *plain = mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_SHARED, copy, 0);
        EXPECT_NE(plain, MAP_FAILED);
        EXPECT_TRUE(sim::windows().empty());
        munmap(plain, 0x1000);
        close(copy);
    });
}

INSTANTIATE_TEST_SUITE_P(
    DevMem, Copies,
    testing::Values(CopyCase{"dup", [](int fd) { return dup(fd); }, false},
                    CopyCase{"dup2", [](int fd) { return dup2(fd, 40); }, false},
                    CopyCase{"dup3", [](int fd) { return dup3(fd, 41, O_CLOEXEC); }, true},
                    CopyCase{"F_DUPFD", [](int fd) { return fcntl(fd, F_DUPFD, 50); }, false},
                    CopyCase{"F_DUPFD_CLOEXEC", [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 60); }, true}),
    copy_case_name);

TEST(SimDescriptors, CopiesKeepTheAccessModeAndOverwritingOneDropsIt)
{
    test::in_fresh_process(Mode::Device, [] {
        const int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
        const int copy = dup(fd);
        errno = 0;
        EXPECT_EQ(map_gpio1(copy), MAP_FAILED);
        EXPECT_EQ(errno, EACCES) << "a shared writable window through a read-only copy";

        // dup2 of another file onto a /dev/mem number, and close_range, end it.
        const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(dup2(other, copy), copy);
        EXPECT_EQ(sim::dev_mem_descriptors(), std::vector<int>{fd});
        ASSERT_EQ(dup2(fd, 45), 45);
        EXPECT_EQ(sim::dev_mem_descriptors(), (std::vector<int>{fd, 45}));
        EXPECT_EQ(close_range(45, 45, 0), 0);
        EXPECT_EQ(sim::dev_mem_descriptors(), std::vector<int>{fd});

        // A copy beyond the numbers the table follows is refused untouched.
        errno = 0;
        EXPECT_EQ(dup2(fd, fds::MAX_FDS + 10), -1);
        EXPECT_EQ(errno, EMFILE);
        EXPECT_EQ(fcntl(fds::MAX_FDS + 10, F_GETFD), -1);
        close(other);
        close(copy);
        close(fd);
    });
}

TEST(SimDescriptors, ReadsAndWritesThroughDevMemAreStrays)
{
    test::in_fresh_process(Mode::Device, [] {
        const int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
        char byte = 'x';
        std::string err = test::stderr_of([&] {
            errno = 0;
            EXPECT_EQ(write(fd, &byte, 1), -1);
            EXPECT_EQ(errno, EIO);
            EXPECT_EQ(read(fd, &byte, 1), -1);
            EXPECT_EQ(errno, EIO);
        });
        const std::string w = "write of 1 bytes through /dev/mem descriptor " + std::to_string(fd);
        const std::string r = "read of 1 bytes through /dev/mem descriptor " + std::to_string(fd);
        EXPECT_EQ(err, "larkspur-sim: " + w + "\nlarkspur-sim: " + r + "\n");
        EXPECT_EQ(sim::stray_reports(), (std::vector<std::string>{w, r}));

        // The C library's own stdio does not come through the interposers;
        // what it wrote shows in the physical-memory file all the same.
        sim::fresh_board(Mode::Device);
        const int mem = open("/dev/mem", O_RDWR | O_CLOEXEC);
        FILE *f = fdopen(mem, "w");
        ASSERT_NE(f, nullptr);
        std::fputs("text\n", f);
        std::fclose(f);
        EXPECT_EQ(sim::stray_reports(),
                  (std::vector<std::string>{"file position of the /dev/mem descriptors at 0x5: read or written through",
                                            "data written outside the board's blocks at physical 0x00000000"}));
        close(fd);
    });
}

// Looking for strays leaves the descriptors' shared file position alone: a
// second look finds nothing new, and the position still tells a real read.
TEST(SimDescriptors, LookingForStraysMovesNoFilePosition)
{
    test::in_fresh_process(Mode::Device, [] {
        test::map_board();
        const int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sim::stray_reports(), std::vector<std::string>());
        EXPECT_EQ(sim::stray_reports(), std::vector<std::string>());
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        close(fd);
    });
}

// The contract a simulated device node builds on: its callbacks answer
// read and write on every copy, and release runs once, after the last close.
namespace {

struct FakeDevice {
    int reads = 0, writes = 0, releases = 0;
};

ssize_t fake_read(void *context, int, void *buffer, std::size_t count)
{
    static_cast<FakeDevice *>(context)->reads++;
    std::memset(buffer, 0xA5, count);
    return static_cast<ssize_t>(count);
}

ssize_t fake_write(void *context, int, const void *, std::size_t count)
{
    static_cast<FakeDevice *>(context)->writes++;
    return static_cast<ssize_t>(count);
}

void fake_release(void *context)
{
    static_cast<FakeDevice *>(context)->releases++;
}

const fds::FileOps kFakeOps = {fake_read, fake_write, nullptr, fake_release};

}  // namespace

TEST(SimDescriptors, AFileSharedByItsCopiesIsReleasedOnce)
{
    test::in_fresh_process(Mode::Memory, [] {
        FakeDevice device;
        const int fd = eventfd(0, EFD_CLOEXEC);
        ASSERT_TRUE(fds::attach(fd, fds::Kind::SpiDev, &kFakeOps, &device, O_RDWR));
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        ASSERT_EQ(fds::lookup(copy), fds::lookup(fd));
        EXPECT_EQ(fds::lookup(copy)->kind, fds::Kind::SpiDev);
        EXPECT_EQ(fds::lookup(copy)->context, &device);

        unsigned char buffer[3] = {};
        EXPECT_EQ(read(copy, buffer, sizeof buffer), 3);
        EXPECT_EQ(buffer[2], 0xA5);
        EXPECT_EQ(write(fd, buffer, 2), 2);
        EXPECT_EQ(device.reads, 1);
        EXPECT_EQ(device.writes, 1);
        EXPECT_TRUE(sim::dev_mem_descriptors().empty()) << "another kind is not /dev/mem";

        close(fd);
        EXPECT_EQ(device.releases, 0) << "released while a copy is open";
        EXPECT_EQ(fds::lookup(fd), nullptr);
        EXPECT_EQ(write(copy, buffer, 1), 1);
        close(copy);
        EXPECT_EQ(device.releases, 1);
        EXPECT_EQ(fds::lookup(copy), nullptr);
    });
}

#if !defined(__SANITIZE_ADDRESS__)
// A program that opens and closes a simulated node for hours keeps its
// memory flat: each open's record is freed some time after its last close.
TEST(SimDescriptors, OpensAndClosesOfANodeKeepTheHeapFlat)
{
    const std::string path = "/dev/spidev9.7";
    sim::add_spidev(path);
    auto cycle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int fd = open(path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0) << i;
            ASSERT_EQ(close(fd), 0) << i;
        }
    };
    cycle(5000);  // the retired records reach their steady number
    const std::size_t before = mallinfo2().uordblks;
    cycle(100000);
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 256 * 1024) << "heap in use grew from " << before << " to " << after << " bytes";
    sim::remove_node(path);
}
#endif
