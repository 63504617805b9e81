// Baselines of the Java memory-map and wake-up benchmark, in libbenchjni:
// - EmptyNative.getInt/setInt: static natives with the signatures of
//   NativeMmap.getIntValueAt and setIntValueAt that do nothing;
// - BareNative.load/store: the same signatures making only the access, with
//   no check of the address;
// - PipeWake.wakeUps: the plain C wake-up through a pipe and epoll, timed
//   the way MmapWakeBench times NativeEpoll.stopWait (from just before the
//   write on one thread to the return of the read on the other).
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
    int ends[2];
    if (rounds <= 0 || pipe(ends) != 0)
        return nullptr;
    const int epfd = epoll_create(1);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = ends[0];
    epoll_ctl(epfd, EPOLL_CTL_ADD, ends[0], &event);
    auto *woken = static_cast<std::int64_t *>(std::malloc(sizeof(std::int64_t) * rounds));
    auto *sent = static_cast<std::int64_t *>(std::malloc(sizeof(std::int64_t) * rounds));
    if (woken == nullptr || sent == nullptr) {
        std::free(woken);
        std::free(sent);
        close(ends[0]);
        close(ends[1]);
        close(epfd);
        return nullptr;
    }
    Waker w{epfd, ends[0], rounds, woken};
    pthread_t waiter;
    jlongArray out = nullptr;
    if (pthread_create(&waiter, nullptr, wait_loop, &w) == 0) {
        bool ok = true;
        for (int i = 0; i < rounds && ok; ++i) {
            while (w.done.load(std::memory_order_acquire) < i)
                ;
            pause_us(gap_us);
            sent[i] = now_ns();
            ok = write(ends[1], "t", 1) == 1;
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
    close(epfd);
    close(ends[0]);
    close(ends[1]);
    std::free(woken);
    std::free(sent);
    return out;
}

}  // extern "C"
