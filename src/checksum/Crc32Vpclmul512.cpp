// The folding kernel with VPCLMULQDQ on 512-bit vectors and AVX-512. This
// file is compiled with those instructions enabled and holds nothing but
// the kernel; the dispatcher calls it only on CPUs that have them.
#include "checksum/Crc32Fold.h"

namespace Crc32::kernels {

std::uint32_t FoldVpclmul512(std::uint32_t reg, const unsigned char* bytes, std::size_t count)
{
    return FoldUpdate<512>(reg, bytes, count);
}

}  // namespace Crc32::kernels
