// Baselines of the serial benchmark, in libbenchjni: BareSerial moves a direct
// buffer's bytes with one plain write or read, what NativeSerial's buffer
// natives do at the least; and the controlling side of the pseudo-terminal
// pair, which takes or gives a whole chunk for either kind of call.
#include <jni.h>

#include <cstddef>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

char *address(JNIEnv *env, jobject buffer)
{
    return buffer != nullptr ? static_cast<char *>(env->GetDirectBufferAddress(buffer)) : nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_io_brackenfold_larkspur_bench_BareSerial_write(JNIEnv *env, jclass, jint fd,
                                                                            jobject buffer, jint length)
{
    return static_cast<jint>(write(fd, address(env, buffer), static_cast<std::size_t>(length)));
}

JNIEXPORT jint JNICALL Java_io_brackenfold_larkspur_bench_BareSerial_read(JNIEnv *env, jclass, jint fd,
                                                                           jobject buffer, jint length)
{
    return static_cast<jint>(read(fd, address(env, buffer), static_cast<std::size_t>(length)));
}

// Reads exactly length bytes from the controlling side; false on a failure.
JNIEXPORT jboolean JNICALL Java_io_brackenfold_larkspur_bench_BareSerial_drain(JNIEnv *, jclass, jint fd,
                                                                                jint length)
{
    char buf[4096];
    for (jint left = length; left > 0;) {
        const ssize_t n = read(fd, buf, left < static_cast<jint>(sizeof buf) ? static_cast<std::size_t>(left) : sizeof buf);
        if (n <= 0)
            return JNI_FALSE;
        left -= static_cast<jint>(n);
    }
    return JNI_TRUE;
}

// Writes length bytes of buffer into the controlling side; false on a failure.
JNIEXPORT jboolean JNICALL Java_io_brackenfold_larkspur_bench_BareSerial_fill(JNIEnv *env, jclass, jint fd,
                                                                               jobject buffer, jint length)
{
    const char *p = address(env, buffer);
    for (jint left = length; left > 0;) {
        const ssize_t n = write(fd, p + (length - left), static_cast<std::size_t>(left));
        if (n <= 0)
            return JNI_FALSE;
        left -= static_cast<jint>(n);
    }
    return JNI_TRUE;
}

// Waits until count bytes wait in the tty's input queue, sleeping 20 us
// between looks (the pty moves bytes in a kernel worker, which a spinning
// caller would keep from running); false after about two seconds.
JNIEXPORT jboolean JNICALL Java_io_brackenfold_larkspur_bench_BareSerial_awaitInput(JNIEnv *, jclass, jint fd,
                                                                                     jint count)
{
    const timespec pause = {0, 20000};
    for (int looks = 0; looks < 100000; ++looks) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0)
            return JNI_FALSE;
        if (waiting >= count)
            return JNI_TRUE;
        nanosleep(&pause, nullptr);
    }
    return JNI_FALSE;
}

}  // extern "C"
