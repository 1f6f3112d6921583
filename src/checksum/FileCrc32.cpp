#include "checksum/FileCrc32.h"

#include "checksum/Crc32.h"

#include <new>

namespace Crc32 {

namespace {
constexpr std::size_t kBufferAlignment = 64;
}  // namespace

void ReadBuffer::AlignedDelete::operator()(unsigned char* p) const
{
    ::operator delete[](p, std::align_val_t{kBufferAlignment});
}

// A block size of zero would make every empty read look like a full block
// and the loop would never end.
ReadBuffer::ReadBuffer(std::int32_t size)
    : size_(size > 0 ? size : kDefaultBlockSize),
      bytes_(static_cast<unsigned char*>(
          ::operator new[](static_cast<std::size_t>(size_), std::align_val_t{kBufferAlignment})))
{
}

FileChecksum ChecksumFile(platform::File& file, const ReadBuffer& buffer, const BlockCheck& afterBlock)
{
    const std::int32_t blockSize = buffer.size();
    ReadStatus status = file.IsOpen() ? ReadStatus::Whole : ReadStatus::OpenFailed;
    std::uint32_t reg = 0xFFFFFFFFu;
    std::int32_t n;
    do {
        n = file.Read(buffer.data(), blockSize);
        if (n < 0 && status == ReadStatus::Whole)
            status = ReadStatus::ReadFailed;
        reg = Crc32Update(reg, buffer.data(), n);
        if (n > 0 && afterBlock && afterBlock(n) && n == blockSize) {
            status = ReadStatus::Stopped;
            break;
        }
    } while (n == blockSize);
    return {reg ^ 0xFFFFFFFFu, status};
}

}  // namespace Crc32
