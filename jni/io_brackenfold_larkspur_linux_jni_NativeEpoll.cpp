// NativeEpoll: one Java thread waits for events that the kernel signals
// through files (a GPIO value file, a FIFO, a tty); another ends a wait with
// stopWait. After each event the file is read from its start and Java gets
// the descriptor, the event mask and the bytes read as a NativePollResult.
//
// Each stopWait writes the byte 't' into an empty pipe whose read end is in
// the set: the next event of the set (or the one a thread is blocked in) is
// that pipe, and reading the byte makes it quiet again, so each stopWait
// ends exactly one wait. A pipe holds at most one byte: stopWait writes only
// into an empty one. The library records the pipes it made, per set:
//   - a spare: empty, in the set, for the next stopWait to write into;
//   - sent: holding the byte of one stopWait;
//   - delivered: its byte went to Java while the set already had a spare;
//     released at the start of the next wait, or at shutdown.
// A wait that delivers a wake-up keeps its pipe, empty again, as the set's
// spare, so a steady cycle of stopWait and waitForInterrupt makes no pipe at
// all: stopWait writes one byte and checks the spare, the wait reads it.
//
// The write end of a pipe never leaves the library, so stopWait's byte only
// ever goes into a pipe of its own. After the write (so that the check
// overlaps the waiter's wake-up) stopWait checks with EPOLL_CTL_MOD that the
// set is still a live epoll set holding the spare: a set closed with
// close(), its number now another file, answers -1, its spare released. The
// read end of a delivered pipe reached Java, which may have closed that
// number (the write then finds no reader and fails: the spare is released
// and a new pipe takes the byte) and opened a file under it. So nothing the
// library made is closed or taken out of a set unless its number still is
// that pipe: device and inode, recorded when the pipe was made.
//
// A lock covers the record; the system calls on a recorded pipe (the write
// of stopWait and its checks, the read of a delivered wake-up) run outside
// it, under a use count of the pipe's record: a pipe released while in use
// (by shutdown on another thread, say) is closed by its last user, so no
// thread writes into or reads from a number that another thread has closed
// and the process may have reused, and a waiter woken by a stopWait does not
// wait for that stopWait's lock.
#include <jni.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/stat.h>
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
    Spare,      // in the set, empty, for the next stopWait
    Sent,       // in the set, holding the byte of one stopWait
    Delivered,  // its byte went to Java; released by the next wait or shutdown
};

struct WakePipe {
    int epfd;
    int read_end;
    int write_end;
    dev_t dev;  // both ends are one pipe inode
    ino_t ino;
    Stage stage;     // under g_pipes_lock
    unsigned state;  // atomic: 2 per user, + kReleased once out of the record
};

constexpr unsigned kUser = 2;
constexpr unsigned kReleased = 1;

// The record of every set's pipes, each allocated on its own so that a user
// keeps its pipe while the record changes. Under g_pipes_lock.
pthread_mutex_t g_pipes_lock = PTHREAD_MUTEX_INITIALIZER;
WakePipe **g_pipes;
std::size_t g_pipe_count;
std::size_t g_pipe_capacity;

class PipesLocked {
public:
    PipesLocked() { pthread_mutex_lock(&g_pipes_lock); }
    ~PipesLocked() { pthread_mutex_unlock(&g_pipes_lock); }
    PipesLocked(const PipesLocked &) = delete;
    PipesLocked &operator=(const PipesLocked &) = delete;
};

// (locked) Index of the first pipe of set epfd at `stage`, of its pipe with
// read end read_end, or of `pipe`; g_pipe_count when there is none.
std::size_t find_stage(int epfd, Stage stage)
{
    std::size_t i = 0;
    while (i < g_pipe_count && !(g_pipes[i]->epfd == epfd && g_pipes[i]->stage == stage))
        ++i;
    return i;
}

std::size_t find_read_end(int epfd, int read_end)
{
    std::size_t i = 0;
    while (i < g_pipe_count && !(g_pipes[i]->epfd == epfd && g_pipes[i]->read_end == read_end))
        ++i;
    return i;
}

std::size_t find_pipe(const WakePipe *pipe)
{
    std::size_t i = 0;
    while (i < g_pipe_count && g_pipes[i] != pipe)
        ++i;
    return i;
}

// (locked)
bool remember(WakePipe *pipe)
{
    if (g_pipe_count == g_pipe_capacity) {
        const std::size_t capacity = g_pipe_capacity == 0 ? 8 : 2 * g_pipe_capacity;
        void *grown = std::realloc(g_pipes, capacity * sizeof(WakePipe *));
        if (grown == nullptr)
            return false;
        g_pipes = static_cast<WakePipe **>(grown);
        g_pipe_capacity = capacity;
    }
    g_pipes[g_pipe_count++] = pipe;
    return true;
}

// Whether descriptor fd still is the pipe of `pipe`.
bool still_ours(int fd, const WakePipe &pipe)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == pipe.dev && st.st_ino == pipe.ino;
}

// Out of the set before closing: a descriptor closed while still registered
// can linger in the set when its file is open elsewhere (a forked child). An
// end whose number is no longer the pipe's (the program closed it and the
// number went to another file) is left alone.
void close_pipe(WakePipe *pipe)
{
    if (still_ours(pipe->read_end, *pipe)) {
        epoll_ctl(pipe->epfd, EPOLL_CTL_DEL, pipe->read_end, nullptr);
        close(pipe->read_end);
    }
    if (still_ours(pipe->write_end, *pipe))
        close(pipe->write_end);
    std::free(pipe);
}

// (locked) The pipe at index i, with one more user.
WakePipe *use_at(std::size_t i)
{
    __atomic_fetch_add(&g_pipes[i]->state, kUser, __ATOMIC_ACQ_REL);
    return g_pipes[i];
}

// Ends a use; the last user of a released pipe closes it.
void unuse(WakePipe *pipe)
{
    if (__atomic_fetch_sub(&pipe->state, kUser, __ATOMIC_ACQ_REL) == kUser + kReleased)
        close_pipe(pipe);
}

// (locked) Takes the pipe at index i out of the record; it is closed now, or
// by its last user.
void release_at(std::size_t i)
{
    WakePipe *pipe = g_pipes[i];
    g_pipes[i] = g_pipes[--g_pipe_count];
    if (__atomic_fetch_or(&pipe->state, kReleased, __ATOMIC_ACQ_REL) == 0)
        close_pipe(pipe);
}

// Releases a pipe this thread uses, unless another thread already has.
void discard(WakePipe *pipe)
{
    {
        PipesLocked locked;
        const std::size_t i = find_pipe(pipe);
        if (i < g_pipe_count)
            release_at(i);
    }
    unuse(pipe);
}

// (locked) Every pipe recorded for set epfd: delivered, never delivered, spare.
void release_all(int epfd)
{
    std::size_t i = 0;
    while (i < g_pipe_count) {
        if (g_pipes[i]->epfd == epfd)
            release_at(i);
        else
            ++i;
    }
}

// (locked) A new wake-up pipe in set epfd at `stage`, both ends non-blocking
// (a read of a wake-up that another waiter took returns at once) and
// close-on-exec, recorded; its index, or g_pipe_count with nothing left
// behind. Made under the lock, so a shutdown on another thread comes before
// (and the set refuses it) or after (and releases it).
std::size_t make_pipe(int epfd, Stage stage)
{
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return g_pipe_count;
    struct stat st;
    auto *pipe = static_cast<WakePipe *>(std::malloc(sizeof(WakePipe)));
    bool ok = pipe != nullptr && fstat(ends[0], &st) == 0;
    if (ok) {
        *pipe = WakePipe{epfd, ends[0], ends[1], st.st_dev, st.st_ino, stage, 0};
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = ends[0];
        ok = epoll_ctl(epfd, EPOLL_CTL_ADD, ends[0], &event) == 0;
        if (ok && !remember(pipe)) {
            epoll_ctl(epfd, EPOLL_CTL_DEL, ends[0], nullptr);
            ok = false;
        }
    }
    if (!ok) {
        std::free(pipe);
        close(ends[0]);
        close(ends[1]);
        return g_pipe_count;
    }
    return g_pipe_count - 1;
}

// Whether the byte just written into a spare reaches set epfd: epfd is a
// live epoll set that holds the spare's read end (EPOLL_CTL_MOD with the
// record it was added with fails on anything else). That the read end is
// still open, the write has shown (a pipe without a reader refuses it).
bool spare_in_set(int epfd, const WakePipe &spare)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = spare.read_end;
    return epoll_ctl(epfd, EPOLL_CTL_MOD, spare.read_end, &event) == 0;
}

// Before a wait blocks: release the wake-ups already delivered, and have a
// spare ready, so that a stopWait on another thread only writes its byte. A
// set with a wake-up still pending needs none: this wait returns with it and
// keeps its pipe as the spare.
void prepare_wait(int epfd)
{
    PipesLocked locked;
    std::size_t i;
    while ((i = find_stage(epfd, Stage::Delivered)) < g_pipe_count)
        release_at(i);
    if (find_stage(epfd, Stage::Spare) == g_pipe_count && find_stage(epfd, Stage::Sent) == g_pipe_count)
        make_pipe(epfd, Stage::Spare);
}

// After a wait returned fd: when fd is one of the set's wake-up pipes, reads
// it into bytes (a pipe cannot seek: one plain read), *got being what read
// returned, and keeps a pipe whose byte this was, empty again, as the set's
// spare (or, with a spare already there, as delivered). False when fd is
// not a wake-up pipe of the set.
bool read_wake_up(int epfd, int fd, unsigned char *bytes, std::size_t size, ssize_t *got)
{
    WakePipe *pipe;
    {
        PipesLocked locked;
        const std::size_t i = find_read_end(epfd, fd);
        if (i == g_pipe_count)
            return false;
        pipe = use_at(i);
    }
    *got = read(fd, bytes, size);
    {
        PipesLocked locked;
        if (pipe->stage == Stage::Sent && find_pipe(pipe) < g_pipe_count)
            pipe->stage = find_stage(epfd, Stage::Spare) == g_pipe_count ? Stage::Spare : Stage::Delivered;
    }
    unuse(pipe);
    return true;
}

// ---- results ---------------------------------------------------------------

// The result class and its constructor, looked up on the first wait that
// finds them and kept (the class as a global reference) for every later
// one. A lookup that fails is not kept: the next wait tries again.
pthread_mutex_t g_class_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<jclass> g_result_class{nullptr};
jmethodID g_constructor;  // written before g_result_class is published

bool result_class_of(JNIEnv *env, jclass *cls, jmethodID *constructor)
{
    jclass known = g_result_class.load(std::memory_order_acquire);
    if (known == nullptr) {
        pthread_mutex_lock(&g_class_lock);
        known = g_result_class.load(std::memory_order_relaxed);
        if (known == nullptr) {
            jclass local = env->FindClass(kResultClass);
            jmethodID method = nullptr;
            if (local != nullptr)
                method = env->GetMethodID(local, "<init>", kResultConstructor);
            if (method != nullptr) {
                known = static_cast<jclass>(env->NewGlobalRef(local));
                if (known != nullptr) {
                    g_constructor = method;
                    g_result_class.store(known, std::memory_order_release);
                }
            }
            if (env->ExceptionCheck())
                env->ExceptionClear();
            if (local != nullptr)
                env->DeleteLocalRef(local);
        }
        pthread_mutex_unlock(&g_class_lock);
        if (known == nullptr)
            return false;
    }
    *cls = known;
    *constructor = g_constructor;
    return true;
}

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
    // closed without shutdown: a new set starts with none.
    PipesLocked locked;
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
    jclass result_class;
    jmethodID constructor;
    if (!result_class_of(env, &result_class, &constructor))
        return nullptr;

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
        ssize_t got;
        if (!read_wake_up(epfd, fd, bytes, sizeof bytes, &got)) {
            // A file of the program's: read from its start (a FIFO, which
            // cannot seek, is read all the same).
            lseek(fd, 0, SEEK_SET);
            got = read(fd, bytes, sizeof bytes);
        }
        const jsize count = got > 0 ? static_cast<jsize>(got) : 0;
        if (results != nullptr) {
            jobject result = poll_result(env, result_class, constructor, fd, static_cast<int>(event.events),
                                         bytes, count);
            if (result != nullptr)
                env->SetObjectArrayElement(results, 0, result);
        }
    }
    return results;
}

NATIVE(jint, stopWait)(JNIEnv *, jclass, jint epfd)
{
    // Into the set's spare, checked after the write, so that the checks
    // overlap the waiter's wake-up: the byte only ever goes into a pipe of
    // the library's. A spare that fails (its number closed by the program,
    // or no longer in a live set) is released with its byte, and the next
    // spare, or a new pipe, takes the wake-up; a new pipe is checked by its
    // registration, which only a live epoll set accepts.
    for (;;) {
        WakePipe *pipe;
        bool fresh = false;
        {
            PipesLocked locked;
            std::size_t i = find_stage(epfd, Stage::Spare);
            if (i == g_pipe_count) {
                i = make_pipe(epfd, Stage::Sent);
                if (i == g_pipe_count)
                    return -1;
                fresh = true;
            }
            g_pipes[i]->stage = Stage::Sent;
            pipe = use_at(i);
        }
        const bool written = write(pipe->write_end, &kWakeByte, 1) == 1;
        if (written && (fresh || spare_in_set(epfd, *pipe))) {
            unuse(pipe);
            return 1;
        }
        discard(pipe);
        if (fresh)
            return -1;
    }
}

NATIVE(jint, shutdown)(JNIEnv *, jclass, jint epfd)
{
    // The set's pipes go with it; a stopWait after this finds none and a
    // closed set, and fails.
    PipesLocked locked;
    release_all(epfd);
    return close(epfd);
}
