// NativeMmap: mappings made from Java through a descriptor, and single loads
// and stores in them. Each accessor makes one access of its width (the
// "Long" ones move 32 bits), so a device register mapped through /dev/mem is
// read or written exactly once per call, with the width Java chose.
//
// Addresses travel in Java longs. A 32-bit build uses their low 32 bits and
// returns 32-bit addresses sign-extended (a mapping at 2^31 or above comes
// back as a negative long, MAP_FAILED as -1); a 64-bit build keeps whole
// pointers.
//
// A wrong address from Java would crash the virtual machine, so every access
// is first checked against the mappings that createMap made and deleteMap
// has not removed, and against their protection: readable for the getters,
// writable for the setters. A refused access prints one line on standard
// output and touches nothing (a getter returns 0). The check takes no lock:
// createMap and deleteMap change the table under a mutex and a version
// counter, the accessors read it and retry if it changed meanwhile.
#include <jni.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeMmap_##name

namespace {

// A Java long as an address or length: the low 32 bits on a 32-bit build,
// all 64 on a 64-bit one.
inline std::uintptr_t native_word(jlong value)
{
    return static_cast<std::uintptr_t>(value);
}

// An address back to Java, sign-extended from the pointer's width.
inline jlong java_address(const void *p)
{
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(p));
}

struct Mapping {
    std::atomic<std::uintptr_t> begin;
    std::atomic<std::uintptr_t> end;  // exclusive, page-rounded as the kernel maps
    std::atomic<int> prot;
};

// Live mappings of createMap, dense in [0, g_count). 1024 is far beyond what
// a program maps from Java; createMap refuses a mapping it cannot follow.
constexpr unsigned kMaxMappings = 1024;
Mapping g_mappings[kMaxMappings];
std::atomic<unsigned> g_count{0};
// Odd while the table is being changed; readers retry when it moved.
std::atomic<unsigned> g_version{0};
pthread_mutex_t g_table_lock = PTHREAD_MUTEX_INITIALIZER;

std::uintptr_t page_end(std::uintptr_t begin, std::uintptr_t length)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t rounded = (length + page - 1) & ~(page - 1);
    const std::uintptr_t end = begin + rounded;
    return end < begin ? UINTPTR_MAX : end;
}

// True when [address, address + width) lies in one live mapping whose
// protection has a bit of `need`.
bool in_mapping(std::uintptr_t address, std::uintptr_t width, int need)
{
    for (;;) {
        const unsigned version = g_version.load(std::memory_order_acquire);
        if (version & 1u) {
            sched_yield();
            continue;
        }
        bool found = false;
        const unsigned count = g_count.load(std::memory_order_relaxed);
        for (unsigned i = 0; i < count && i < kMaxMappings; ++i) {
            const std::uintptr_t begin = g_mappings[i].begin.load(std::memory_order_relaxed);
            const std::uintptr_t end = g_mappings[i].end.load(std::memory_order_relaxed);
            if (address >= begin && address < end && end - address >= width) {
                found = (g_mappings[i].prot.load(std::memory_order_relaxed) & need) != 0;
                break;
            }
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_version.load(std::memory_order_relaxed) == version)
            return found;
    }
}

// Table changes: under g_table_lock, between begin_change and end_change.
void begin_change()
{
    g_version.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void end_change()
{
    g_version.fetch_add(1, std::memory_order_release);
}

void set_slot(unsigned i, std::uintptr_t begin, std::uintptr_t end, int prot)
{
    g_mappings[i].begin.store(begin, std::memory_order_relaxed);
    g_mappings[i].end.store(end, std::memory_order_relaxed);
    g_mappings[i].prot.store(prot, std::memory_order_relaxed);
}

bool add_slot(std::uintptr_t begin, std::uintptr_t end, int prot)
{
    const unsigned count = g_count.load(std::memory_order_relaxed);
    if (count == kMaxMappings)
        return false;
    set_slot(count, begin, end, prot);
    g_count.store(count + 1, std::memory_order_relaxed);
    return true;
}

// The kernel no longer maps [begin, end) as the table says: drop what the
// table holds there, keeping the parts of mappings on either side (munmap of
// the middle of a mapping leaves two).
void forget_range(std::uintptr_t begin, std::uintptr_t end)
{
    unsigned i = 0;
    while (i < g_count.load(std::memory_order_relaxed)) {
        const std::uintptr_t b = g_mappings[i].begin.load(std::memory_order_relaxed);
        const std::uintptr_t e = g_mappings[i].end.load(std::memory_order_relaxed);
        const int prot = g_mappings[i].prot.load(std::memory_order_relaxed);
        if (e <= begin || b >= end) {
            ++i;
            continue;
        }
        const bool left = b < begin;
        const bool right = e > end;
        if (left) {
            set_slot(i, b, begin, prot);
            if (right)
                add_slot(end, e, prot);  // no room: that part is refused from now on, never crashes
            ++i;
        } else if (right) {
            set_slot(i, end, e, prot);
            ++i;
        } else {
            const unsigned last = g_count.load(std::memory_order_relaxed) - 1;
            set_slot(i, g_mappings[last].begin.load(std::memory_order_relaxed),
                     g_mappings[last].end.load(std::memory_order_relaxed),
                     g_mappings[last].prot.load(std::memory_order_relaxed));
            g_count.store(last, std::memory_order_relaxed);
        }
    }
}

void *map(std::uintptr_t address, std::uintptr_t length, int prot, int flags, int fd, jlong offset)
{
    void *hint = reinterpret_cast<void *>(address);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // The offset's low 32 bits, unsigned: physical addresses from 2 GiB up
    // (the AM335x's DDR starts at 0x80000000) stay mappable through /dev/mem.
    return mmap64(hint, length, prot, flags, fd, static_cast<off64_t>(static_cast<std::uint32_t>(offset)));
#else
    return mmap(hint, length, prot, flags, fd, static_cast<off_t>(offset));
#endif
}

void refused(const char *native, std::uintptr_t address, unsigned width, bool write)
{
    std::printf("%s: no %s mapping made by createMap holds %u bytes at 0x%" PRIxPTR "\n", native,
                write ? "writable" : "readable", width, address);
}

template <typename T>
bool readable(const char *native, std::uintptr_t address)
{
    if (in_mapping(address, sizeof(T), PROT_READ))
        return true;
    refused(native, address, sizeof(T), false);
    return false;
}

template <typename T>
bool writable(const char *native, std::uintptr_t address)
{
    if (in_mapping(address, sizeof(T), PROT_WRITE))
        return true;
    refused(native, address, sizeof(T), true);
    return false;
}

template <typename T>
T load(std::uintptr_t address)
{
    return *reinterpret_cast<const volatile T *>(address);
}

template <typename T>
void store(std::uintptr_t address, T value)
{
    *reinterpret_cast<volatile T *>(address) = value;
}

}  // namespace

NATIVE(jlong, createMap)(JNIEnv *, jclass, jlong address, jlong length, jint prot, jint flags, jint fd, jlong offset)
{
    const std::uintptr_t size = native_word(length);
    pthread_mutex_lock(&g_table_lock);
    void *p = map(native_word(address), size, prot, flags, fd, offset);
    if (p != MAP_FAILED) {
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t end = page_end(begin, size);
        begin_change();
        // A fixed mapping may have replaced (parts of) earlier ones.
        forget_range(begin, end);
        const bool kept = add_slot(begin, end, prot);
        end_change();
        if (!kept) {
            munmap(p, size);
            errno = ENOMEM;
            p = MAP_FAILED;
        }
    }
    pthread_mutex_unlock(&g_table_lock);
    return java_address(p);
}

NATIVE(jint, deleteMap)(JNIEnv *, jclass, jlong address, jlong length)
{
    const std::uintptr_t begin = native_word(address);
    const std::uintptr_t size = native_word(length);
    pthread_mutex_lock(&g_table_lock);
    const int result = munmap(reinterpret_cast<void *>(begin), size);
    if (result == 0) {
        begin_change();
        forget_range(begin, page_end(begin, size));
        end_change();
    }
    pthread_mutex_unlock(&g_table_lock);
    return result;
}

NATIVE(void, setByteValueAt)(JNIEnv *, jclass, jlong address, jbyte value)
{
    const std::uintptr_t a = native_word(address);
    if (writable<std::int8_t>("setByteValueAt", a))
        store<std::int8_t>(a, value);
}

NATIVE(void, setShortValueAt)(JNIEnv *, jclass, jlong address, jshort value)
{
    const std::uintptr_t a = native_word(address);
    if (writable<std::int16_t>("setShortValueAt", a))
        store<std::int16_t>(a, value);
}

NATIVE(void, setIntValueAt)(JNIEnv *, jclass, jlong address, jint value)
{
    const std::uintptr_t a = native_word(address);
    if (writable<std::int32_t>("setIntValueAt", a))
        store<std::int32_t>(a, value);
}

NATIVE(void, setLongValueAt)(JNIEnv *, jclass, jlong address, jlong value)
{
    const std::uintptr_t a = native_word(address);
    if (writable<std::uint32_t>("setLongValueAt", a))
        store<std::uint32_t>(a, static_cast<std::uint32_t>(value));
}

NATIVE(jbyte, getByteValueAt)(JNIEnv *, jclass, jlong address)
{
    const std::uintptr_t a = native_word(address);
    return readable<std::int8_t>("getByteValueAt", a) ? load<std::int8_t>(a) : 0;
}

NATIVE(jshort, getShortValueAt)(JNIEnv *, jclass, jlong address)
{
    const std::uintptr_t a = native_word(address);
    return readable<std::int16_t>("getShortValueAt", a) ? load<std::int16_t>(a) : 0;
}

NATIVE(jint, getIntValueAt)(JNIEnv *, jclass, jlong address)
{
    const std::uintptr_t a = native_word(address);
    return readable<std::int32_t>("getIntValueAt", a) ? load<std::int32_t>(a) : 0;
}

NATIVE(jlong, getLongValueAt)(JNIEnv *, jclass, jlong address)
{
    const std::uintptr_t a = native_word(address);
    return readable<std::int32_t>("getLongValueAt", a) ? static_cast<jlong>(load<std::int32_t>(a)) : 0;
}
