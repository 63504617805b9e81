// NativePwm: the PWM generator for Java. Each native passes its Java
// arguments unchanged to one function of the board library (a Java int
// module arrives as the unsigned module number, so -1 fails its range test).
#include <jni.h>

#include "Daroderu.h"

#define NATIVE(type, name) \
    extern "C" JNIEXPORT type JNICALL Java_io_brackenfold_larkspur_beagleboneblack_jni_NativePwm_##name

NATIVE(jint, setup)(JNIEnv *, jclass)
{
    return TARNA_PWM_Init();
}

NATIVE(void, teardown)(JNIEnv *, jclass)
{
    TARNA_PWM_Release();
}

NATIVE(jint, setPwm)(JNIEnv *, jclass, jint module, jfloat frequency, jfloat duty_a, jfloat duty_b)
{
    return TARNA_PWMSS_Setting(static_cast<unsigned int>(module), frequency, duty_a, duty_b);
}

NATIVE(void, enable)(JNIEnv *, jclass, jint module)
{
    TARNA_ehrPWM_Enable(module);
}

NATIVE(void, disable)(JNIEnv *, jclass, jint module)
{
    TARNA_ehrPWM_Disable(module);
}
