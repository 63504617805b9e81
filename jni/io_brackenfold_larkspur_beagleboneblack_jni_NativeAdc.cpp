// NativeAdc: the ADC sampler for Java. Each native passes its Java
// arguments unchanged to one function of the board library; configureChannel
// turns a direct buffer into the channel's sample buffer.
#include <jni.h>

#include <cstdint>

#include "Daroderu.h"
#include "adctsc_checked.h"
#include "jni_support.h"

#define NATIVE(type, name) \
    extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_beagleboneblack_jni_NativeAdc_##name

namespace {

// A read-only buffer's memory is writable, but Java promised its readers
// that the buffer does not change: the sampler gets no address for it.
bool read_only(JNIEnv *env, jobject buffer)
{
    jclass type = env->GetObjectClass(buffer);
    jmethodID is_read_only = type != nullptr ? env->GetMethodID(type, "isReadOnly", "()Z") : nullptr;
    if (is_read_only == nullptr) {
        env->ExceptionClear();
        return true;
    }
    const jboolean answer = env->CallBooleanMethod(buffer, is_read_only);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return true;
    }
    return answer != JNI_FALSE;
}

}  // namespace

NATIVE(jint, setup)(JNIEnv *, jclass)
{
    return TARNA_ADCTSC_Init();
}

NATIVE(void, teardown)(JNIEnv *, jclass)
{
    // The ADC window and its configuration stay as they are.
}

NATIVE(jint, fetchSamples)(JNIEnv *, jclass, jint limit)
{
    return TARNA_ADCTSC_work(static_cast<unsigned int>(limit));
}

NATIVE(void, configureModule)(JNIEnv *, jclass, jint work_type, jint clock_divider)
{
    TARNA_ADCTSC_module_ctrl(static_cast<unsigned int>(work_type), static_cast<unsigned int>(clock_divider));
}

// A null buffer counts as one that is not direct (no address, the channel
// leaves the sampled set). A capacity beyond the buffer's 32-bit words is an
// argument error: the sampler would write past the buffer's memory.
NATIVE(jint, configureChannel)(JNIEnv *env, jclass, jint channel, jint mode, jint open_delay, jint sample_delay,
                               jint averaging, jobject buffer, jint capacity)
{
    jni_support::DirectBuffer memory = jni_support::direct_buffer(env, buffer);
    if (memory.address != nullptr && read_only(env, buffer))
        memory = {nullptr, 0};
    std::uint32_t words = UINT32_MAX;  // no buffer: nothing to check the capacity against
    if (memory.address != nullptr) {
        const jlong whole = memory.capacity / 4;
        words = whole > static_cast<jlong>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(whole);
    }
    return board::adctsc_channel_ctrl(static_cast<unsigned>(channel), mode, static_cast<unsigned>(open_delay),
                                      static_cast<unsigned>(sample_delay), static_cast<unsigned>(averaging),
                                      static_cast<std::uint32_t *>(memory.address), static_cast<unsigned>(capacity),
                                      words);
}

NATIVE(void, enableChannel)(JNIEnv *, jclass, jint channel)
{
    TARNA_ADCTSC_channel_status(static_cast<unsigned int>(channel), 1);
}

NATIVE(void, disableChannel)(JNIEnv *, jclass, jint channel)
{
    TARNA_ADCTSC_channel_status(static_cast<unsigned int>(channel), 0);
}
