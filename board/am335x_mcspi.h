// McSPI controllers (McSPI0, McSPI1) of the AM335x.
#ifndef LARKSPUR_AM335X_MCSPI_H
#define LARKSPUR_AM335X_MCSPI_H

#include <cstdint>

namespace am335x::mcspi {

constexpr std::uint32_t MCSPI0_BASE                 = 0x48030000;
constexpr std::uint32_t MCSPI1_BASE                 = 0x481A0000;
constexpr std::uint32_t WINDOW_SIZE                 = 0x1000;
constexpr unsigned      MODULES                     = 2;
constexpr unsigned      CHANNELS                    = 2;   // channels 0 and 1 are used

constexpr std::uint32_t MCSPI_SYSCONFIG             = 0x110;
constexpr std::uint32_t SYSCONFIG_SOFTRESET         = 1u << 1;
constexpr std::uint32_t SYSCONFIG_SIDLEMODE_SMART   = 0x2u << 3;
// After setting SOFTRESET, poll RESETDONE here until it reads 1; settings written earlier can be
// lost to the reset.
constexpr std::uint32_t MCSPI_SYSSTATUS             = 0x114;
constexpr std::uint32_t SYSSTATUS_RESETDONE         = 1u << 0;
constexpr std::uint32_t MCSPI_MODULCTRL             = 0x128;
constexpr unsigned      MODULCTRL_MS_SHIFT          = 2;   // 0 master, 1 slave

// Channel registers: channel x at 0x14 * x from channel 0's.
constexpr std::uint32_t CHANNEL_STRIDE              = 0x14;
constexpr std::uint32_t MCSPI_CH0CONF               = 0x12C;
constexpr unsigned      CHCONF_PHA_POL_SHIFT        = 0;   // SPI mode 0-3: bit 0 PHA, bit 1 POL
constexpr unsigned      CHCONF_CLKD_SHIFT           = 2;
constexpr unsigned      CHCONF_EPOL_SHIFT           = 6;
// An 8-bit word is stored as 7, which gives 7 << 7 = 0x380.
constexpr unsigned      CHCONF_WL_SHIFT             = 7;   // word length - 1
constexpr unsigned      CHCONF_TRM_SHIFT            = 12;
// Already in register position, unlike the TRM_ values below, which need shifting by
// CHCONF_TRM_SHIFT: TRM_TRANSMIT_ONLY becomes 2 << 12 = 0x2000. Clear with this mask before
// setting another mode, or old and new bits merge.
constexpr std::uint32_t CHCONF_TRM_MASK             = 0x3u << 12;
constexpr unsigned      CHCONF_DPE_IS_SHIFT         = 16;  // bit 16 DPE0, 17 DPE1, 18 IS
constexpr std::uint32_t MCSPI_CH0STAT               = 0x130;
constexpr std::uint32_t CHSTAT_RXS                  = 1u << 0;
constexpr std::uint32_t CHSTAT_EOT                  = 1u << 2;
constexpr std::uint32_t MCSPI_CH0CTRL               = 0x134;
constexpr std::uint32_t CHCTRL_EN                   = 1u << 0;
constexpr std::uint32_t MCSPI_TX0                   = 0x138;
constexpr std::uint32_t MCSPI_RX0                   = 0x13C;

// Transfer modes (CHxCONF TRM)
constexpr std::uint32_t TRM_TRANSMIT_RECEIVE        = 0;
constexpr std::uint32_t TRM_RECEIVE_ONLY            = 1;
constexpr std::uint32_t TRM_TRANSMIT_ONLY           = 2;

// Adds the channel's distance to a channel 0 offset: for channel 1, MCSPI_CH0CONF becomes 0x12C +
// 0x14 = 0x140 and MCSPI_RX0 becomes 0x150. Pass only the CH0, TX0 and RX0 offsets, since
// MCSPI_SYSCONFIG, MCSPI_SYSSTATUS and MCSPI_MODULCTRL exist once per controller. The channel is
// not checked against CHANNELS.
constexpr std::uint32_t channel_reg(std::uint32_t ch0_offset, unsigned channel)
{
    return ch0_offset + CHANNEL_STRIDE * channel;
}

}  // namespace am335x::mcspi

#endif
