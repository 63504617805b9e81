// tcsetattr as the library calls it: every record handed to the C library
// is kept, in order, before the kernel sees it. A pseudo-terminal rewrites
// some control flags (character size, parity) on the way in, so the record
// is the only place where those choices can be checked.
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <termios.h>
#include <vector>

#include "larkspur_sim_internal.h"

namespace larkspur_sim {

namespace {

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<TermiosCall> g_calls;
int g_refusal = 0;

using tcsetattr_fn = int (*)(int, int, const struct termios *);

}  // namespace

std::vector<TermiosCall> tcsetattr_calls()
{
    pthread_mutex_lock(&g_mutex);
    std::vector<TermiosCall> out = g_calls;
    pthread_mutex_unlock(&g_mutex);
    return out;
}

void clear_tcsetattr_calls()
{
    pthread_mutex_lock(&g_mutex);
    g_calls.clear();
    pthread_mutex_unlock(&g_mutex);
}

void refuse_tcsetattr(int error)
{
    pthread_mutex_lock(&g_mutex);
    g_refusal = error;
    pthread_mutex_unlock(&g_mutex);
}

}  // namespace larkspur_sim

extern "C" __attribute__((visibility("default"))) int tcsetattr(int fd, int actions, const struct termios *record)
{
    using namespace larkspur_sim;
    pthread_mutex_lock(&g_mutex);
    if (record != nullptr)
        g_calls.push_back({fd, actions, *record});
    const int refusal = g_refusal;
    pthread_mutex_unlock(&g_mutex);
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    static const tcsetattr_fn real = reinterpret_cast<tcsetattr_fn>(dlsym(RTLD_NEXT, "tcsetattr"));
    return real(fd, actions, record);
}
