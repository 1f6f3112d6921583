// End-to-end scenarios only POSIX has: symbolic links, FIFOs, devices,
// advisory locks, a shutdown by signal.
#include "e2e/EndToEnd.h"

#include <fcntl.h>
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

TEST_F(EndToEnd, ReportOnAFullDeviceIsLostAndTheRunSaysSo)
{
    // The report path leads to a device where every write fails.
    WriteFile(pkg_ / "a.txt", kA);
    WriteFile(pkg_ / "crc.dat", "a.txt=" + CrcHexOf(kA) + "\r\n");
    fs::create_symlink("/dev/full", start_ / "handler.ini");
    const RunResult result = RunLindqvar(start_, {Pkg()});
    EXPECT_EQ(result.exitCode, kReportNotWritten);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::is_symlink(start_ / "handler.ini"));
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
