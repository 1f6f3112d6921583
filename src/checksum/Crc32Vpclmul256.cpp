// The folding kernel with VPCLMULQDQ on 256-bit vectors and AVX2. This
// file is compiled with those instructions enabled and holds nothing but
// the kernel; the dispatcher calls it only on CPUs that have them.
#include "checksum/Crc32Fold.h"

namespace Crc32::kernels {

std::uint32_t FoldVpclmul256(std::uint32_t reg, const unsigned char* bytes, std::size_t count)
{
    return FoldUpdate<256>(reg, bytes, count);
}

}  // namespace Crc32::kernels
