// The control module: the pad configuration registers of the header pins
// (conf_<pad>, TI's pad names) and the device control registers the library
// uses, plain storage. pwmss_ctrl holds the time-base clock enables of the
// PWM subsystems (read by pwmss.cpp). Any other offset is refused.
#include <cstring>

#include "sim_internal.h"

namespace larkspur_sim::detail {

namespace {

constexpr std::uint32_t CONTROL = 0x44E10000;
constexpr std::uint32_t PWMSS_CTRL = 0x664;

const Block kBlocks[] = {{"CONTROL", CONTROL, 0x2000}};

// Pad register fields.
constexpr std::uint32_t SLEWCTRL = 1u << 6;     // slow
constexpr std::uint32_t RXACTIVE = 1u << 5;     // receiver enabled
constexpr std::uint32_t PULLTYPESEL = 1u << 4;  // pull-up
constexpr std::uint32_t PULLUDEN = 1u << 3;     // pull disabled
constexpr std::uint32_t MUXMODE = 0x7;

// What a booted BeagleBone Black with its stock device tree leaves in a pad.
constexpr std::uint32_t GPIO_IN = RXACTIVE | 7;                  // 0x27: GPIO, pull-down
constexpr std::uint32_t GPIO_IN_UP = RXACTIVE | PULLTYPESEL | 7;  // 0x37: GPIO, pull-up
constexpr std::uint32_t EMMC = RXACTIVE | PULLTYPESEL | 1;        // 0x31: mmc1 data, pull-up
constexpr std::uint32_t EMMC_CMD = RXACTIVE | PULLTYPESEL | 2;    // 0x32: mmc1 clock and command
constexpr std::uint32_t HDMI = PULLUDEN;                          // 0x08: lcd (HDMI framer), mode 0
constexpr std::uint32_t I2C2 = SLEWCTRL | RXACTIVE | PULLTYPESEL | 3;  // 0x73: i2c2, pull-up
constexpr std::uint32_t AUDIO = RXACTIVE | PULLUDEN;              // 0x28: mcasp0 (HDMI audio), mode 0
// From reset the pads are GPIO inputs with the pull-down (TI's reset value of
// these pads' MUXMODE is 7).
constexpr std::uint32_t RESET_PAD = RXACTIVE | 7;

struct Pad {
    std::uint32_t offset;
    const char *name;        // register name, "conf_gpmc_ad6"
    const char *pin;         // header pin
    std::uint32_t booted;    // start value on a booted board
};

constexpr Pad kPads[] = {
    {0x800, "conf_gpmc_ad0", "P8_25", EMMC},          {0x804, "conf_gpmc_ad1", "P8_24", EMMC},
    {0x808, "conf_gpmc_ad2", "P8_5", EMMC},           {0x80C, "conf_gpmc_ad3", "P8_6", EMMC},
    {0x810, "conf_gpmc_ad4", "P8_23", EMMC},          {0x814, "conf_gpmc_ad5", "P8_22", EMMC},
    {0x818, "conf_gpmc_ad6", "P8_3", EMMC},           {0x81C, "conf_gpmc_ad7", "P8_4", EMMC},
    {0x820, "conf_gpmc_ad8", "P8_19", GPIO_IN},       {0x824, "conf_gpmc_ad9", "P8_13", GPIO_IN},
    {0x828, "conf_gpmc_ad10", "P8_14", GPIO_IN},      {0x82C, "conf_gpmc_ad11", "P8_17", GPIO_IN},
    {0x830, "conf_gpmc_ad12", "P8_12", GPIO_IN},      {0x834, "conf_gpmc_ad13", "P8_11", GPIO_IN},
    {0x838, "conf_gpmc_ad14", "P8_16", GPIO_IN},      {0x83C, "conf_gpmc_ad15", "P8_15", GPIO_IN},
    {0x840, "conf_gpmc_a0", "P9_15", GPIO_IN},        {0x844, "conf_gpmc_a1", "P9_23", GPIO_IN},
    {0x848, "conf_gpmc_a2", "P9_14", GPIO_IN},        {0x84C, "conf_gpmc_a3", "P9_16", GPIO_IN},
    {0x870, "conf_gpmc_wait0", "P9_11", GPIO_IN_UP},  {0x874, "conf_gpmc_wpn", "P9_13", GPIO_IN_UP},
    {0x87C, "conf_gpmc_csn0", "P8_26", GPIO_IN_UP},   {0x880, "conf_gpmc_csn1", "P8_21", EMMC_CMD},
    {0x884, "conf_gpmc_csn2", "P8_20", EMMC_CMD}, {0x890, "conf_gpmc_advn_ale", "P8_7", GPIO_IN_UP},
    {0x894, "conf_gpmc_oen_ren", "P8_8", GPIO_IN_UP}, {0x898, "conf_gpmc_wen", "P8_10", GPIO_IN_UP},
    {0x89C, "conf_gpmc_be0n_cle", "P8_9", GPIO_IN_UP},
    {0x8A0, "conf_lcd_data0", "P8_45", HDMI},         {0x8A4, "conf_lcd_data1", "P8_46", HDMI},
    {0x8A8, "conf_lcd_data2", "P8_43", HDMI},         {0x8AC, "conf_lcd_data3", "P8_44", HDMI},
    {0x8B0, "conf_lcd_data4", "P8_41", HDMI},         {0x8B4, "conf_lcd_data5", "P8_42", HDMI},
    {0x8B8, "conf_lcd_data6", "P8_39", HDMI},         {0x8BC, "conf_lcd_data7", "P8_40", HDMI},
    {0x8C0, "conf_lcd_data8", "P8_37", HDMI},         {0x8C4, "conf_lcd_data9", "P8_38", HDMI},
    {0x8C8, "conf_lcd_data10", "P8_36", HDMI},        {0x8CC, "conf_lcd_data11", "P8_34", HDMI},
    {0x8D0, "conf_lcd_data12", "P8_35", HDMI},        {0x8D4, "conf_lcd_data13", "P8_33", HDMI},
    {0x8D8, "conf_lcd_data14", "P8_31", HDMI},        {0x8DC, "conf_lcd_data15", "P8_32", HDMI},
    {0x8E0, "conf_lcd_vsync", "P8_27", HDMI},         {0x8E4, "conf_lcd_hsync", "P8_29", HDMI},
    {0x8E8, "conf_lcd_pclk", "P8_28", HDMI},          {0x8EC, "conf_lcd_ac_bias_en", "P8_30", HDMI},
    {0x950, "conf_spi0_sclk", "P9_22", GPIO_IN},      {0x954, "conf_spi0_d0", "P9_21", GPIO_IN},
    {0x958, "conf_spi0_d1", "P9_18", GPIO_IN},        {0x95C, "conf_spi0_cs0", "P9_17", GPIO_IN},
    {0x964, "conf_ecap0_in_pwm0_out", "P9_42", GPIO_IN},
    {0x978, "conf_uart1_ctsn", "P9_20", I2C2},        {0x97C, "conf_uart1_rtsn", "P9_19", I2C2},
    {0x980, "conf_uart1_rxd", "P9_26", GPIO_IN_UP},   {0x984, "conf_uart1_txd", "P9_24", GPIO_IN_UP},
    {0x990, "conf_mcasp0_aclkx", "P9_31", AUDIO},     {0x994, "conf_mcasp0_fsx", "P9_29", AUDIO},
    {0x998, "conf_mcasp0_axr0", "P9_30", GPIO_IN},    {0x99C, "conf_mcasp0_ahclkr", "P9_28", GPIO_IN},
    {0x9A4, "conf_mcasp0_fsr", "P9_27", GPIO_IN},     {0x9AC, "conf_mcasp0_ahclkx", "P9_25", AUDIO},
    {0x9B4, "conf_xdma_event_intr1", "P9_41", GPIO_IN},
};
constexpr std::size_t PAD_COUNT = sizeof kPads / sizeof kPads[0];

// The table the registry serves: every pad, then the device control
// registers.
struct Registers {
    Register all[PAD_COUNT + 1];
    constexpr Registers() : all{}
    {
        for (std::size_t i = 0; i < PAD_COUNT; ++i)
            all[i] = {kPads[i].offset, 4, kPads[i].name};
        all[PAD_COUNT] = {PWMSS_CTRL, 4, "pwmss_ctrl"};
    }
};
constexpr Registers kRegs;

bool known(std::uint32_t offset)
{
    for (const Register &r : kRegs.all)
        if (r.offset == offset)
            return true;
    return false;
}

void start(Start start)
{
    for (const Pad &p : kPads)
        *reg32(CONTROL + p.offset) = start == Start::Booted ? p.booted : RESET_PAD;
    // The kernel's PWM driver sets the three time-base enables when the PWM
    // overlay is loaded; they are clear from reset.
    *reg32(CONTROL + PWMSS_CTRL) = start == Start::Booted ? 0x7 : 0;
}

bool access(unsigned, std::uint32_t offset, unsigned, bool write, std::uint32_t *value, Why &why)
{
    if (!known(offset))
        return why.refuse("CONTROL+0x%x: no header pad or control register the library uses", offset);
    volatile std::uint32_t *r = reg32(CONTROL + offset);
    if (write)
        *r = *value;
    else
        *value = *r;
    return true;
}

}  // namespace

std::uint32_t header_pad(const char *header_pin)
{
    for (const Pad &p : kPads)
        if (std::strcmp(p.pin, header_pin) == 0)
            return CONTROL + p.offset;
    return 0;
}

std::uint32_t pad_value(const PadConfig &pad)
{
    return (pad.slow ? SLEWCTRL : 0) | (pad.receiver ? RXACTIVE : 0) | (pad.pull_up ? PULLTYPESEL : 0) |
           (pad.pull_enabled ? 0 : PULLUDEN) | (pad.mux & MUXMODE);
}

extern const Model control_model = {
    kBlocks, 1, kRegs.all, PAD_COUNT + 1, true, start, access, nullptr, nullptr,
};

}  // namespace larkspur_sim::detail
