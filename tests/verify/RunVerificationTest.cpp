// Whole runs in this process, with operations of the platform failing on
// purpose: whatever fails, the run ends with a report that says so and never
// reads as a pass it should not be.
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Seam.h"
#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"
#include "verify/crcunit1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::seam::Hook;
using platform::seam::Operation;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kContent = testsupport::PatternBytes(3 * 16384 + 100, 5);

std::string Crc(const std::string& bytes) { return testsupport::CrcHexOf(bytes); }

class RunVerificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(start_);
        fs::create_directories(pkg_);
    }

    void TearDown() override
    {
        platform::seam::SetHook(nullptr);
        platform::seam::SetReadShaper(nullptr);
        fs::current_path(before_);
    }

    // Runs with the manifest directory as the argument and returns the
    // report; `end` gets how the run ended.
    std::string Run(Hook hook = nullptr, crcunit1::RunEnd* end = nullptr)
    {
        std::vector<std::string> args{"lindqvar", pkg_.string()};
        std::vector<char*> argv{args[0].data(), args[1].data()};
        platform::InitApplication(2, argv.data(), 3);
        fs::current_path(start_);
        platform::seam::SetHook(std::move(hook));
        const crcunit1::RunEnd ended = crcunit1::RunVerification();
        if (end != nullptr)
            *end = ended;
        platform::seam::SetHook(nullptr);
        fs::current_path(before_);
        return ReadFile(start_ / "handler.ini");
    }

    std::string Header() const { return "[crc]\r\n" + start_.string() + " " + pkg_.string() + "\r\n"; }

    fs::path before_ = fs::current_path();
    TempDir root_;
    fs::path start_ = root_.path() / "start";
    fs::path pkg_ = root_.path() / "pkg";
};

const std::string kPass = "test=1\r\n";
const std::string kMismatch = "test=0\r\nerror=CRC does not match in file f.bin\r\n";
const std::string kNotFound = "test=0\r\nerror=File could not be found: f.bin\r\n";

TEST_F(RunVerificationTest, FaultsNeverReadAsAPass)
{
    const fs::path file = pkg_ / "f.bin";
    int reads = 0;
    const struct {
        const char* name;
        std::string listedCrc;  // what the manifest lists for f.bin
        Hook hook;
        std::string verdict;
    } cases[] = {
        {"no fault", Crc(kContent), nullptr, kPass},
        {"the file cannot be opened, listed as empty content", "00000000",
         [](Operation op, const std::string&) { return op == Operation::OpenExclusive; }, kMismatch},
        {"a read fails part-way, listed as the part before", Crc(kContent.substr(0, 2 * 16384)),
         [&reads](Operation op, const std::string&) {
             // Counts the reads of the listed file only, not the manifest's.
             if (op == Operation::OpenExclusive)
                 reads = 0;
             return op == Operation::Read && reads >= 0 && ++reads == 3;
         },
         kMismatch},
        {"the file disappears between the existence test and the open", "00000000",
         [&file](Operation op, const std::string&) {
             if (op == Operation::OpenExclusive)
                 fs::remove(file);
             return false;
         },
         kMismatch},
        {"the change into the manifest's directory fails", Crc(kContent),
         [this](Operation op, const std::string& dir) {
             return op == Operation::SetCurrentDirectory && dir == pkg_.string();
         },
         kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, kContent);
        WriteFile(pkg_ / "crc.dat", "f.bin=" + c.listedCrc + "\r\n");
        reads = -1;
        EXPECT_EQ(Run(c.hook), Header() + c.verdict);
    }
}

TEST_F(RunVerificationTest, FailedChangeIntoTheStartDirectoryLooksUpWhereTheRunIs)
{
    // The start directory cannot be entered again: the second entry is
    // looked up where the first left the process, in the manifest's
    // directory, and is found there even though the start directory has a
    // damaged copy.
    WriteFile(pkg_ / "one.txt", "1");
    WriteFile(pkg_ / "two.txt", "2");
    WriteFile(start_ / "two.txt", "damaged");
    WriteFile(pkg_ / "crc.dat", "one.txt=" + Crc("1") + "\r\ntwo.txt=" + Crc("2") + "\r\n");
    int changes = 0;
    const std::string report = Run([&](Operation op, const std::string& dir) {
        return op == Operation::SetCurrentDirectory && dir == start_.string() && ++changes > 1;
    });
    EXPECT_EQ(report, Header() + kPass);
}

TEST_F(RunVerificationTest, EveryEntryIsLookedUpInTheStartDirectoryFirst)
{
    // The first entry is found only in the manifest's directory and leaves
    // the process there; the second must still be checked in the start
    // directory, where its right copy is.
    WriteFile(pkg_ / "first.txt", "1");
    WriteFile(start_ / "second.txt", "2");
    WriteFile(pkg_ / "second.txt", "damaged");
    WriteFile(pkg_ / "crc.dat", "first.txt=" + Crc("1") + "\r\nsecond.txt=" + Crc("2") + "\r\n");
    EXPECT_EQ(Run(), Header() + kPass);
}

TEST_F(RunVerificationTest, ReportThatCannotBeWrittenIsToldToTheCaller)
{
    // An earlier run's pass stays in a report that cannot be replaced, so
    // the run must say that this report is not its own.
    WriteFile(pkg_ / "f.bin", kContent);
    WriteFile(pkg_ / "crc.dat", "f.bin=" + Crc(kContent) + "\r\n");
    const struct {
        const char* name;
        Hook hook;
        crcunit1::RunEnd end;
    } cases[] = {
        {"written whole", nullptr, crcunit1::RunEnd::ReportWritten},
        {"cannot be created", [](Operation op, const std::string&) { return op == Operation::Create; },
         crcunit1::RunEnd::ReportNotWritten},
        {"the write fails", [](Operation op, const std::string&) { return op == Operation::Write; },
         crcunit1::RunEnd::ReportNotWritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(start_ / "handler.ini", "[crc]\r\nearlier run\r\ntest=1\r\n");
        crcunit1::RunEnd end{};
        const std::string report = Run(c.hook, &end);
        EXPECT_EQ(end, c.end);
        if (c.end == crcunit1::RunEnd::ReportWritten) {
            EXPECT_EQ(report, Header() + kPass);
        }
    }
}

TEST_F(RunVerificationTest, ShortAndInterruptedReadsChangeNothing)
{
    // Reads that deliver a few bytes at a time, every third one interrupted,
    // as network and FUSE file systems do: the file is still read whole.
    WriteFile(pkg_ / "f.bin", kContent);
    WriteFile(pkg_ / "crc.dat", "f.bin=" + Crc(kContent) + "\r\n");
    int calls = 0;
    platform::seam::SetReadShaper([&calls](std::size_t asked) -> std::size_t {
        return ++calls % 3 == 0 ? 0 : std::min<std::size_t>(asked, 1000);
    });
    EXPECT_EQ(Run(), Header() + kPass);
    EXPECT_GT(calls, 3 * 16384 / 1000);
}

}  // namespace
