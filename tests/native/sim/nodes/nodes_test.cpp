// Simulated device nodes: only registered paths are answered, each open is
// a real descriptor underneath, and copies of it are followed until the
// last one is closed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "larkspur.h"
#include "support.h"

namespace sim = larkspur_sim;

namespace {

std::string target_of(int fd)
{
    char link[64], target[256] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

int closes(const std::string &path)
{
    int n = 0;
    for (const sim::NodeCall &c : sim::node_calls(path))
        n += c.what == "close";
    return n;
}

std::uint8_t mode_of(int fd)
{
    std::uint8_t mode = 0xEE;
    EXPECT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), 0) << std::strerror(errno);
    return mode;
}

}  // namespace

TEST(SimNodes, OnlyRegisteredPathsAreAnswered)
{
    const std::string path = "/dev/spidev9.9";
    errno = 0;
    EXPECT_EQ(open(path.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    sim::add_spidev(path);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(target_of(fd).find("eventfd"), std::string::npos) << target_of(fd);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    const int at = openat(AT_FDCWD, path.c_str(), O_RDWR);
    EXPECT_GE(at, 0);
    close(at);
    // Other paths, and the same name relative to another directory, reach the kernel.
    const int null = open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    EXPECT_EQ(target_of(null), "/dev/null");
    std::uint8_t mode = 0;
    errno = 0;
    EXPECT_EQ(ioctl(null, SPI_IOC_RD_MODE, &mode), -1);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(write(null, "x", 1), 1);
    const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(openat(dev, "spidev9.9", O_RDWR), -1);
    close(dev);
    close(null);
    close(fd);

    // Once the node is removed the path is the kernel's again; an open made
    // before keeps answering.
    const int kept = open(path.c_str(), O_RDWR);
    sim::remove_node(path);
    EXPECT_EQ(open(path.c_str(), O_RDWR), -1);
    EXPECT_EQ(mode_of(kept), 0);
    close(kept);
}

TEST(SimNodes, CopiesOfADescriptorAreFollowedUntilTheLastClose)
{
    const std::string path = "/dev/spidev9.8";
    sim::add_spidev(path);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::uint8_t three = 3;
    ASSERT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &three), 0);
    const int a = dup(fd);
    const int b = fcntl(fd, F_DUPFD, 100);
    const int c = fcntl(fd, F_DUPFD_CLOEXEC, 200);
    ASSERT_EQ(dup2(fd, 300), 300);
    ASSERT_EQ(dup3(fd, 301, O_CLOEXEC), 301);
    EXPECT_GE(b, 100);
    EXPECT_GE(c, 200);
    close(fd);
    for (int copy : {a, b, c, 300, 301})
        EXPECT_EQ(mode_of(copy), 3) << copy;
    for (int copy : {a, b, c, 300})
        close(copy);
    EXPECT_EQ(closes(path), 0);
    // dup2 onto the last copy closes it: the node sees its close, and the
    // number now names /dev/null.
    const int null = open("/dev/null", O_RDWR);
    ASSERT_EQ(dup2(null, 301), 301);
    EXPECT_EQ(closes(path), 1);
    std::uint8_t mode = 0;
    EXPECT_EQ(ioctl(301, SPI_IOC_RD_MODE, &mode), -1);
    close(301);
    close(null);
    sim::remove_node(path);
}

TEST(SimNodes, FollowedDescriptorsWorkThroughTheLibraryInAFreshProcess)
{
    // A forked child inherits the nodes and its descriptors.
    const std::string path = "/dev/i2c-9";
    sim::add_i2c_bus(path);
    const int fd = i2cOpen(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(i2cSelectSlave(fd, 0x50), fd);
    test::in_fresh_process(sim::Mode::Memory, [&] {
        // Stops at the zero: a message of no bytes, which the controller refuses.
        EXPECT_EQ(test::stderr_of([&] { EXPECT_EQ(i2cWriteBuffer(fd, "\x00" "Z"), -1); }),
                  "error " + std::to_string(EOPNOTSUPP) + " writing byte via i2c: " + std::strerror(EOPNOTSUPP));
        EXPECT_EQ(i2cWriteBuffer(fd, "\x01Z"), 2);
        EXPECT_EQ(sim::i2c_eeprom(path)[1], 'Z');
    });
    EXPECT_EQ(sim::i2c_eeprom(path)[1], 0xFF);  // the child's bus was its own
    i2cClose(fd);
    sim::remove_node(path);
}

// larkspur-sim --spidev PATH --i2c PATH: a program started through it finds
// the nodes registered (the options travel in the environment).
TEST(SimNodes, PathsFromTheCommandLine)
{
    if (std::getenv("LARKSPUR_TEST_NODE_CHILD") != nullptr) {
        EXPECT_EQ(sim::node_paths(), (std::vector<std::string>{"/dev/i2c-1", "/dev/i2c-2", "/dev/spidev0.0"}));
        const int spi = spiOpen("/dev/spidev0.0", 0, 500000, 8, 0);
        EXPECT_GE(spi, 0);
        const int i2c = i2cOpen("/dev/i2c-2");
        EXPECT_EQ(i2cSelectSlave(i2c, 0x50), i2c);
        return;
    }
    char self[512] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // build/<abi>/tests/native/larkspur_native_tests -> build/<abi>/larkspur-sim;
    // the armhf wrapper starts its command through qemu-arm.
    std::string wrapper = self;
    for (int up = 0; up < 3; ++up)
        wrapper = wrapper.substr(0, wrapper.rfind('/'));
    wrapper += "/larkspur-sim";
#if !defined(__SANITIZE_ADDRESS__)
    ASSERT_EQ(access(wrapper.c_str(), X_OK), 0) << wrapper;
#endif
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LARKSPUR_TEST_NODE_CHILD", "1", 1);
        // The exit status tells; the child's own summary would be counted as ours.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers' runtime must come first, before any preload: what
        // the wrapper would set, set here.
        setenv("LARKSPUR_SIM_SPIDEV", "/dev/spidev0.0", 1);
        setenv("LARKSPUR_SIM_I2C", "/dev/i2c-1:/dev/i2c-2", 1);
        execl(self, self, "--gtest_filter=SimNodes.PathsFromTheCommandLine", static_cast<char *>(nullptr));
#endif
        execl("/bin/bash", "bash", wrapper.c_str(), "--spidev", "/dev/spidev0.0", "--i2c", "/dev/i2c-1", "--i2c",
              "/dev/i2c-2", self, "--gtest_filter=SimNodes.PathsFromTheCommandLine", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A program that talks to a node for hours: the node keeps its most recent
// calls only, so the simulator's memory stays flat.
TEST(SimNodes, ANodeKeepsItsRecentCallsOnly)
{
    const std::string path = "/dev/spidev9.8";
    sim::add_spidev(path);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint8_t mode = 0;
    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ(ioctl(fd, SPI_IOC_RD_MODE, &mode), 0) << i;
    close(fd);
    const std::vector<sim::NodeCall> calls = sim::node_calls(path);
    EXPECT_GE(calls.size(), 2048u);
    EXPECT_LE(calls.size(), 4096u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().what, "close");
    EXPECT_EQ(calls[calls.size() - 2].what, "SPI_IOC_RD_MODE");
    sim::remove_node(path);
}
