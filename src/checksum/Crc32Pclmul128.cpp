// The folding kernel with 128-bit PCLMULQDQ. This file is compiled with
// those instructions enabled and holds nothing but the kernel; the
// dispatcher calls it only on CPUs that have them.
#include "checksum/Crc32Fold.h"

namespace Crc32::kernels {

std::uint32_t FoldPclmul128(std::uint32_t reg, const unsigned char* bytes, std::size_t count)
{
    return FoldUpdate<128>(reg, bytes, count);
}

}  // namespace Crc32::kernels
