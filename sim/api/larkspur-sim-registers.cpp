// larkspur-sim-registers > docs/registers.md: the reference of every
// register name the simulated board knows.
#include <cstdio>

#include "larkspur_sim_internal.h"

int main()
{
    const std::string text = larkspur_sim::register_reference();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
