// Un-accelerated implementation that works on all CPUs: slicing by 16,
// sixteen independent table lookups for every sixteen bytes instead of
// sixteen dependent steps through the one table.
//
// Only four of the sixteen lookups depend on the running register; the
// other twelve, and the loads of the next blocks, proceed while those four
// are in flight. The chain from one block to the next is therefore one
// load and two xors, and a single stream runs at the rate the CPU can
// issue table loads; splitting the input into streams joined afterwards
// was measured slower at every length.
#include "checksum/Crc32Kernels.h"
#include "checksum/Crc32Tables.h"

#include <cstring>

namespace Crc32::kernels {
namespace {

constexpr tables::SliceTables<16> kSlices = tables::MakeSliceTables<16>();
static_assert(kSlices[0][1] == 0x77073096u);
static_assert(kSlices[0][255] == 0x2D02EF8Du);

// A word of the input as a little-endian number: byte 0 in the low bits.
template <typename Word>
Word LoadLittleEndian(const unsigned char* p)
{
    Word value = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (std::size_t i = sizeof value; i-- > 0;)
        value = static_cast<Word>((value << 8) | p[i]);
#else
    std::memcpy(&value, p, sizeof value);
#endif
    return value;
}

inline std::uint32_t Lookup(std::size_t table, std::uint64_t word, int byte)
{
    return kSlices[table][(word >> (8 * byte)) & 0xFFu];
}

// One block of sixteen bytes. The byte at position i is followed by 15 - i
// more bytes of the block, so table 15 - i carries it to the block's end.
// The register meets only the first four bytes; the xors are grouped so
// that its lookups come last.
inline std::uint32_t Block(std::uint32_t reg, const unsigned char* p)
{
    const std::uint64_t a = LoadLittleEndian<std::uint64_t>(p);
    const std::uint64_t b = LoadLittleEndian<std::uint64_t>(p + 8);
    const std::uint32_t data = ((Lookup(11, a, 4) ^ Lookup(10, a, 5)) ^ (Lookup(9, a, 6) ^ Lookup(8, a, 7))) ^
                               ((Lookup(7, b, 0) ^ Lookup(6, b, 1)) ^ (Lookup(5, b, 2) ^ Lookup(4, b, 3))) ^
                               ((Lookup(3, b, 4) ^ Lookup(2, b, 5)) ^ (Lookup(1, b, 6) ^ Lookup(0, b, 7)));
    const std::uint64_t head = (a ^ reg) & 0xFFFFFFFFu;
    return data ^ ((Lookup(15, head, 0) ^ Lookup(14, head, 1)) ^ (Lookup(13, head, 2) ^ Lookup(12, head, 3)));
}

}  // namespace

std::uint32_t Portable(std::uint32_t reg, const unsigned char* p, std::size_t n)
{
    for (; n >= 16; n -= 16, p += 16)
        reg = Block(reg, p);
    // What is left takes one step of eight bytes and one of four, with the
    // first tables, rather than up to fifteen dependent single steps.
    if (n >= 8) {
        const std::uint64_t a = LoadLittleEndian<std::uint64_t>(p) ^ reg;
        reg = ((Lookup(7, a, 0) ^ Lookup(6, a, 1)) ^ (Lookup(5, a, 2) ^ Lookup(4, a, 3))) ^
              ((Lookup(3, a, 4) ^ Lookup(2, a, 5)) ^ (Lookup(1, a, 6) ^ Lookup(0, a, 7)));
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        const std::uint64_t a = (LoadLittleEndian<std::uint32_t>(p) ^ reg) & 0xFFFFFFFFu;
        reg = (Lookup(3, a, 0) ^ Lookup(2, a, 1)) ^ (Lookup(1, a, 2) ^ Lookup(0, a, 3));
        p += 4;
        n -= 4;
    }
    for (; n > 0; --n, ++p)
        reg = (reg >> 8) ^ Crc32Table[(reg ^ *p) & 0xFFu];
    return reg;
}

}  // namespace Crc32::kernels
