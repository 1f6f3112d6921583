// The CRCs of a list of files: in the list's order, whatever the workers
// finish first; each file read whole, small and large, by any name; what
// cannot be read told by the system's reason; and a stop that ends the
// run leaves nothing half-told.
#include "engine/Engine.h"
#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::PatternBytes;
using testsupport::WriteFile;

class Names final : public engine::FileList {
public:
    explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
    std::size_t Count() const override { return names_.size(); }
    std::string Name(std::size_t index) const override { return names_[index]; }

private:
    std::vector<std::string> names_;
};

struct Told {
    std::size_t index;
    std::string crc;  // empty when not read
    std::string error;
};

class Collect final : public engine::FilesObserver {
public:
    explicit Collect(std::size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}

    bool File(std::size_t index, const engine::FileSum& sum) override
    {
        std::string crc;
        if (sum.crc) {
            char text[9];
            std::snprintf(text, sizeof text, "%08X", *sum.crc);
            crc = text;
        }
        told.push_back({index, crc, sum.error});
        return told.size() < stopAfter_;
    }

    std::vector<Told> told;

private:
    std::size_t stopAfter_;
};

std::string Native(const std::string& name)
{
    std::string native = name;
#ifdef _WIN32
    for (char& c : native)
        c = c == '/' ? '\\' : c;
#endif
    return native;
}

class ChecksumFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sizes on both sides of what the queue of many reads takes, and
        // an early large file that the small ones after it finish before.
        const std::size_t sizes[] = {0, 1, 4096, 3 << 20, 128 * 1024, 128 * 1024 + 1, 70000, 5};
        for (std::size_t i = 0; i < 60; ++i) {
            const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
            const std::string content = PatternBytes(sizes[i % 8], static_cast<unsigned>(i));
            WriteFile(root_.path() / name, content);
            names_.push_back(Native(name));
            crcs_.push_back(testsupport::CrcHexOf(content));
        }
        // Two more names of files listed already.
        fs::create_hard_link(root_.path() / "d0/f0.bin", root_.path() / "twin0.bin");
        names_.push_back("twin0.bin");
        crcs_.push_back(crcs_[0]);
        fs::create_hard_link(root_.path() / "d0/f3.bin", root_.path() / "twin3.bin");
        names_.push_back("twin3.bin");
        crcs_.push_back(crcs_[3]);
        dir_ = platform::Directory::Open(root_.path().string());
        ASSERT_TRUE(dir_.IsOpen());
    }

    testsupport::TempDir root_;
    std::vector<std::string> names_;
    std::vector<std::string> crcs_;
    platform::Directory dir_;
};

TEST_F(ChecksumFiles, EveryFileInTheListsOrderOnAnyNumberOfWorkers)
{
    for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        const Names files(names_);
        Collect collect;
        engine::FilesOptions options;
        options.threads = threads;
        EXPECT_TRUE(engine::ChecksumFiles(dir_, files, options, collect));
        ASSERT_EQ(collect.told.size(), names_.size());
        for (std::size_t i = 0; i < names_.size(); ++i) {
            SCOPED_TRACE(names_[i]);
            EXPECT_EQ(collect.told[i].index, i);
            EXPECT_EQ(collect.told[i].crc, crcs_[i]);
            EXPECT_EQ(collect.told[i].error, "");
        }
    }
}

TEST_F(ChecksumFiles, WhatCannotBeReadIsToldWithTheSystemsReason)
{
    fs::create_directories(root_.path() / "adir");
    const Names files({names_[0], "missing.bin", "adir", names_[1]});
    Collect collect;
    EXPECT_TRUE(engine::ChecksumFiles(dir_, files, {}, collect));
    ASSERT_EQ(collect.told.size(), 4u);
    EXPECT_EQ(collect.told[0].crc, crcs_[0]);
    for (const std::size_t i : {1, 2}) {
        EXPECT_EQ(collect.told[i].crc, "") << i;
        EXPECT_NE(collect.told[i].error, "") << i;
    }
    EXPECT_EQ(collect.told[3].crc, crcs_[1]);
}

TEST_F(ChecksumFiles, AStopEndsTheRunWithEveryFileToldWholeOrNotAtAll)
{
    const Names files(names_);
    Collect collect(10);
    engine::FilesOptions options;
    options.threads = 2;
    EXPECT_FALSE(engine::ChecksumFiles(dir_, files, options, collect));
    ASSERT_EQ(collect.told.size(), 10u);
    for (std::size_t i = 0; i < collect.told.size(); ++i) {
        EXPECT_EQ(collect.told[i].index, i);
        EXPECT_EQ(collect.told[i].crc, crcs_[i]);
    }
}

}  // namespace
