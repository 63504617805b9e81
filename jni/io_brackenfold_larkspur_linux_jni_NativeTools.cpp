// NativeTools: plain descriptors for Java. open and close of any path, and a
// java.io.FileDescriptor that holds a descriptor number Java already owns.
#include <jni.h>

#include <fcntl.h>
#include <unistd.h>

#include "jni_support.h"

#define NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_linux_jni_NativeTools_##name

namespace {

// A file that O_CREAT makes is readable and writable by everyone the umask
// lets through, as fopen and creat make it.
constexpr mode_t create_mode = 0666;

}  // namespace

NATIVE(jobject, getJavaDescriptor)(JNIEnv *env, jclass, jint fd)
{
    // Looked up as the Java side of the framework expects it to be present;
    // not used any further.
    if (env->FindClass("java/io/IOException") == nullptr)
        return nullptr;
    jclass descriptor_class = env->FindClass("java/io/FileDescriptor");
    if (descriptor_class == nullptr)
        return nullptr;
    jmethodID constructor = env->GetMethodID(descriptor_class, "<init>", "()V");
    if (constructor == nullptr)
        return nullptr;
    jobject descriptor = env->NewObject(descriptor_class, constructor);
    if (descriptor == nullptr)
        return nullptr;
    jfieldID fd_field = env->GetFieldID(descriptor_class, "fd", "I");
    if (fd_field == nullptr)
        return nullptr;
    // The number is shared, not duplicated: closing either closes the file.
    env->SetIntField(descriptor, fd_field, fd);
    return descriptor;
}

NATIVE(jint, open)(JNIEnv *env, jclass, jstring path, jint flags)
{
    char buf[jni_support::path_size];
    if (!jni_support::path_from_java(env, path, buf))
        return -1;
    // The mode matters only when flags hold O_CREAT or O_TMPFILE.
    return ::open(buf, flags, create_mode);
}

NATIVE(jint, close)(JNIEnv *, jclass, jint fd)
{
    return ::close(fd);
}
