// NativeSerial: serial ports for Java, each native one call into the serial
// helpers (serialWriteBuffer: the one write that helper makes). The buffer
// natives reach only the buffer's own bytes: a null or non-direct buffer, a
// length outside 0..capacity, or a buffer to write with no zero byte in it
// returns -1 before any system call.
#include <jni.h>

#include <cstring>
#include <unistd.h>

#include "jni_support.h"
#include "larkspur.h"

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeSerial_##name

NATIVE(jint, serialOpen__Ljava_lang_String_2I)(JNIEnv *env, jclass, jstring path, jint speed)
{
    char buf[jni_support::path_size];
    if (!jni_support::path_from_java(env, path, buf))
        return -1;
    return serialOpenSimple(buf, speed);
}

NATIVE(jint, serialOpen__Ljava_lang_String_2IIZIII)(JNIEnv *env, jclass, jstring path, jint speed, jint parity,
                                                     jboolean blocking, jint timeout, jint dataBits, jint stopBits)
{
    char buf[jni_support::path_size];
    if (!jni_support::path_from_java(env, path, buf))
        return -1;
    return serialOpen(buf, speed, parity, blocking != JNI_FALSE ? 1 : 0, timeout, dataBits, stopBits);
}

NATIVE(jint, serialClose)(JNIEnv *, jclass, jint fd)
{
    return serialClose(fd);
}

NATIVE(jbyte, serialRead)(JNIEnv *, jclass, jint fd)
{
    return static_cast<jbyte>(serialReadCharacter(fd));
}

NATIVE(jint, serialReadBuffer)(JNIEnv *env, jclass, jint fd, jobject buffer, jint length)
{
    const jni_support::DirectBuffer b = jni_support::direct_buffer(env, buffer);
    if (b.address == nullptr || !jni_support::fits(length, b))
        return -1;
    return serialReadBuffer(fd, static_cast<char *>(b.address), length);
}

NATIVE(jint, serialDataAvailable)(JNIEnv *, jclass, jint fd)
{
    return serialDataAvailable(fd);
}

NATIVE(jint, serialWrite)(JNIEnv *, jclass, jint fd, jbyte value)
{
    return serialWriteCharacter(fd, static_cast<unsigned char>(value));
}

NATIVE(jint, serialWriteBuffer)(JNIEnv *env, jclass, jint fd, jobject buffer)
{
    const jni_support::DirectBuffer b = jni_support::direct_buffer(env, buffer);
    if (b.address == nullptr)
        return -1;
    // The bytes before the first zero byte, which must lie inside the buffer.
    // This is the one write serialWriteBuffer makes, with its length fixed
    // here: a Java thread changing the buffer meanwhile cannot send a search
    // for the zero past the buffer's end.
    const void *zero = std::memchr(b.address, 0, static_cast<std::size_t>(b.capacity));
    if (zero == nullptr)
        return -1;
    return static_cast<jint>(write(fd, b.address, static_cast<std::size_t>(static_cast<const char *>(zero) -
                                                                           static_cast<const char *>(b.address))));
}
