// NativeGpio: header GPIO for Java. Every native is one call into the board
// library; level calls narrow port and pin to their low 8 bits and use the
// board library's inline level path, so a pin write from Java is the JNI
// transition, the narrowing and one register access.
#include <jni.h>

#include "Daroderu.h"
#include "board_state.h"

#define NATIVE(type, name) \
    extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_beagleboneblack_jni_NativeGpio_##name

NATIVE(jboolean, setup)(JNIEnv *, jclass)
{
    return iolib_init() >= 0 ? JNI_TRUE : JNI_FALSE;
}

NATIVE(jboolean, teardown)(JNIEnv *, jclass)
{
    return iolib_free() >= 0 ? JNI_TRUE : JNI_FALSE;
}

NATIVE(jint, pinMode)(JNIEnv *, jclass, jint port, jint pin, jint mode)
{
    return iolib_setdir(port, pin, mode);
}

NATIVE(jboolean, digitalRead)(JNIEnv *, jclass, jint port, jint pin)
{
    return board::level_is_high(static_cast<uint8_t>(port), static_cast<uint8_t>(pin)) ? JNI_TRUE : JNI_FALSE;
}

NATIVE(void, digitalWrite)(JNIEnv *, jclass, jint port, jint pin, jint value)
{
    if (value == 1)
        board::level_high(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
    else
        board::level_low(static_cast<uint8_t>(port), static_cast<uint8_t>(pin));
}

NATIVE(jint, debouncePin)(JNIEnv *, jclass, jint port, jint pin, jint time)
{
    if (time == -1)
        return TARNA_sys_Disable_Debouncing(port, pin, 0);
    return TARNA_sys_Enable_Debouncing(port, pin, time);
}

NATIVE(jint, enableGpio)(JNIEnv *, jclass)
{
    TARNA_sys_Enable_GPIO(0);
    TARNA_sys_Enable_GPIO(1);
    TARNA_sys_Enable_GPIO(2);
    return TARNA_sys_Enable_GPIO(3);
}
