// The stack protector's canary of this library on 32-bit ARM.
//
// Code built with -fstack-protector* (Debian's build flags) checks each
// protected frame against a canary. On x86-64 the canary sits in the thread
// control block; on 32-bit ARM it is the global __stack_chk_guard, which
// glibc keeps in its dynamic loader: a library that used that one would
// need ld-linux-armhf.so.3 besides libc. This library keeps its own copy,
// hidden (not exported, so the library's references bind to it), and sets
// it as the loader sets the loader's: from the first bytes of the kernel's
// AT_RANDOM, with the low byte zero (a string overrun stops there), before
// any other code of the library runs.
#if defined(__arm__) && (defined(__SSP__) || defined(__SSP_STRONG__) || defined(__SSP_ALL__) || defined(__SSP_EXPLICIT__))

#include <cstdint>
#include <cstring>
#include <sys/auxv.h>

extern "C" {
// Until the constructor runs: a fixed canary with a zero byte.
__attribute__((visibility("hidden"))) std::uintptr_t __stack_chk_guard = 0xff0a0000u;
}

namespace {

__attribute__((constructor(101), no_stack_protector)) void set_stack_guard()
{
    const unsigned long random = getauxval(AT_RANDOM);
    if (random == 0)
        return;
    std::uintptr_t guard;
    std::memcpy(&guard, reinterpret_cast<const void *>(random), sizeof guard);
    __stack_chk_guard = guard & ~static_cast<std::uintptr_t>(0xff);
}

}  // namespace

#endif
