// Signals other than GPIO that the P8 and P9 header pins carry: the PWM,
// SPI, I2C and serial functions of the AM335x that reach the headers, with
// the pad mux mode that selects each one (TI's ball names, BeagleBone Black
// wiring). The GPIO line, the pad register and the power and analog roles of
// each pin are the library's own header tables (Daroderu.cpp); this table
// holds what they do not. Read by the pin map generator (tools/pinmap.cpp),
// not compiled into the library.
#ifndef LARKSPUR_HEADER_FUNCTIONS_H
#define LARKSPUR_HEADER_FUNCTIONS_H

#include <cstdint>

namespace board {

enum class FunctionKind : std::uint8_t { Pwm, Spi, I2c, Uart };

struct HeaderFunction {
    std::uint8_t port;  // 8 or 9
    std::uint8_t pin;   // 1-46
    std::uint8_t mode;  // MUXMODE of the pad register that selects it
    FunctionKind kind;
    const char *signal;
};

// Sorted by header, pin and mode.
inline constexpr HeaderFunction kHeaderFunctions[] = {
    // P8: ePWM outputs of PWMSS1/PWMSS2 and UART5 on the LCD data balls.
    {8, 13, 4, FunctionKind::Pwm, "EHRPWM2B"},   // gpmc_ad9
    {8, 19, 4, FunctionKind::Pwm, "EHRPWM2A"},   // gpmc_ad8
    {8, 34, 2, FunctionKind::Pwm, "EHRPWM1B"},   // lcd_data11
    {8, 36, 2, FunctionKind::Pwm, "EHRPWM1A"},   // lcd_data10
    {8, 37, 4, FunctionKind::Uart, "UART5_TXD"}, // lcd_data8
    {8, 38, 4, FunctionKind::Uart, "UART5_RXD"}, // lcd_data9
    {8, 45, 3, FunctionKind::Pwm, "EHRPWM2A"},   // lcd_data0
    {8, 46, 3, FunctionKind::Pwm, "EHRPWM2B"},   // lcd_data1
    // P9
    {9, 11, 6, FunctionKind::Uart, "UART4_RXD"}, // gpmc_wait0
    {9, 13, 6, FunctionKind::Uart, "UART4_TXD"}, // gpmc_wpn
    {9, 14, 6, FunctionKind::Pwm, "EHRPWM1A"},   // gpmc_a2
    {9, 16, 6, FunctionKind::Pwm, "EHRPWM1B"},   // gpmc_a3
    {9, 17, 0, FunctionKind::Spi, "SPI0_CS0"},   // spi0_cs0
    {9, 17, 2, FunctionKind::I2c, "I2C1_SCL"},
    {9, 18, 0, FunctionKind::Spi, "SPI0_D1"},    // spi0_d1
    {9, 18, 2, FunctionKind::I2c, "I2C1_SDA"},
    {9, 19, 3, FunctionKind::I2c, "I2C2_SCL"},   // uart1_rtsn
    {9, 19, 4, FunctionKind::Spi, "SPI1_CS1"},
    {9, 20, 3, FunctionKind::I2c, "I2C2_SDA"},   // uart1_ctsn
    {9, 20, 4, FunctionKind::Spi, "SPI1_CS0"},
    {9, 21, 0, FunctionKind::Spi, "SPI0_D0"},    // spi0_d0
    {9, 21, 1, FunctionKind::Uart, "UART2_TXD"},
    {9, 21, 2, FunctionKind::I2c, "I2C2_SCL"},
    {9, 21, 3, FunctionKind::Pwm, "EHRPWM0B"},
    {9, 22, 0, FunctionKind::Spi, "SPI0_SCLK"},  // spi0_sclk
    {9, 22, 1, FunctionKind::Uart, "UART2_RXD"},
    {9, 22, 2, FunctionKind::I2c, "I2C2_SDA"},
    {9, 22, 3, FunctionKind::Pwm, "EHRPWM0A"},
    {9, 24, 0, FunctionKind::Uart, "UART1_TXD"}, // uart1_txd
    {9, 24, 3, FunctionKind::I2c, "I2C1_SCL"},
    {9, 26, 0, FunctionKind::Uart, "UART1_RXD"}, // uart1_rxd
    {9, 26, 3, FunctionKind::I2c, "I2C1_SDA"},
    {9, 28, 3, FunctionKind::Spi, "SPI1_CS0"},   // mcasp0_ahclkr
    {9, 29, 1, FunctionKind::Pwm, "EHRPWM0B"},   // mcasp0_fsx
    {9, 29, 3, FunctionKind::Spi, "SPI1_D0"},
    {9, 30, 3, FunctionKind::Spi, "SPI1_D1"},    // mcasp0_axr0
    {9, 31, 1, FunctionKind::Pwm, "EHRPWM0A"},   // mcasp0_aclkx
    {9, 31, 3, FunctionKind::Spi, "SPI1_SCLK"},
    {9, 42, 1, FunctionKind::Uart, "UART3_TXD"}, // ecap0_in_pwm0_out
    {9, 42, 2, FunctionKind::Spi, "SPI1_CS1"},
    {9, 42, 4, FunctionKind::Spi, "SPI1_SCLK"},
};

}  // namespace board

#endif
