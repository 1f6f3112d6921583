#include "checksum/Crc32.h"
#include "platform/Platform.h"

#include <memory>
#include <new>

namespace Crc32 {

std::int32_t Crc32BlockSize = kDefaultBlockSize;

namespace {

constexpr std::size_t kBufferAlignment = 64;

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }
};

}  // namespace

FileChecksum FileCrc32(const std::string& fileName)
{
    // A block size of zero would make every empty read look like a full
    // block and the loop would never end.
    const std::int32_t blockSize = Crc32BlockSize > 0 ? Crc32BlockSize : kDefaultBlockSize;
    // Aligned to a cache line, so that no wide load of the CRC kernels
    // straddles two lines.
    const std::unique_ptr<unsigned char[], AlignedDelete> buffer(static_cast<unsigned char*>(
        ::operator new[](static_cast<std::size_t>(blockSize), std::align_val_t{kBufferAlignment})));

    platform::File file = platform::File::OpenExclusive(fileName);
    ReadStatus status = file.IsOpen() ? ReadStatus::Whole : ReadStatus::OpenFailed;
    std::uint32_t reg = 0xFFFFFFFFu;
    std::int32_t n;
    do {
        n = file.Read(buffer.get(), blockSize);
        if (n < 0 && status == ReadStatus::Whole)
            status = ReadStatus::ReadFailed;
        reg = Crc32Update(reg, buffer.get(), n);
    } while (n == blockSize);
    return {reg ^ 0xFFFFFFFFu, status};
}

}  // namespace Crc32
