// Baselines of the Java memory-map and wake-up benchmark, in libbenchjni:
// - EmptyNative.getInt/setInt: static natives with the signatures of
//   NativeMmap.getIntValueAt and setIntValueAt that do nothing;
// - BareNative.load/store: the same signatures making only the access, with
//   no check of the address;
// - PipeWake.wakeUps: the plain C wake-up through a pipe and epoll, timed
//   the way MmapWakeBench times NativeEpoll.stopWait (from just before the
//   write on one thread to the return of the read on the other);
// - PipeWake.pingPong: the plain C ping-pong that the NativeEpoll ping-pong
//   is measured against: two threads, two persistent pipes, each in an epoll
//   set of its own; each thread writes a byte into the other's pipe, then
//   waits on its own set and reads the byte.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

std::int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Waker {
    int epfd;
    int read_end;
    int rounds;
    std::int64_t *woken;         // per round: time the waiter had the byte
    std::atomic<int> done{0};   // rounds the waiter has finished
};

void *wait_loop(void *arg)
{
    Waker *w = static_cast<Waker *>(arg);
    for (int i = 0; i < w->rounds; ++i) {
        epoll_event event;
        if (epoll_wait(w->epfd, &event, 1, -1) != 1)
            return nullptr;
        char byte;
        if (read(w->read_end, &byte, 1) != 1)
            return nullptr;
        w->woken[i] = now_ns();
        w->done.store(i + 1, std::memory_order_release);
    }
    return nullptr;
}

// A busy pause, as the Java side makes it.
void pause_us(int microseconds)
{
    const std::int64_t until = now_ns() + static_cast<std::int64_t>(microseconds) * 1000;
    while (now_ns() < until)
        ;
}

// One side of the ping-pong: a pipe in an epoll set of its own.
struct Side {
    int epfd = -1;
    int ends[2] = {-1, -1};
};

bool open_side(Side *s)
{
    if (pipe(s->ends) != 0)
        return false;
    s->epfd = epoll_create(1);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = s->ends[0];
    return s->epfd >= 0 && epoll_ctl(s->epfd, EPOLL_CTL_ADD, s->ends[0], &event) == 0;
}

void close_side(const Side &s)
{
    const int fds[] = {s.epfd, s.ends[0], s.ends[1]};
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// Waits on `own` for a byte.
bool take_byte(const Side &own)
{
    epoll_event event;
    char byte;
    return epoll_wait(own.epfd, &event, 1, -1) == 1 && read(own.ends[0], &byte, 1) == 1;
}

struct Rally {
    Side a, b;
    int rounds;
    bool ok = true;
};

// The second player: waits on b, answers into a.
void *answer_loop(void *arg)
{
    Rally *r = static_cast<Rally *>(arg);
    for (int i = 0; i < r->rounds; ++i) {
        if (!take_byte(r->b) || write(r->a.ends[1], "t", 1) != 1) {
            r->ok = false;
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_io_brackenfold_larkspur_bench_EmptyNative_getInt(JNIEnv *, jclass, jlong)
{
    return 0;
}

JNIEXPORT void JNICALL Java_io_brackenfold_larkspur_bench_EmptyNative_setInt(JNIEnv *, jclass, jlong, jint)
{
}

JNIEXPORT jint JNICALL Java_io_brackenfold_larkspur_bench_BareNative_load(JNIEnv *, jclass, jlong address)
{
    return *reinterpret_cast<const volatile std::int32_t *>(static_cast<std::uintptr_t>(address));
}

JNIEXPORT void JNICALL Java_io_brackenfold_larkspur_bench_BareNative_store(JNIEnv *, jclass, jlong address,
                                                                          jint value)
{
    *reinterpret_cast<volatile std::int32_t *>(static_cast<std::uintptr_t>(address)) = value;
}

// `rounds` wake-ups, `gap_us` apart, each after the waiter is back in its
// wait: the nanoseconds from the write to the waiter's return, or null.
JNIEXPORT jlongArray JNICALL Java_io_brackenfold_larkspur_bench_PipeWake_wakeUps(JNIEnv *env, jclass, jint rounds,
                                                                              jint gap_us)
{
    Side side;
    if (rounds <= 0 || !open_side(&side)) {
        close_side(side);
        return nullptr;
    }
    auto *woken = static_cast<std::int64_t *>(std::malloc(sizeof(std::int64_t) * rounds));
    auto *sent = static_cast<std::int64_t *>(std::malloc(sizeof(std::int64_t) * rounds));
    if (woken == nullptr || sent == nullptr) {
        std::free(woken);
        std::free(sent);
        close_side(side);
        return nullptr;
    }
    Waker w{side.epfd, side.ends[0], rounds, woken};
    pthread_t waiter;
    jlongArray out = nullptr;
    if (pthread_create(&waiter, nullptr, wait_loop, &w) == 0) {
        bool ok = true;
        for (int i = 0; i < rounds && ok; ++i) {
            while (w.done.load(std::memory_order_acquire) < i)
                ;
            pause_us(gap_us);
            sent[i] = now_ns();
            ok = write(side.ends[1], "t", 1) == 1;
        }
        pthread_join(waiter, nullptr);
        if (ok && w.done.load() == rounds) {
            out = env->NewLongArray(rounds);
            for (int i = 0; out != nullptr && i < rounds; ++i) {
                const jlong d = woken[i] - sent[i];
                env->SetLongArrayRegion(out, i, 1, &d);
            }
        }
    }
    close_side(side);
    std::free(woken);
    std::free(sent);
    return out;
}

// `rounds` round trips of the ping-pong: their total nanoseconds, or -1.
JNIEXPORT jlong JNICALL Java_io_brackenfold_larkspur_bench_PipeWake_pingPong(JNIEnv *, jclass, jint rounds)
{
    static Rally r;   // a detached answerer may still use it after a failure
    r = Rally{};
    r.rounds = rounds;
    jlong elapsed = -1;
    pthread_t answerer;
    if (rounds > 0 && open_side(&r.a) && open_side(&r.b) &&
        pthread_create(&answerer, nullptr, answer_loop, &r) == 0) {
        const std::int64_t start = now_ns();
        bool ok = true;
        for (int i = 0; i < rounds && ok; ++i)
            ok = write(r.b.ends[1], "t", 1) == 1 && take_byte(r.a);
        const std::int64_t end = now_ns();
        if (!ok) {
            // The answerer may still wait: leave it and its pipes be.
            pthread_detach(answerer);
            return -1;
        }
        pthread_join(answerer, nullptr);
        if (r.ok)
            elapsed = end - start;
    }
    close_side(r.a);
    close_side(r.b);
    return elapsed;
}

}  // extern "C"
