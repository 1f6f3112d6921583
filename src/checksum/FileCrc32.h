// The CRC-32 of a file's whole content, read from disk in blocks.
#pragma once

#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Crc32 {

constexpr std::int32_t kDefaultBlockSize = 65536;

// How much of a file ChecksumFile folded.
enum class ReadStatus {
    Whole,       // every byte of the file
    OpenFailed,  // nothing: the file could not be opened
    ReadFailed,  // only the bytes before a read that failed
    Stopped,     // only the bytes before the caller asked to stop
};

struct FileChecksum {
    std::uint32_t crc;
    ReadStatus status;
};

// A read buffer that one caller may use for many files, aligned to a cache
// line so that no wide load of the CRC kernels straddles two lines. A size
// below 1 means the default block size.
class ReadBuffer {
public:
    explicit ReadBuffer(std::int32_t size);
    std::int32_t size() const { return size_; }
    unsigned char* data() const { return bytes_.get(); }

private:
    struct AlignedDelete {
        void operator()(unsigned char* p) const;
    };
    std::int32_t size_;
    std::unique_ptr<unsigned char[], AlignedDelete> bytes_;
};

// Told after every read how many bytes it brought, and asked whether to
// stop reading: progress grows while a large file is read, and an end
// requested meanwhile does not wait for its last byte.
using BlockCheck = std::function<bool(std::int32_t bytes)>;

// The CRC-32 of an open file's content, from where it stands to its end,
// in blocks of the buffer's size. A file not open (one that could not be
// opened) yields 00000000, the value of empty content, with OpenFailed; a
// read that fails ends the content there, with ReadFailed. When
// `afterBlock` says to stop with more of the file to read, reading ends
// there with Stopped.
FileChecksum ChecksumFile(platform::File& file, const ReadBuffer& buffer, const BlockCheck& afterBlock = {});

}  // namespace Crc32
