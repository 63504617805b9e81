// Stand-in decoder for targets without one: every fault is reported.
#include <cstdio>

#include "decode.h"

namespace larkspur_sim {

DecodeResult emulate_access(ucontext_t *, std::uintptr_t, BusFn, void *)
{
    return DecodeResult::Unsupported;
}

void describe_instruction(const ucontext_t *, char *buf, unsigned size)
{
    std::snprintf(buf, size, "(no decoder for this architecture)");
}

}  // namespace larkspur_sim
