// Argument conversions shared by the bindings: a Java String path into a
// buffer on the caller's stack, and the memory of a direct NIO buffer. Private
// to jni/; nothing here is exported.
#pragma once

#include <jni.h>

#include <cstddef>

namespace jni_support {

// Bytes of a path buffer: a path of at most 255 bytes in modified UTF-8 and
// its terminating NUL.
constexpr std::size_t path_size = 256;

// Copies path, in modified UTF-8, into buf and terminates it. Returns false,
// and leaves buf an empty string, when path is null or its modified UTF-8 form
// is longer than 255 bytes: such a path is refused rather than cut short or
// written past the buffer. Modified UTF-8 never holds a zero byte (U+0000 is
// two bytes), so the copy ends only at its terminator.
inline bool path_from_java(JNIEnv *env, jstring path, char (&buf)[path_size])
{
    buf[0] = '\0';
    if (path == nullptr)
        return false;
    const jsize units = env->GetStringLength(path);
    const jsize bytes = env->GetStringUTFLength(path);
    if (bytes < 0 || static_cast<std::size_t>(bytes) >= path_size)
        return false;
    // The VM writes the region and, in HotSpot, a NUL after it; the NUL
    // below is ours, since JNI does not promise one.
    env->GetStringUTFRegion(path, 0, units, buf);
    buf[bytes] = '\0';
    return true;
}

// The memory of a direct buffer: its address and capacity in bytes; a null
// address and capacity 0 for a null object or a buffer that is not direct.
struct DirectBuffer {
    void *address;
    jlong capacity;
};

inline DirectBuffer direct_buffer(JNIEnv *env, jobject buffer)
{
    // HotSpot's GetDirectBufferAddress crashes on a null object.
    if (buffer == nullptr)
        return {nullptr, 0};
    void *address = env->GetDirectBufferAddress(buffer);
    if (address == nullptr)
        return {nullptr, 0};
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (capacity < 0)
        return {nullptr, 0};
    return {address, capacity};
}

// True when a length argument fits a buffer: 0 to capacity bytes.
inline bool fits(jint length, const DirectBuffer &buffer)
{
    return length >= 0 && static_cast<jlong>(length) <= buffer.capacity;
}

}  // namespace jni_support
