// NativeSpi: spidev for Java, each native one call into the SPI helpers. A null
// or non-direct buffer becomes address 0 (zeros sent, bytes received dropped);
// a length outside 0..capacity of a buffer that is there returns -1 before the
// transfer, so the driver never reaches past Java's buffer.
#include <jni.h>

#include "jni_support.h"
#include "larkspur.h"

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeSpi_##name

NATIVE(jint, spiOpen)(JNIEnv *env, jclass, jstring path, jint mode, jint speed, jint bitsPerWord, jboolean lsbFirst)
{
    char buf[jni_support::path_size];
    if (!jni_support::path_from_java(env, path, buf))
        return -1;
    return spiOpen(buf, mode, speed, bitsPerWord, lsbFirst != JNI_FALSE ? 1 : 0);
}

NATIVE(jint, spiConfig)(JNIEnv *, jclass, jint fd, jint mode, jint speed, jint bitsPerWord, jboolean lsbFirst)
{
    return spiConfig(fd, mode, speed, bitsPerWord, lsbFirst != JNI_FALSE ? 1 : 0);
}

NATIVE(jint, spiClose)(JNIEnv *, jclass, jint fd)
{
    return spiClose(fd);
}

NATIVE(jint, spiTransfer)(JNIEnv *env, jclass, jint fd, jobject txBuffer, jobject rxBuffer, jint length,
                          jint timingA, jint timingB, jint bitsPerWord)
{
    const jni_support::DirectBuffer tx = jni_support::direct_buffer(env, txBuffer);
    const jni_support::DirectBuffer rx = jni_support::direct_buffer(env, rxBuffer);
    if (length < 0 || (tx.address != nullptr && !jni_support::fits(length, tx)) ||
        (rx.address != nullptr && !jni_support::fits(length, rx)))
        return -1;
    return spiTransfer(fd, tx.address, rx.address, length, timingA, timingB, bitsPerWord);
}
