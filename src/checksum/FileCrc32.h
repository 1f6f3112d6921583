// The CRC-32 of a file's whole content, read from disk in blocks.
#pragma once

#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Crc32 {

constexpr std::int32_t kDefaultBlockSize = 65536;

// Size of the read buffer FileCrc32(fileName) allocates and of each read it
// makes. Callers may change it between calls; a value below 1 means the
// default.
extern std::int32_t Crc32BlockSize;

// How much of a file FileCrc32 folded.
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

// The CRC-32 of a file's content, read in blocks of the buffer's size from
// a file opened read-only with no sharing. A file that cannot be opened
// yields 00000000, the value of empty content; a read that fails ends the
// content there. `status` tells those cases from a whole read. `found` is
// what the existence test said of this very name just before, when the
// caller has it (see platform::File::OpenExclusive).
FileChecksum FileCrc32(const std::string& fileName, const ReadBuffer& buffer,
                       const platform::FileStatus* found = nullptr);

// Told after every read how many bytes it brought, and asked whether to
// stop reading: progress grows while a large file is read, and an end
// requested meanwhile does not wait for its last byte.
using BlockCheck = std::function<bool(std::int32_t bytes)>;

// The CRC-32 of an open file's content, from where it stands to its end,
// in blocks of the buffer's size; a file not open yields 00000000 with
// OpenFailed. When `afterBlock` says to stop with more of the file to
// read, reading ends there with Stopped.
FileChecksum ChecksumFile(platform::File& file, const ReadBuffer& buffer, const BlockCheck& afterBlock = {});

// The same with a buffer of Crc32BlockSize bytes allocated for this file
// alone. Throws std::bad_alloc when it cannot be allocated; nothing is
// opened then.
FileChecksum FileCrc32(const std::string& fileName, const platform::FileStatus* found = nullptr);

}  // namespace Crc32
