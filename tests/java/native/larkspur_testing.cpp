// io.brackenfold.larkspur.testing.Posix: what the JUnit suites need from the
// system and Java does not give them (descriptor numbers, memory files,
// FIFOs, a signal to one thread), and a `sleep` that a test can shorten so
// that code pausing for minutes is tested in milliseconds.
#include <jni.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_testing_Posix_##name

namespace {

// ---- sleep -----------------------------------------------------------------

constexpr int kMaxSleeps = 4096;
std::atomic<bool> g_short_sleeps{false};
std::atomic<int> g_sleep_count{0};
unsigned g_sleeps[kMaxSleeps];
long g_short_sleep_ns = 1000000;

using sleep_fn = unsigned (*)(unsigned);

sleep_fn real_sleep()
{
    static sleep_fn fn = reinterpret_cast<sleep_fn>(dlsym(RTLD_NEXT, "sleep"));
    return fn;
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

}  // namespace

// Every process that preloads this library sleeps through here; while a test
// has asked for short sleeps, each call is recorded and lasts a millisecond.
extern "C" __attribute__((visibility("default"))) unsigned sleep(unsigned seconds)
{
    if (!g_short_sleeps.load()) {
        sleep_fn fn = real_sleep();
        return fn != nullptr ? fn(seconds) : 0;
    }
    const int n = g_sleep_count.fetch_add(1);
    if (n < kMaxSleeps)
        g_sleeps[n] = seconds;
    timespec pause{0, g_short_sleep_ns};
    nanosleep(&pause, nullptr);
    return 0;
}

NATIVE(void, shortSleeps)(JNIEnv *, jclass, jboolean on, jint milliseconds)
{
    g_short_sleeps.store(false);
    g_sleep_count.store(0);
    g_short_sleep_ns = static_cast<long>(milliseconds) * 1000000L;
    g_short_sleeps.store(on == JNI_TRUE);
}

NATIVE(jintArray, sleeps)(JNIEnv *env, jclass)
{
    int n = g_sleep_count.load();
    if (n > kMaxSleeps)
        n = kMaxSleeps;
    jintArray out = env->NewIntArray(n);
    if (out == nullptr)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        const jint v = static_cast<jint>(g_sleeps[i]);
        env->SetIntArrayRegion(out, i, 1, &v);
    }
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
