// NativeEpoll: one Java thread waits for events that the kernel signals
// through files (a GPIO value file, a FIFO, a tty); another ends a wait with
// stopWait. After each event the file is read from its start and Java gets
// the descriptor, the event mask and the bytes read as a NativePollResult.
//
// Each stopWait writes the byte 't' into a pipe of its own whose read end is
// in the set: the next event of the set (or the one a thread is blocked in)
// is that pipe, and reading the byte makes it quiet again, so each stopWait
// ends exactly one wait. The library keeps the pipes it made and releases
// each one (out of the set first, then both ends closed) once its wake-up
// has been handed to Java: at the start of the next wait, so the closing
// costs the wake-up nothing, or at shutdown, with those never delivered. A
// long-running program keeps a flat descriptor count. To make the wake-up as
// quick as a plain pipe write, each wait leaves one empty pipe registered
// ahead (a spare) for the next stopWait to write into.
#include <jni.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "jni_support.h"

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeEpoll_##name

namespace {

constexpr char kResultClass[] = "io/brackenfold/larkspur/linux/jni/NativePollResult";
constexpr char kResultConstructor[] = "(II[B)V";
constexpr std::size_t kReadSize = 4096;
constexpr unsigned char kWakeByte = 0x74;  // 't', for "terminate"

// addFile waits for a file that does not open yet in pauses of 100 s, at
// most 36 of them (an hour), then gives up.
constexpr unsigned kOpenPauseSeconds = 100;
constexpr unsigned kOpenPauses = 36;

// ---- wake-up pipes ------------------------------------------------------

enum class Stage {
    Spare,      // in the set, empty: made by a wait ahead of the next stopWait
    Sent,       // in the set, holding the byte of one stopWait
    Delivered,  // its byte went to Java; released by the next wait or shutdown
    Any,
};

struct WakePipe {
    int epfd;
    int read_end;
    int write_end;
    Stage stage;
};

pthread_mutex_t g_pipes_lock = PTHREAD_MUTEX_INITIALIZER;
WakePipe *g_pipes;
std::size_t g_pipe_count;
std::size_t g_pipe_capacity;

bool matches(const WakePipe &p, int epfd, int read_end, Stage stage)
{
    return p.epfd == epfd && (read_end == -1 || p.read_end == read_end) && (stage == Stage::Any || p.stage == stage);
}

bool remember(const WakePipe &pipe)
{
    bool kept = true;
    pthread_mutex_lock(&g_pipes_lock);
    if (g_pipe_count == g_pipe_capacity) {
        const std::size_t capacity = g_pipe_capacity == 0 ? 8 : 2 * g_pipe_capacity;
        void *grown = std::realloc(g_pipes, capacity * sizeof(WakePipe));
        if (grown == nullptr) {
            kept = false;
        } else {
            g_pipes = static_cast<WakePipe *>(grown);
            g_pipe_capacity = capacity;
        }
    }
    if (kept)
        g_pipes[g_pipe_count++] = pipe;
    pthread_mutex_unlock(&g_pipes_lock);
    return kept;
}

// Finds a pipe of set epfd (with read end read_end, or any when -1) at
// `stage`. take removes it from the record into *out; advance moves it to
// stage `to`, copying it into *out.
bool find(int epfd, int read_end, Stage stage, bool remove, Stage to, WakePipe *out)
{
    bool found = false;
    pthread_mutex_lock(&g_pipes_lock);
    for (std::size_t i = 0; i < g_pipe_count; ++i) {
        if (matches(g_pipes[i], epfd, read_end, stage)) {
            found = true;
            if (remove) {
                *out = g_pipes[i];
                g_pipes[i] = g_pipes[--g_pipe_count];
            } else {
                g_pipes[i].stage = to;
                *out = g_pipes[i];
            }
            break;
        }
    }
    pthread_mutex_unlock(&g_pipes_lock);
    return found;
}

bool take(int epfd, int read_end, Stage stage, WakePipe *out)
{
    return find(epfd, read_end, stage, true, stage, out);
}

bool advance(int epfd, int read_end, Stage from, Stage to, WakePipe *out)
{
    return find(epfd, read_end, from, false, to, out);
}

// Out of the set before closing: a descriptor closed while still registered
// can linger in the set when its file is open elsewhere (a forked child).
void release(const WakePipe &pipe)
{
    epoll_ctl(pipe.epfd, EPOLL_CTL_DEL, pipe.read_end, nullptr);
    close(pipe.read_end);
    close(pipe.write_end);
}

void release_pipe(int epfd, int read_end)
{
    WakePipe pipe;
    if (take(epfd, read_end, Stage::Any, &pipe))
        release(pipe);
}

// Every pipe recorded for set epfd: delivered, never delivered, spare.
void release_all(int epfd)
{
    WakePipe pipe;
    while (take(epfd, -1, Stage::Any, &pipe))
        release(pipe);
}

// A new wake-up pipe in set epfd at `stage`, its write end non-blocking, or
// false with nothing left behind. A pipe that will hold a byte is recorded
// before the set holds it, so the waiter that takes its event finds it; an
// empty spare only once the set holds it, so no stopWait writes into a pipe
// that is not registered.
bool make_pipe(int epfd, Stage stage, WakePipe *out)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    const int flags = fcntl(ends[1], F_GETFL);
    fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    *out = WakePipe{epfd, ends[0], ends[1], stage};
    const bool early = stage != Stage::Spare;
    bool ok = !early || remember(*out);
    if (ok) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = ends[0];
        ok = epoll_ctl(epfd, EPOLL_CTL_ADD, ends[0], &event) == 0;
        if (!ok && early) {
            WakePipe gone;
            take(epfd, ends[0], Stage::Any, &gone);
        }
    }
    if (ok && !early && !remember(*out)) {
        epoll_ctl(epfd, EPOLL_CTL_DEL, ends[0], nullptr);
        ok = false;
    }
    if (!ok) {
        close(ends[0]);
        close(ends[1]);
    }
    return ok;
}

// Before a wait blocks: release the wake-ups already delivered, and have a
// spare ready, so that a stopWait on another thread only writes its byte.
void prepare_wait(int epfd)
{
    WakePipe pipe;
    while (take(epfd, -1, Stage::Delivered, &pipe))
        release(pipe);
    WakePipe spare;
    if (!advance(epfd, -1, Stage::Spare, Stage::Spare, &spare))
        make_pipe(epfd, Stage::Spare, &spare);
}

// ---- results ---------------------------------------------------------------

// NativePollResult(fd, events, the bytes read); null when the VM cannot make one.
jobject poll_result(JNIEnv *env, jclass result_class, jmethodID constructor, int fd, int events,
                    const unsigned char *bytes, jsize count)
{
    jbyteArray data = env->NewByteArray(count);
    if (data == nullptr)
        return nullptr;
    env->SetByteArrayRegion(data, 0, count, reinterpret_cast<const jbyte *>(bytes));
    return env->NewObject(result_class, constructor, static_cast<jint>(fd), static_cast<jint>(events), data);
}

}  // namespace

NATIVE(jint, epollCreate)(JNIEnv *, jclass)
{
    const int epfd = epoll_create(1);
    if (epfd < 0) {
        std::printf("epoll fd could not be created: %s", std::strerror(errno));
        return epfd;
    }
    // Pipes still recorded under this number belong to a set that was
    // closed without shutdown: a new set starts with none, so stopWait
    // never writes into a pipe this set does not hold.
    release_all(epfd);
    return epfd;
}

NATIVE(jint, addFile)(JNIEnv *env, jclass, jint epfd, jint operation, jstring path, jint events)
{
    char buf[jni_support::path_size];
    if (!jni_support::path_from_java(env, path, buf))
        return -1;
    int fd;
    for (unsigned pauses = 0;; ++pauses) {
        // 0 counts as a failure: that descriptor stays open, so the next
        // attempt gets another number.
        fd = open(buf, O_RDONLY);
        if (fd > 0)
            break;
        if (pauses == kOpenPauses) {
            std::printf("addFile: %s did not open in %u attempts, %u s apart: %s\n", buf, kOpenPauses + 1,
                        kOpenPauseSeconds, fd == 0 ? "opened as descriptor 0" : std::strerror(errno));
            return -1;
        }
        sleep(kOpenPauseSeconds);
    }
    epoll_event event{};
    event.events = static_cast<std::uint32_t>(events);
    event.data.fd = fd;
    if (epoll_ctl(epfd, operation, fd, &event) < 0)
        std::printf("epoll_ctl failed: %s", std::strerror(errno));
    return fd;
}

NATIVE(jint, removeFile)(JNIEnv *, jclass, jint epfd, jint fd)
{
    return epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
}

NATIVE(jobjectArray, waitForInterrupt)(JNIEnv *env, jclass, jint epfd)
{
    // Without the result class or its constructor there is nothing to hand
    // an event to: null, before the wait, so no event is consumed.
    jclass result_class = env->FindClass(kResultClass);
    if (result_class == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jmethodID constructor = env->GetMethodID(result_class, "<init>", kResultConstructor);
    if (constructor == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }

    prepare_wait(epfd);
    epoll_event event{};
    const int n = epoll_wait(epfd, &event, 1, -1);
    if (n < 0) {
        std::printf("epoll failed! %s\n", std::strerror(errno));
        return env->NewObjectArray(0, result_class, nullptr);
    }
    jobjectArray results = env->NewObjectArray(n, result_class, nullptr);
    if (n == 1) {
        const int fd = event.data.fd;
        unsigned char bytes[kReadSize];
        // A pipe or FIFO cannot seek; it is read all the same.
        lseek(fd, 0, SEEK_SET);
        const ssize_t got = read(fd, bytes, sizeof bytes);
        const jsize count = got > 0 ? static_cast<jsize>(got) : 0;
        if (results != nullptr) {
            jobject result = poll_result(env, result_class, constructor, fd, static_cast<int>(event.events),
                                         bytes, count);
            if (result != nullptr)
                env->SetObjectArrayElement(results, 0, result);
        }
        WakePipe delivered;
        advance(epfd, fd, Stage::Sent, Stage::Delivered, &delivered);
    }
    return results;
}

NATIVE(jint, stopWait)(JNIEnv *, jclass, jint epfd)
{
    // The spare a wait made ahead, or a pipe of its own; either way in the
    // set before its byte is written.
    WakePipe wake;
    if (!advance(epfd, -1, Stage::Spare, Stage::Sent, &wake) && !make_pipe(epfd, Stage::Sent, &wake))
        return -1;
    if (write(wake.write_end, &kWakeByte, 1) != 1) {
        release_pipe(epfd, wake.read_end);
        return -1;
    }
    return 1;
}

NATIVE(jint, shutdown)(JNIEnv *, jclass, jint epfd)
{
    // The set's pipes go with it.
    release_all(epfd);
    return close(epfd);
}
