#include "checksum/FileCrc32.h"
#include "platform/Seam.h"
#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Crc32::ReadStatus;
using platform::seam::Operation;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::CrcOf;

class FileCrc32Test : public ::testing::Test {
protected:
    void TearDown() override { platform::seam::SetHook(nullptr); }

    // The file opened as the verifier opens it, read in blocks of
    // `blockSize` bytes (below 1: the default).
    static Crc32::FileChecksum Checksum(const std::string& name, std::int32_t blockSize = Crc32::kDefaultBlockSize)
    {
        platform::File file = platform::File::OpenExclusive(name);
        return Crc32::ChecksumFile(file, Crc32::ReadBuffer(blockSize));
    }

    // Counts the reads ChecksumFile makes; the read numbered `failingRead`
    // (from 1) fails.
    void WatchReads(int failingRead = 0)
    {
        reads_ = 0;
        platform::seam::SetHook([this, failingRead](Operation op, const std::string&) {
            return op == Operation::Read && ++reads_ == failingRead;
        });
    }

    TempDir dir_;
    int reads_ = 0;
};

TEST_F(FileCrc32Test, ValueDoesNotDependOnTheBlockSize)
{
    for (std::size_t size : {0u, 1u, 16383u, 16384u, 16385u, 65536u, 100000u}) {
        const std::string content = testsupport::PatternBytes(size, static_cast<unsigned>(size));
        WriteFile(dir_ / "f", content);
        for (std::int32_t blockSize : {1, 7, 4096, 16384, 65536, 1 << 20}) {
            SCOPED_TRACE("size " + std::to_string(size) + " block " + std::to_string(blockSize));
            const Crc32::FileChecksum result = Checksum(dir_ / "f", blockSize);
            EXPECT_EQ(result.crc, CrcOf(content));
            EXPECT_EQ(result.status, ReadStatus::Whole);
        }
    }
}

TEST_F(FileCrc32Test, ReadsUntilTheFirstShortBlock)
{
    const struct {
        std::size_t size;
        std::int32_t blockSize;
        int reads;
    } cases[] = {
        {0, 16384, 1},          // one read of 0 bytes
        {16384, 16384, 2},      // a whole block, then 0 bytes
        {16384, 65536, 1},      // one short read
        {16385, 16384, 2},      // a whole block, then 1 byte
        {3 * 16384, 16384, 4},  // three whole blocks, then 0 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " block " + std::to_string(c.blockSize));
        const std::string content = testsupport::PatternBytes(c.size);
        WriteFile(dir_ / "f", content);
        WatchReads();
        EXPECT_EQ(Checksum(dir_ / "f", c.blockSize).crc, CrcOf(content));
        EXPECT_EQ(reads_, c.reads);
    }
}

TEST_F(FileCrc32Test, ABlockSizeBelowOneFallsBackToTheDefault)
{
    const std::string content = testsupport::PatternBytes(70000);
    WriteFile(dir_ / "f", content);
    for (std::int32_t blockSize : {0, -1}) {
        WatchReads();
        EXPECT_EQ(Checksum(dir_ / "f", blockSize).crc, CrcOf(content)) << blockSize;
        EXPECT_EQ(reads_, 2) << blockSize;  // 65536 bytes, then the rest
    }
}

TEST_F(FileCrc32Test, FileThatCannotBeOpenedReadsAsEmptyContent)
{
    WriteFile(dir_ / "held", "some content");
    platform::seam::SetHook([](Operation op, const std::string&) { return op == Operation::OpenExclusive; });
    const Crc32::FileChecksum held = Checksum(dir_ / "held");
    EXPECT_EQ(held.crc, 0u);
    EXPECT_EQ(held.status, ReadStatus::OpenFailed);

    platform::seam::SetHook(nullptr);
    const Crc32::FileChecksum missing = Checksum(dir_ / "missing");
    EXPECT_EQ(missing.crc, 0u);
    EXPECT_EQ(missing.status, ReadStatus::OpenFailed);
}

TEST_F(FileCrc32Test, ReadFailingPartWayCoversOnlyTheBlocksBefore)
{
    const std::string content = testsupport::PatternBytes(5 * 16384);
    WriteFile(dir_ / "f", content);
    WatchReads(3);
    const Crc32::FileChecksum result = Checksum(dir_ / "f", 16384);
    EXPECT_EQ(result.crc, CrcOf(content.substr(0, 2 * 16384)));
    EXPECT_EQ(result.status, ReadStatus::ReadFailed);
    EXPECT_EQ(reads_, 3);
}

TEST_F(FileCrc32Test, FailedFirstReadOfAnEmptyFileIsNotAWholeRead)
{
    WriteFile(dir_ / "empty", "");
    WatchReads(1);
    const Crc32::FileChecksum result = Checksum(dir_ / "empty");
    EXPECT_EQ(result.crc, 0u);
    EXPECT_EQ(result.status, ReadStatus::ReadFailed);
}

}  // namespace
