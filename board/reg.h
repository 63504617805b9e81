// One volatile access per register, at the register's byte offset.
#ifndef LARKSPUR_REG_H
#define LARKSPUR_REG_H

#include <cstdint>

namespace board {

inline volatile std::uint32_t *reg32(volatile std::uint32_t *base, std::uint32_t offset)
{
    return reinterpret_cast<volatile std::uint32_t *>(
        reinterpret_cast<volatile std::uint8_t *>(base) + offset);
}

inline std::uint32_t read32(volatile std::uint32_t *base, std::uint32_t offset)
{
    return *reg32(base, offset);
}

inline void write32(volatile std::uint32_t *base, std::uint32_t offset, std::uint32_t value)
{
    *reg32(base, offset) = value;
}

// Read, clear the bits of `clear`, set the bits of `set`, write back.
inline void modify32(volatile std::uint32_t *base, std::uint32_t offset,
                     std::uint32_t clear, std::uint32_t set)
{
    volatile std::uint32_t *reg = reg32(base, offset);
    *reg = (*reg & ~clear) | set;
}

inline volatile std::uint16_t *reg16(volatile std::uint32_t *base, std::uint32_t offset)
{
    return reinterpret_cast<volatile std::uint16_t *>(
        reinterpret_cast<volatile std::uint8_t *>(base) + offset);
}

inline std::uint16_t read16(volatile std::uint32_t *base, std::uint32_t offset)
{
    return *reg16(base, offset);
}

inline void write16(volatile std::uint32_t *base, std::uint32_t offset, std::uint16_t value)
{
    *reg16(base, offset) = value;
}

}  // namespace board

#endif
