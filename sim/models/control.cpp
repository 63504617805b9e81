// The control module: pad configuration and device control registers,
// plain storage.
#include "model.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t CONTROL = 0x44E10000;

const Block kBlocks[] = {{"CONTROL", CONTROL, 0x2000}};

void start(Start) {}

bool access(unsigned, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &)
{
    volatile std::uint32_t *r = reg32(CONTROL + offset);
    if (write)
        *r = *value;
    else
        *value = *r;
    return true;
}

}  // namespace

extern const Model control_model = {kBlocks, 1, nullptr, 0, true, start, access, nullptr, nullptr};

}  // namespace larkspur_sim::detail
