// NativeMmap's deleteMap called as the virtual machine calls it (no JNI
// function is used, so no JVM is needed): a range that is not made of
// mappings from createMap is refused with EINVAL and leaves every page
// mapped, here a region of the test's own around the mapping, standing in
// for the JVM's memory.
#include <jni.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
JNIEXPORT jlong JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeMmap_createMap(JNIEnv *, jclass, jlong, jlong,
                                                                                    jint, jint, jint, jlong);
JNIEXPORT jint JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeMmap_deleteMap(JNIEnv *, jclass, jlong, jlong);
}

namespace {

constexpr std::size_t P = 4096;
// Our own memory beyond the mapping: the 256 MiB that a deleteMap of
// (mapping, 1 << 28) would reach, and a few pages around it.
constexpr std::size_t kRegion = (std::size_t{1} << 28) + 4 * P;

jlong create_map(std::uintptr_t address, std::size_t length, int prot, int flags, int fd)
{
    return Java_io_brackenfold_larkspur_linux_jni_NativeMmap_createMap(nullptr, nullptr, static_cast<jlong>(address),
                                                                       static_cast<jlong>(length), prot, flags, fd, 0);
}

jint delete_map(std::uintptr_t address, std::uintptr_t length)
{
    return Java_io_brackenfold_larkspur_linux_jni_NativeMmap_deleteMap(nullptr, nullptr, static_cast<jlong>(address),
                                                                       static_cast<jlong>(length));
}

// Whether the kernel can read `length` bytes at p: a write into a pipe
// fails with EFAULT where a load would fault.
bool readable(std::uintptr_t p, std::size_t length)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return false;
    const ssize_t n = write(pipe_fds[1], reinterpret_cast<const void *>(p), length);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return n == static_cast<ssize_t>(length);
}

// The test's region Z with a page of a memory file mapped by createMap at
// pages 1 and 2 (the file's pages 0 and 1); Z's own pages carry a pattern.
class DeleteMap : public testing::Test {
protected:
    void SetUp() override
    {
        void *z = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(z, MAP_FAILED) << std::strerror(errno);
        z_ = reinterpret_cast<std::uintptr_t>(z);
        for (std::size_t page : own_pages())
            std::memset(reinterpret_cast<void *>(z_ + page), 0x5A, P);
        file_ = memfd_create("larkspur-deletemap", MFD_CLOEXEC);
        ASSERT_GE(file_, 0);
        ASSERT_EQ(ftruncate(file_, 2 * P), 0);
        const jlong m = create_map(z_ + P, 2 * P, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file_);
        ASSERT_EQ(static_cast<std::uintptr_t>(m), z_ + P);
        std::memset(reinterpret_cast<void *>(z_ + P), 0xC3, 2 * P);
    }
    void TearDown() override
    {
        if (z_ != 0) {
            // The pages createMap still holds, through the library so that
            // its record forgets them (refused where already gone).
            delete_map(z_ + P, P);
            delete_map(z_ + 2 * P, P);
            munmap(reinterpret_cast<void *>(z_), kRegion);
        }
        if (file_ >= 0)
            close(file_);
    }

    static std::vector<std::size_t> own_pages() { return {0, 3 * P, 4 * P, kRegion / 2, kRegion - P}; }

    // Every page of Z and of the mapping still mapped with what it held.
    void expect_all_mapped(const std::string &what) const
    {
        for (std::size_t page : own_pages()) {
            ASSERT_TRUE(readable(z_ + page, P)) << what << ": page at +" << page << " unmapped";
            EXPECT_EQ(*reinterpret_cast<const volatile unsigned char *>(z_ + page + P - 1), 0x5A) << what;
        }
        for (std::size_t page : {P, 2 * P}) {
            ASSERT_TRUE(readable(z_ + page, P)) << what << ": mapped page at +" << page << " unmapped";
            EXPECT_EQ(*reinterpret_cast<const volatile unsigned char *>(z_ + page), 0xC3) << what;
        }
    }

    std::uintptr_t z_ = 0;
    int file_ = -1;
};

}  // namespace

TEST_F(DeleteMap, RangesNotMadeOfCreateMapsMappingsAreRefusedAndUnmapNothing)
{
    const struct {
        const char *what;
        std::uintptr_t offset;
        std::uintptr_t length;
    } kCases[] = {
        {"past its end, into the memory after it", P, 1u << 28},
        {"one page past its end", P, 3 * P},
        {"its last page and the next", 2 * P, 2 * P},
        {"starting on the page before it", 0, 2 * P},
        {"a page createMap never mapped", 3 * P, P},
        {"far beyond it", kRegion / 2, P},
        {"a length that wraps the address space", P, UINTPTR_MAX - P},
        {"length 0", P, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(delete_map(z_ + c.offset, c.length), -1);
        EXPECT_EQ(errno, EINVAL);
        expect_all_mapped(c.what);
    }
}

TEST_F(DeleteMap, WholeMappingsAndWholePagesOfThemAreUnmappedAndTheRecordFollows)
{
    // The second page alone (a length below a page stands for that page).
    EXPECT_EQ(delete_map(z_ + 2 * P, 100), 0);
    EXPECT_FALSE(readable(z_ + 2 * P, 1));
    EXPECT_TRUE(readable(z_ + P, P));
    // The record lost that page: a range over it is refused now.
    errno = 0;
    EXPECT_EQ(delete_map(z_ + P, 2 * P), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(readable(z_ + P, P));
    // What is left of the mapping, then nothing.
    EXPECT_EQ(delete_map(z_ + P, P), 0);
    EXPECT_FALSE(readable(z_ + P, 1));
    errno = 0;
    EXPECT_EQ(delete_map(z_ + P, P), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(readable(z_, P));
    EXPECT_TRUE(readable(z_ + 3 * P, P));

    // Two adjacent mappings go in one call.
    ASSERT_EQ(static_cast<std::uintptr_t>(create_map(z_ + P, P, PROT_READ, MAP_SHARED | MAP_FIXED, file_)), z_ + P);
    ASSERT_EQ(static_cast<std::uintptr_t>(create_map(z_ + 2 * P, P, PROT_READ, MAP_SHARED | MAP_FIXED, file_)),
              z_ + 2 * P);
    EXPECT_EQ(delete_map(z_ + P, 2 * P), 0);
    EXPECT_FALSE(readable(z_ + P, 1));
    EXPECT_FALSE(readable(z_ + 2 * P, 1));
    EXPECT_TRUE(readable(z_, P));
    EXPECT_TRUE(readable(z_ + 3 * P, P));
}

TEST_F(DeleteMap, AnUnalignedStartIsRefusedByTheKernel)
{
    errno = 0;
    EXPECT_EQ(delete_map(z_ + P + 8, P), -1);
    EXPECT_EQ(errno, EINVAL);
    expect_all_mapped("unaligned start");
    EXPECT_EQ(delete_map(z_ + P, 2 * P), 0);
}
