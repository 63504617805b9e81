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
// output and touches nothing (a getter returns 0). The check takes no lock
// (see the table below). An access racing a deleteMap of its own mapping on
// another thread remains the caller's error.
//
// deleteMap unmaps only what createMap mapped: a range that the live
// mappings do not cover without a gap (one mapping, adjacent ones, or a
// whole-page part of them) is refused with -1 and EINVAL, and nothing is
// unmapped; munmap itself would take the virtual machine's own memory with
// it.
#include <jni.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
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

// The table of live mappings that the accessors check, without a lock.
// Each slot is one 64-bit word, so a reader always sees a whole entry:
//   bits 63..29  first 4 KiB unit of the mapping (address >> 12)
//   bits 28..2   its length in 4 KiB units (0: free slot)
//   bit 1        readable, bit 0 writable
// Slots never move. createMap and deleteMap change them under a mutex:
// a new entry is written before g_used covers it, a split mapping's right
// part is written before its slot shrinks to the left part, so a reader
// never misses a mapping that stays live while it looks.
constexpr unsigned kUnitShift = 12;
constexpr unsigned kFirstShift = 29;
constexpr std::uint64_t kUnitsMax = (std::uint64_t{1} << 27) - 1;
constexpr std::uint64_t kReadable = 2;
constexpr std::uint64_t kWritable = 1;
// 2^35 units of 4 KiB: the whole user address space of x86-64 (2^47).
constexpr std::uint64_t kFirstMax = (std::uint64_t{1} << 35) - 1;

// 1024 is far beyond what a program maps from Java; createMap refuses a
// mapping it has no slot for.
constexpr unsigned kMaxMappings = 1024;
std::atomic<std::uint64_t> g_slots[kMaxMappings];
// Slots in use lie below g_used.
std::atomic<unsigned> g_used{0};

// Whether [address, address + width) lies in one live mapping that has
// `need` (kReadable or kWritable). Inlined into each accessor: a load of
// g_used and one load and a few compares per slot.
__attribute__((always_inline)) inline bool in_mapping(std::uintptr_t address, std::uintptr_t width,
                                                      std::uint64_t need)
{
    const std::uintptr_t first = address >> kUnitShift;
    const std::uintptr_t last = (address + (width - 1)) >> kUnitShift;
    const unsigned used = g_used.load(std::memory_order_acquire);
    for (unsigned i = 0; i < used; ++i) {
        const std::uint64_t word = g_slots[i].load(std::memory_order_acquire);
        if ((word & need) == 0)
            continue;
        const std::uintptr_t begin = static_cast<std::uintptr_t>(word >> kFirstShift);
        const std::uintptr_t units = static_cast<std::uintptr_t>((word >> 2) & kUnitsMax);
        if (first - begin < units)
            return last - begin < units;
    }
    return false;
}

// The writers' own copy of the table, under g_table_lock.
struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;  // exclusive, page-rounded as the kernel maps; 0: free
    int prot;
};
Range g_ranges[kMaxMappings];
pthread_mutex_t g_table_lock = PTHREAD_MUTEX_INITIALIZER;

std::uintptr_t page_end(std::uintptr_t begin, std::uintptr_t length)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t rounded = (length + page - 1) & ~(page - 1);
    const std::uintptr_t end = begin + rounded;
    return end < begin ? UINTPTR_MAX & ~(page - 1) : end;
}

std::uint64_t slot_word(const Range &r)
{
    const std::uint64_t first = r.begin >> kUnitShift;
    std::uint64_t units = (r.end - r.begin) >> kUnitShift;
    if (units > kUnitsMax)
        units = kUnitsMax;  // beyond 512 GiB into a mapping: refused, never a crash
    const std::uint64_t access = ((r.prot & PROT_READ) ? kReadable : 0) | ((r.prot & PROT_WRITE) ? kWritable : 0);
    return (first << kFirstShift) | (units << 2) | access;
}

bool representable(std::uintptr_t begin)
{
    return (static_cast<std::uint64_t>(begin) >> kUnitShift) <= kFirstMax;
}

void set_slot(unsigned i, const Range &r)
{
    g_ranges[i] = r;
    g_slots[i].store(slot_word(r), std::memory_order_release);
}

void free_slot(unsigned i)
{
    g_ranges[i] = Range{};
    g_slots[i].store(0, std::memory_order_release);
    unsigned used = g_used.load(std::memory_order_relaxed);
    while (used > 0 && g_ranges[used - 1].end == 0)
        --used;
    g_used.store(used, std::memory_order_release);
}

bool add_slot(const Range &r)
{
    for (unsigned i = 0; i < kMaxMappings; ++i) {
        if (g_ranges[i].end != 0)
            continue;
        set_slot(i, r);
        if (i >= g_used.load(std::memory_order_relaxed))
            g_used.store(i + 1, std::memory_order_release);
        return true;
    }
    return false;
}

// The kernel no longer maps [begin, end) as the table says: drop what the
// table holds there, keeping the parts of mappings on either side (munmap of
// the middle of a mapping leaves two).
void forget_range(std::uintptr_t begin, std::uintptr_t end)
{
    const unsigned used = g_used.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < used; ++i) {
        const Range r = g_ranges[i];
        if (r.end == 0 || r.end <= begin || r.begin >= end)
            continue;
        const bool left = r.begin < begin;
        const bool right = r.end > end;
        if (right && left)
            add_slot({end, r.end, r.prot});  // no room: that part is refused from now on, never crashes
        if (left)
            set_slot(i, {r.begin, begin, r.prot});
        else if (right)
            set_slot(i, {end, r.end, r.prot});
        else
            free_slot(i);
    }
}

// Whether the live mappings cover [begin, end) without a gap.
bool covered(std::uintptr_t begin, std::uintptr_t end)
{
    const unsigned used = g_used.load(std::memory_order_relaxed);
    std::uintptr_t at = begin;
    while (at < end) {
        std::uintptr_t next = at;
        for (unsigned i = 0; i < used; ++i)
            if (g_ranges[i].end != 0 && g_ranges[i].begin <= at && at < g_ranges[i].end) {
                next = g_ranges[i].end;
                break;
            }
        if (next == at)
            return false;
        at = next;
    }
    return true;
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

// The accessors' refusal.
__attribute__((noinline, cold)) void refused(const char *native, std::uintptr_t address, unsigned width, bool write)
{
    std::printf("%s: no %s mapping made by createMap holds %u bytes at 0x%" PRIxPTR "\n", native,
                write ? "writable" : "readable", width, address);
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

// One load or store of T at address, once the address is found inside a
// live mapping that allows it. The refusal is a call in tail position, so
// the common case saves no register.
template <typename T>
__attribute__((always_inline)) inline T checked_load(const char *native, std::uintptr_t address)
{
    if (__builtin_expect(in_mapping(address, sizeof(T), kReadable), 1))
        return load<T>(address);
    refused(native, address, sizeof(T), false);
    return T{0};
}

template <typename T>
__attribute__((always_inline)) inline void checked_store(const char *native, std::uintptr_t address, T value)
{
    if (__builtin_expect(in_mapping(address, sizeof(T), kWritable), 1))
        store<T>(address, value);
    else
        refused(native, address, sizeof(T), true);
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
        // A fixed mapping may have replaced (parts of) earlier ones.
        forget_range(begin, end);
        const bool kept = representable(begin) && add_slot({begin, end, prot});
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
    // munmap takes every page the range touches: [begin, end). Refused: no
    // length, or pages that would run past the end of the address space.
    const std::uintptr_t end = page_end(begin, size);
    if (size == 0 || size > UINTPTR_MAX - begin || end < begin + size) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&g_table_lock);
    int result = -1;
    int error = EINVAL;
    if (covered(begin, end)) {
        result = munmap(reinterpret_cast<void *>(begin), size);
        if (result == 0)
            forget_range(begin, end);
        else
            error = errno;
    }
    pthread_mutex_unlock(&g_table_lock);
    if (result != 0)
        errno = error;
    return result;
}

NATIVE(void, setByteValueAt)(JNIEnv *, jclass, jlong address, jbyte value)
{
    checked_store<std::int8_t>("setByteValueAt", native_word(address), value);
}

NATIVE(void, setShortValueAt)(JNIEnv *, jclass, jlong address, jshort value)
{
    checked_store<std::int16_t>("setShortValueAt", native_word(address), value);
}

NATIVE(void, setIntValueAt)(JNIEnv *, jclass, jlong address, jint value)
{
    checked_store<std::int32_t>("setIntValueAt", native_word(address), value);
}

NATIVE(void, setLongValueAt)(JNIEnv *, jclass, jlong address, jlong value)
{
    checked_store<std::uint32_t>("setLongValueAt", native_word(address), static_cast<std::uint32_t>(value));
}

NATIVE(jbyte, getByteValueAt)(JNIEnv *, jclass, jlong address)
{
    return checked_load<std::int8_t>("getByteValueAt", native_word(address));
}

NATIVE(jshort, getShortValueAt)(JNIEnv *, jclass, jlong address)
{
    return checked_load<std::int16_t>("getShortValueAt", native_word(address));
}

NATIVE(jint, getIntValueAt)(JNIEnv *, jclass, jlong address)
{
    return checked_load<std::int32_t>("getIntValueAt", native_word(address));
}

NATIVE(jlong, getLongValueAt)(JNIEnv *, jclass, jlong address)
{
    return checked_load<std::int32_t>("getLongValueAt", native_word(address));
}
