// Copies between the program's memory and a simulated node, as the kernel's
// copy_from_user and copy_to_user make them: an address the program cannot
// read (or write) fails with EFAULT instead of faulting in the simulator.
#ifndef LARKSPUR_SIM_USER_MEMORY_H
#define LARKSPUR_SIM_USER_MEMORY_H

#include <cstddef>

namespace larkspur_sim::detail {

// Each returns 0, or EFAULT when part of the program's range is not
// readable (from_user) or writable (to_user); then `to` may hold part of it.
int copy_from_user(void *to, const void *from_user, std::size_t count);
int copy_to_user(void *to_user, const void *from, std::size_t count);

}  // namespace larkspur_sim::detail

#endif
