// io.brackenfold.larkspur.testing.Posix: what the JUnit suites need from the
// system and Java does not give them (descriptor numbers, memory files,
// FIFOs, a signal to one thread), a `sleep` that a test can hold and
// release, so that code pausing for minutes is tested in milliseconds, and a
// `write` that can hold the next one-byte 't' into a pipe (a wake-up), so
// that a test decides what another thread does while it is in flight.
#include <jni.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_testing_Posix_##name

namespace {

// ---- sleep -----------------------------------------------------------------

// While a test holds sleeps, each sleep(3) is recorded and waits until the
// test releases it, so the test decides when each pause ends.
constexpr int kMaxSleeps = 4096;
pthread_mutex_t g_sleep_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_sleep_changed = PTHREAD_COND_INITIALIZER;
bool g_holding;
int g_started;
int g_released;
unsigned g_sleeps[kMaxSleeps];

using sleep_fn = unsigned (*)(unsigned);

sleep_fn real_sleep()
{
    static sleep_fn fn = reinterpret_cast<sleep_fn>(dlsym(RTLD_NEXT, "sleep"));
    return fn;
}

timespec deadline_in(int milliseconds)
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// ---- path ------------------------------------------------------------------

struct Path {
    char bytes[4096];
    bool ok;
};

Path path_of(JNIEnv *env, jstring s)
{
    Path p{};
    if (s == nullptr)
        return p;
    const jsize bytes = env->GetStringUTFLength(s);
    if (bytes >= static_cast<jsize>(sizeof p.bytes))
        return p;
    env->GetStringUTFRegion(s, 0, env->GetStringLength(s), p.bytes);
    p.bytes[bytes] = '\0';
    p.ok = true;
    return p;
}

void ignore_signal(int) {}

// ---- write -----------------------------------------------------------------

// Hold states: off, armed (the next wake-up write is held), holding.
enum : int { kWriteFree, kWriteArmed, kWriteHeld };
pthread_mutex_t g_write_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_write_changed = PTHREAD_COND_INITIALIZER;
int g_write_hold;  // read without the lock first: every write of the process passes here
int g_held_fd = -1;

using write_fn = ssize_t (*)(int, const void *, size_t);

write_fn real_write()
{
    static write_fn fn = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    return fn;
}

bool is_pipe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

// Every process that preloads this library writes through here.
extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t count)
{
    if (__atomic_load_n(&g_write_hold, __ATOMIC_ACQUIRE) == kWriteArmed && count == 1 &&
        *static_cast<const char *>(buf) == 't' && is_pipe(fd)) {
        pthread_mutex_lock(&g_write_lock);
        if (g_write_hold == kWriteArmed) {
            __atomic_store_n(&g_write_hold, kWriteHeld, __ATOMIC_RELEASE);
            g_held_fd = fd;
            pthread_cond_broadcast(&g_write_changed);
            while (g_write_hold == kWriteHeld)
                pthread_cond_wait(&g_write_changed, &g_write_lock);
        }
        pthread_mutex_unlock(&g_write_lock);
    }
    write_fn fn = real_write();
    if (fn == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return fn(fd, buf, count);
}

NATIVE(void, holdWakeUpWrite)(JNIEnv *, jclass, jboolean on)
{
    pthread_mutex_lock(&g_write_lock);
    __atomic_store_n(&g_write_hold, on == JNI_TRUE ? kWriteArmed : kWriteFree, __ATOMIC_RELEASE);
    g_held_fd = -1;
    pthread_cond_broadcast(&g_write_changed);
    pthread_mutex_unlock(&g_write_lock);
}

NATIVE(jint, awaitHeldWrite)(JNIEnv *, jclass, jint timeout_ms)
{
    const timespec deadline = deadline_in(timeout_ms);
    pthread_mutex_lock(&g_write_lock);
    int rc = 0;
    while (g_write_hold != kWriteHeld && rc == 0)
        rc = pthread_cond_timedwait(&g_write_changed, &g_write_lock, &deadline);
    const int fd = g_write_hold == kWriteHeld ? g_held_fd : -1;
    pthread_mutex_unlock(&g_write_lock);
    return fd;
}

// Every process that preloads this library sleeps through here.
extern "C" __attribute__((visibility("default"))) unsigned sleep(unsigned seconds)
{
    pthread_mutex_lock(&g_sleep_lock);
    if (!g_holding) {
        pthread_mutex_unlock(&g_sleep_lock);
        sleep_fn fn = real_sleep();
        return fn != nullptr ? fn(seconds) : 0;
    }
    const int mine = g_started++;
    if (mine < kMaxSleeps)
        g_sleeps[mine] = seconds;
    pthread_cond_broadcast(&g_sleep_changed);
    while (g_holding && g_released <= mine)
        pthread_cond_wait(&g_sleep_changed, &g_sleep_lock);
    pthread_mutex_unlock(&g_sleep_lock);
    return 0;
}

NATIVE(void, holdSleeps)(JNIEnv *, jclass, jboolean on)
{
    pthread_mutex_lock(&g_sleep_lock);
    g_holding = on == JNI_TRUE;
    g_started = 0;
    g_released = 0;
    pthread_cond_broadcast(&g_sleep_changed);
    pthread_mutex_unlock(&g_sleep_lock);
}

NATIVE(jboolean, awaitSleeps)(JNIEnv *, jclass, jint count, jint timeout_ms)
{
    const timespec deadline = deadline_in(timeout_ms);
    pthread_mutex_lock(&g_sleep_lock);
    int rc = 0;
    while (g_started < count && rc == 0)
        rc = pthread_cond_timedwait(&g_sleep_changed, &g_sleep_lock, &deadline);
    const bool reached = g_started >= count;
    pthread_mutex_unlock(&g_sleep_lock);
    return reached ? JNI_TRUE : JNI_FALSE;
}

NATIVE(void, releaseSleep)(JNIEnv *, jclass)
{
    pthread_mutex_lock(&g_sleep_lock);
    ++g_released;
    pthread_cond_broadcast(&g_sleep_changed);
    pthread_mutex_unlock(&g_sleep_lock);
}

NATIVE(jintArray, sleeps)(JNIEnv *env, jclass)
{
    pthread_mutex_lock(&g_sleep_lock);
    const int n = g_started < kMaxSleeps ? g_started : kMaxSleeps;
    jint copy[kMaxSleeps];
    for (int i = 0; i < n; ++i)
        copy[i] = static_cast<jint>(g_sleeps[i]);
    pthread_mutex_unlock(&g_sleep_lock);
    jintArray out = env->NewIntArray(n);
    if (out != nullptr)
        env->SetIntArrayRegion(out, 0, n, copy);
    return out;
}

NATIVE(jint, mkfifo)(JNIEnv *env, jclass, jstring path)
{
    const Path p = path_of(env, path);
    return p.ok ? ::mkfifo(p.bytes, 0600) : -1;
}

// A memory file of `size` bytes (sparse: sizes beyond 2 GiB cost nothing).
NATIVE(jint, memfd)(JNIEnv *, jclass, jlong size)
{
    const int fd = static_cast<int>(memfd_create("larkspur-test", MFD_CLOEXEC));
    if (fd < 0)
        return -1;
    if (ftruncate64(fd, static_cast<off64_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

NATIVE(jbyteArray, pread)(JNIEnv *env, jclass, jint fd, jlong offset, jint length)
{
    if (length < 0 || length > (1 << 20))
        return nullptr;
    std::vector<jbyte> buf(static_cast<size_t>(length));
    const ssize_t n = pread64(fd, buf.data(), buf.size(), static_cast<off64_t>(offset));
    if (n < 0)
        return nullptr;
    jbyteArray out = env->NewByteArray(static_cast<jsize>(n));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(n), buf.data());
    return out;
}

NATIVE(jint, pwrite)(JNIEnv *env, jclass, jint fd, jlong offset, jbyteArray bytes)
{
    const jsize n = env->GetArrayLength(bytes);
    jbyte *data = env->GetByteArrayElements(bytes, nullptr);
    if (data == nullptr)
        return -1;
    const ssize_t done = pwrite64(fd, data, static_cast<size_t>(n), static_cast<off64_t>(offset));
    env->ReleaseByteArrayElements(bytes, data, JNI_ABORT);
    return static_cast<jint>(done);
}

// The calling thread, for signalThread.
NATIVE(jlong, currentThread)(JNIEnv *, jclass)
{
    return static_cast<jlong>(pthread_self());
}

// A handler that does nothing, installed without SA_RESTART: the signal only
// interrupts what the thread is blocked in.
NATIVE(jint, catchSignal)(JNIEnv *, jclass, jint signal)
{
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(signal, &action, nullptr);
}

NATIVE(jint, signalThread)(JNIEnv *, jclass, jlong thread, jint signal)
{
    return pthread_kill(static_cast<pthread_t>(thread), signal);
}

// Lowers (or restores) the soft limit on descriptor numbers; the previous
// soft limit, or -1.
NATIVE(jlong, limitDescriptors)(JNIEnv *, jclass, jlong limit)
{
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return -1;
    const jlong before = static_cast<jlong>(r.rlim_cur);
    r.rlim_cur = static_cast<rlim_t>(limit);
    return setrlimit(RLIMIT_NOFILE, &r) == 0 ? before : -1;
}
