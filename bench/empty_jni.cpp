// Baselines of the Java benchmark, in libbenchjni:
// - EmptyNative: static natives that do nothing, with the signatures of
//   NativeGpio.digitalWrite and digitalRead (the JNI call cost alone);
// - BareNative: the same signatures making just the register access, to a
//   register address fixed beforehand (the least a level native can do).
#include <jni.h>

#include <cstdint>

#include "Daroderu.h"
#include "am335x_gpio.h"

namespace {

using am335x::gpio::GPIO_CLEARDATAOUT;
using am335x::gpio::GPIO_DATAIN;
using am335x::gpio::GPIO_SETDATAOUT;

volatile std::uint32_t *datain;
volatile std::uint32_t *setdataout;
volatile std::uint32_t *cleardataout;
std::uint32_t mask;

volatile std::uint32_t *gpio1(std::uint32_t offset)
{
    return reinterpret_cast<volatile std::uint32_t *>(reinterpret_cast<volatile std::uint8_t *>(gpio_addr[1]) +
                                                      offset);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_io_brackenfold_larkspur_bench_EmptyNative_write(JNIEnv *, jclass, jint, jint, jint)
{
}

JNIEXPORT jboolean JNICALL Java_io_brackenfold_larkspur_bench_EmptyNative_read(JNIEnv *, jclass, jint, jint)
{
    return JNI_FALSE;
}

// GPIO1 bit `bit`; false while this process's liblarkspur has not mapped
// GPIO1 (or a second copy of the library was loaded for this one).
JNIEXPORT jboolean JNICALL Java_io_brackenfold_larkspur_bench_BareNative_bindGpio1(JNIEnv *, jclass, jint bit)
{
    if (gpio_addr[1] == nullptr)
        return JNI_FALSE;
    datain = gpio1(GPIO_DATAIN);
    setdataout = gpio1(GPIO_SETDATAOUT);
    cleardataout = gpio1(GPIO_CLEARDATAOUT);
    mask = 1u << (bit & 31);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_io_brackenfold_larkspur_bench_BareNative_write(JNIEnv *, jclass, jint, jint, jint value)
{
    if (value == 1)
        *setdataout = mask;
    else
        *cleardataout = mask;
}

JNIEXPORT jboolean JNICALL Java_io_brackenfold_larkspur_bench_BareNative_read(JNIEnv *, jclass, jint, jint)
{
    return (*datain & mask) != 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
