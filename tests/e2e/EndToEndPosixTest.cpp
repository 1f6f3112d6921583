// End-to-end scenarios only POSIX has: symbolic links, FIFOs, devices,
// advisory locks, a shutdown by signal.
#include "e2e/EndToEnd.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

std::vector<Scenario> PlatformScenarios()
{
    return {
        {"spaces around the equals are part of the fields",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt =" + CrcHexOf(kA) + "\r\n");
         },
         NotFound("a.txt ")},
        {"a symbolic link to a file is followed",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "target.bin", kB);
             fs::create_symlink(pkg / "target.bin", pkg / "link.bin");
             Manifest(pkg, "link.bin=" + CrcHexOf(kB) + "\r\n");
         },
         kPass},
        {"a FIFO never blocks the run: not found",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             ASSERT_EQ(::mkfifo((pkg / "fifo").c_str(), 0600), 0);
             Manifest(pkg, "fifo=00000000\r\n");
         },
         NotFound("fifo")},
        {"a device never ends the run: not found",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) { Manifest(pkg, "/dev/zero=00000000\r\n"); },
         NotFound("/dev/zero")},
    };
}

namespace {

TEST_F(EndToEnd, FileLockedByAnotherProcessNeverPasses)
{
    // Empty content listed as 00000000 would pass if the unreadable file
    // were folded as empty content.
    WriteFile(pkg_ / "held.bin", "");
    WriteFile(pkg_ / "crc.dat", "held.bin=00000000\r\n");
    const int fd = ::open(Pkg("held.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(RunPkg(), Header(Pkg()) + Mismatch("held.bin"));
    ::close(fd);
    EXPECT_EQ(RunPkg(), Header(Pkg()) + kPass);
}


TEST_F(EndToEnd, ShortDirectoriesGainASeparator)
{
    // A start directory of three characters or fewer is written with a
    // trailing separator; "/" stays "/". Only the filesystem root has room
    // for such a name: a free two-letter one is taken, and always removed.
    std::string name;
    for (char first = 'a'; first <= 'z' && name.empty(); ++first) {
        for (char second = 'a'; second <= 'z' && name.empty(); ++second) {
            const std::string candidate{'/', first, second};
            if (::mkdir(candidate.c_str(), 0700) == 0)
                name = candidate;
        }
    }
    if (name.empty())
        GTEST_SKIP() << "no two-letter name is free at the filesystem root";
    struct Remove {
        fs::path dir;
        ~Remove() { fs::remove_all(dir); }
    } remove{name};
    const fs::path shortDir = name;
    WriteFile(shortDir / "f.txt", kA);
    WriteFile(shortDir / "crc.dat", "f.txt=" + CrcHexOf(kA) + "\r\n");
    EXPECT_EQ(RunLindqvar(shortDir, {"/"}).exitCode, kNormalEnd);
    EXPECT_EQ(ReadFile(shortDir / "handler.ini"),
              "[crc]\r\n" + name + "/ /\r\ntest=0\r\nerror=crc.dat was not found in /\r\n");
    EXPECT_EQ(RunLindqvar(shortDir, {"."}).exitCode, kNormalEnd);
    EXPECT_EQ(ReadFile(shortDir / "handler.ini"), "[crc]\r\n" + name + "/ ./\r\ntest=1\r\n");
}

TEST_F(EndToEnd, AReportThatCannotBeCreatedWholeEndsWithFourAndTouchesNothing)
{
    WriteFile(pkg_ / "a.txt", kA);
    WriteFile(pkg_ / "crc.dat", "a.txt=" + CrcHexOf(kA) + "\r\n");
    const std::string kPrecious = "precious, not the report\n";
    const fs::path report = start_ / "handler.ini";
    const struct {
        const char* name;
        std::function<void()> setup;
        std::function<void()> untouched;
    } cases[] = {
        {"a link to a file: the file keeps its content",
         [&] {
             WriteFile(start_ / "precious.txt", kPrecious);
             fs::create_symlink("precious.txt", report);
         },
         [&] { EXPECT_EQ(ReadFile(start_ / "precious.txt"), kPrecious); }},
        {"a link leading nowhere: nothing is created where it leads",
         [&] { fs::create_symlink(root_.path() / "created-through-link", report); },
         [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(root_.path() / "created-through-link"))); }},
        {"a link to a device where every write fails", [&] { fs::create_symlink("/dev/full", report); }, [] {}},
        {"a directory", [&] { fs::create_directory(report); }, [&] { EXPECT_TRUE(fs::is_directory(report)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(start_);
        fs::remove_all(root_.path() / "created-through-link");
        fs::create_directories(start_);
        c.setup();
        const bool wasLink = fs::is_symlink(report);
        const RunResult result = RunLindqvar(start_, {Pkg()});
        EXPECT_EQ(result.exitCode, kReportNotWritten);
        EXPECT_EQ(result.out + result.err, "");
        EXPECT_EQ(fs::is_symlink(report), wasLink);
        c.untouched();
    }
}

TEST_F(EndToEnd, AReportHeldByAnotherRunIsLeftWholeAndTheSecondRunEndsWithFour)
{
    // The first run holds its report exclusively while it runs; the second
    // neither truncates nor adds to it.
    WriteFile(pkg_ / "crc.dat", "missing.txt=00000000\r\n");
    const std::string first = "[crc]\r\n" + Start() + " /elsewhere\r\ntest=1\r\n";
    WriteFile(start_ / "handler.ini", first);
    const int fd = ::open(Start("handler.ini").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(RunLindqvar(start_, {Pkg()}).exitCode, kReportNotWritten);
    EXPECT_EQ(Report(), first);
    ::close(fd);
    EXPECT_EQ(RunPkg(), Header(Pkg()) + NotFound("missing.txt"));
}

TEST_F(EndToEnd, ASecondRunMeanwhileCannotMixItsReportIntoTheFirst)
{
    // Two real runs in one start directory: while the first reads a large
    // file, the second fails at once, and none of its lines reach the
    // first one's report. The first is then ended, leaving its header.
    const fs::path big = pkg_ / "huge.bin";
    { std::ofstream(big).close(); }
    fs::resize_file(big, std::uintmax_t{64} << 30);  // sparse: all zeros
    WriteFile(pkg_ / "crc.dat", "huge.bin=00000000\r\n");
    const fs::path other = root_.path() / "other";
    WriteFile(other / "crc.dat", "missing.txt=00000000\r\n");
    RunResult second;
    const RunResult first = testsupport::RunProgramWhileReading(LINDQVAR_EXE, start_, {Pkg()}, big, [&](long pid) {
        second = RunLindqvar(start_, {other.string()});
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    });
    EXPECT_EQ(second.exitCode, kReportNotWritten);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(Report(), Header(Pkg()));
}

TEST_F(EndToEnd, AnEndRequestedWhileALargeFileIsReadEndsTheRunThere)
{
    // A sparse file far larger than could be read in the test's time, as
    // the only entry and as the first of two: the request must neither wait
    // for the file's end nor be lost with the last entry.
    const fs::path big = pkg_ / "huge.bin";
    { std::ofstream(big).close(); }
    fs::resize_file(big, std::uintmax_t{64} << 30);
    WriteFile(pkg_ / "a.txt", kA);
    for (const std::string manifest : {"huge.bin=00000000\r\n", "huge.bin=00000000\r\na.txt=00000000\r\n"}) {
        SCOPED_TRACE(manifest);
        WriteFile(pkg_ / "crc.dat", manifest);
        const RunResult result = testsupport::RunProgramSignalledWhileReading(LINDQVAR_EXE, start_, {Pkg()}, SIGTERM, big);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(Report().find("test="), std::string::npos) << Report();
    }
}

TEST_F(EndToEnd, ShutdownEndsTheRunWithExitCodeZeroAndNoVerdict)
{
    WriteFile(pkg_ / "a.txt", kA);
    WriteFile(pkg_ / "crc.dat", "a.txt=" + CrcHexOf(kA) + "\r\n");
    const RunResult result = testsupport::RunProgramWithShutdownPending(LINDQVAR_EXE, start_, {Pkg()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Report().find("test="), std::string::npos) << Report();
}


}  // namespace
}  // namespace e2e
