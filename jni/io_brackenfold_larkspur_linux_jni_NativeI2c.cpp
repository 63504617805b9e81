// NativeI2c: i2c-dev for Java, each native one call into the I2C helpers.
#include <jni.h>

#include "jni_support.h"
#include "larkspur.h"

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeI2c_##name

NATIVE(jint, i2cOpen)(JNIEnv *env, jclass, jstring path)
{
    char buf[jni_support::path_size];
    // A path that cannot be converted gives Java -1 before the helper is called.
    if (!jni_support::path_from_java(env, path, buf))
        return -1;
    // The macro prefixes the native's own name, so this plain name is the helper, not a recursive
    // call.
    return i2cOpen(buf);
}

NATIVE(jint, i2cSelectSlave)(JNIEnv *, jclass, jint fd, jint address)
{
    return i2cSelectSlave(fd, address);
}

NATIVE(jbyte, i2cRead)(JNIEnv *, jclass, jint fd)
{
    // Java bytes are signed: a result of 0xF0 arrives as -16.
    return static_cast<jbyte>(i2cRead(fd));
}

NATIVE(jint, i2cWrite)(JNIEnv *, jclass, jint fd, jbyte value)
{
    // The cast undoes Java's sign, so -16 is passed as 240.
    return i2cWrite(fd, static_cast<unsigned char>(value));
}

NATIVE(jint, i2cClose)(JNIEnv *, jclass, jint fd)
{
    return i2cClose(fd);
}
