// Runs the real program in scratch directories and checks the report byte
// for byte, the exit code, and that nothing is printed.
#include "checksum/Crc32.h"
#include "support/TestSupport.h"
#include "verify/CrcText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string CrcOf(const std::string& content)
{
    const std::uint32_t reg =
        Crc32::Crc32Update(0xFFFFFFFFu, content.data(), static_cast<std::int32_t>(content.size()));
    return crcunit1::CrcText(reg ^ 0xFFFFFFFFu);
}

struct RunResult {
    int exitCode = -1;  // -signal when killed by a signal
    std::string out;
    std::string err;
};

// Starts the program in `startDir` with `args`. With `endSessionPending`
// the program starts with SIGTERM already pending, as if a shutdown had
// arrived the moment it began.
RunResult RunLindqvar(const fs::path& startDir, const std::vector<std::string>& args, bool endSessionPending = false)
{
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    std::vector<std::string> argv;
    // Under valgrind's memcheck any error of the program fails the run.
    if (std::getenv("LINDQVAR_TEST_VALGRIND") != nullptr)
        argv = {"/usr/bin/valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite"};
    argv.push_back(LINDQVAR_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(startDir.c_str()) != 0)
            ::_exit(127);
        if (endSessionPending) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &set, nullptr);
            ::raise(SIGTERM);  // stays pending across exec
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// A start directory and a manifest directory side by side.
class EndToEnd : public ::testing::Test {
public:
    std::string Start(const std::string& rel = "") const { return rel.empty() ? start_.string() : (start_ / rel).string(); }
    std::string Pkg(const std::string& rel = "") const { return rel.empty() ? pkg_.string() : (pkg_ / rel).string(); }
    std::string Report() const { return ReadFile(start_ / "handler.ini"); }
    std::string Header(const std::string& listDir) const { return "[crc]\r\n" + start_.string() + " " + listDir + "\r\n"; }

    // Runs with the manifest directory as the argument and expects a normal end.
    std::string RunPkg()
    {
        const RunResult result = RunLindqvar(start_, {pkg_.string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        return Report();
    }

protected:
    TempDir root_;
    fs::path start_ = root_.path() / "start";
    fs::path pkg_ = root_.path() / "pkg";

    void SetUp() override
    {
        fs::create_directories(start_);
        fs::create_directories(pkg_);
    }
};

const std::string kPass = "test=1\r\n";
std::string NotFound(const std::string& name) { return "test=0\r\nerror=File could not be found: " + name + "\r\n"; }
std::string Mismatch(const std::string& name) { return "test=0\r\nerror=CRC does not match in file " + name + "\r\n"; }

const std::string kA = "alpha content\n";
const std::string kB = testsupport::PatternBytes(40000, 2);  // more than two 16 KiB blocks
const std::string kC = "";

struct Scenario {
    const char* name;
    std::function<void(EndToEnd&, const fs::path& start, const fs::path& pkg)> setup;
    std::string verdict;
};

class Scenarios : public EndToEnd {
public:
    void RunAll(const std::vector<Scenario>& scenarios)
    {
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(s.name);
            fs::remove_all(start_);
            fs::remove_all(pkg_);
            SetUp();
            s.setup(*this, start_, pkg_);
            EXPECT_EQ(RunPkg(), Header(pkg_.string()) + s.verdict);
        }
    }
};

void Manifest(const fs::path& pkg, const std::string& content) { WriteFile(pkg / "crc.dat", content); }

TEST_F(Scenarios, VerdictsOfTheVerificationLoop)
{
    RunAll({
        {"three entries that match",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             WriteFile(pkg / "sub/b.bin", kB);
             WriteFile(pkg / "c.empty", kC);
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\r\nsub/b.bin=" + CrcOf(kB) + "\r\nc.empty=00000000\r\n");
         },
         kPass},
        {"second of three missing; the third is never checked",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\r\ngone.txt=" + CrcOf(kA) + "\r\na.txt=00000000\r\n");
         },
         NotFound("gone.txt")},
        {"mismatch ends the run at the first failure",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt=00000001\r\nmissing=00000000\r\n");
         },
         Mismatch("a.txt")},
        {"lower-case hexadecimal does not match",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "b.bin", kB);
             std::string crc = CrcOf(kB);
             for (char& ch : crc)
                 ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
             Manifest(pkg, "b.bin=" + crc + "\r\n");
         },
         Mismatch("b.bin")},
        {"spaces around the equals are part of the fields",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt =" + CrcOf(kA) + "\r\n");
         },
         NotFound("a.txt ")},
        {"wrong copy in the start directory wins over a right one in the manifest's",
         [](EndToEnd&, const fs::path& start, const fs::path& pkg) {
             WriteFile(start / "a.txt", "damaged");
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\r\n");
         },
         Mismatch("a.txt")},
        {"right copy in the start directory is used",
         [](EndToEnd&, const fs::path& start, const fs::path& pkg) {
             WriteFile(start / "a.txt", kA);
             WriteFile(pkg / "a.txt", "damaged");
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\r\n");
         },
         kPass},
        {"file only in the manifest's directory is found there",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "only.txt", kA);
             Manifest(pkg, "only.txt=" + CrcOf(kA) + "\r\n");
         },
         kPass},
        {"an absolute name",
         [](EndToEnd& t, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "abs.txt", kA);
             Manifest(pkg, t.Pkg("abs.txt") + "=" + CrcOf(kA) + "\r\n");
         },
         kPass},
        {"a directory is not a file",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             fs::create_directories(pkg / "dir");
             Manifest(pkg, "dir=00000000\r\n");
         },
         NotFound("dir")},
        {"empty manifest",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) { Manifest(pkg, ""); },
         NotFound("")},
        {"blank line after the entries",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\r\n\r\n");
         },
         NotFound("")},
        {"LF-only manifest is one long entry",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\nb.bin=" + CrcOf(kB) + "\n");
         },
         Mismatch("a.txt")},
        {"nothing after a 1A byte is read",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, "a.txt=" + CrcOf(kA) + "\r\n\x1A" "missing=00000000\r\n");
         },
         kPass},
        {"the open manifest cannot be checksummed, even listed as 00000000",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) { Manifest(pkg, "crc.dat=00000000\r\n"); },
         Mismatch("crc.dat")},
        {"the report being written cannot be checksummed",
         [](EndToEnd&, const fs::path& start, const fs::path& pkg) {
             WriteFile(start / "handler.ini", "");
             Manifest(pkg, "handler.ini=00000000\r\n");
         },
         Mismatch("handler.ini")},
        {"backslashes separate directories; the report keeps them",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "data/sub/a.pak", kA);
             Manifest(pkg, "data\\sub\\a.pak=" + CrcOf(kA) + "\r\n");
         },
         kPass},
        {"backslash name that is missing is reported verbatim",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) { Manifest(pkg, "data\\none.pak=00000000\r\n"); },
         NotFound("data\\none.pak")},
        {"a symbolic link to a file is followed",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "target.bin", kB);
             fs::create_symlink(pkg / "target.bin", pkg / "link.bin");
             Manifest(pkg, "link.bin=" + CrcOf(kB) + "\r\n");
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
        {"a name with a NUL byte is never looked up",
         [](EndToEnd&, const fs::path&, const fs::path& pkg) {
             WriteFile(pkg / "a.txt", kA);
             Manifest(pkg, std::string("a.txt\0.evil=", 12) + CrcOf(kA) + "\r\n");
         },
         NotFound(std::string("a.txt\0.evil", 11))},
    });
}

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

TEST_F(EndToEnd, MissingManifest)
{
    EXPECT_EQ(RunPkg(), Header(Pkg()) + "test=0\r\nerror=crc.dat was not found in " + Pkg() + "\r\n");
    // A directory named crc.dat is no manifest either.
    fs::create_directories(pkg_ / "crc.dat");
    EXPECT_EQ(RunPkg(), Header(Pkg()) + "test=0\r\nerror=crc.dat was not found in " + Pkg() + "\r\n");
}

TEST_F(EndToEnd, WithoutAnArgumentNothingIsWritten)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        const RunResult result = RunLindqvar(start_, args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_FALSE(fs::exists(start_ / "handler.ini"));
    }
    WriteFile(start_ / "handler.ini", "earlier report");
    EXPECT_EQ(RunLindqvar(start_, {}).exitCode, 1);
    EXPECT_EQ(Report(), "earlier report");
}

TEST_F(EndToEnd, ArgumentsAndDirectoriesAreNormalised)
{
    WriteFile(pkg_ / "a.txt", kA);
    WriteFile(pkg_ / "crc.dat", "a.txt=" + CrcOf(kA) + "\r\n");
    const struct {
        std::vector<std::string> args;
        std::string listDir;
    } cases[] = {
        {{Pkg() + "/"}, Pkg()},                   // one trailing separator goes
        {{"../pkg"}, "../pkg"},                   // relative to the start directory
        {{"../pkg/"}, "../pkg"},
        {{"", Pkg()}, Pkg()},                     // an empty argument is skipped
        {{Pkg(), "/nonexistent"}, Pkg()},         // further arguments are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listDir);
        const RunResult result = RunLindqvar(start_, c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(Report(), Header(c.listDir) + kPass);
    }
}

TEST_F(EndToEnd, RelativeManifestDirectoryIsEnteredFromTheStartDirectory)
{
    // The file is only in pkg/; finding it needs the relative "../pkg" to be
    // entered from the start directory, not from wherever the run last was.
    WriteFile(pkg_ / "x/one.txt", kA);
    WriteFile(pkg_ / "x/two.txt", kB);
    WriteFile(pkg_ / "crc.dat", "x/one.txt=" + CrcOf(kA) + "\r\nx/two.txt=" + CrcOf(kB) + "\r\n");
    EXPECT_EQ(RunLindqvar(start_, {"../pkg"}).exitCode, 1);
    EXPECT_EQ(Report(), Header("../pkg") + kPass);
}

TEST_F(EndToEnd, ShortDirectoriesGainASeparator)
{
    // A start directory of three characters or fewer is written with a
    // trailing separator; "/" stays "/".
    const fs::path shortDir = "/lq";
    if (fs::exists(shortDir))
        GTEST_SKIP() << shortDir << " exists already";
    fs::create_directories(shortDir);
    WriteFile(shortDir / "f.txt", kA);
    WriteFile(shortDir / "crc.dat", "f.txt=" + CrcOf(kA) + "\r\n");
    EXPECT_EQ(RunLindqvar(shortDir, {"/"}).exitCode, 1);
    EXPECT_EQ(ReadFile(shortDir / "handler.ini"), "[crc]\r\n/lq/ /\r\ntest=0\r\nerror=crc.dat was not found in /\r\n");
    EXPECT_EQ(RunLindqvar(shortDir, {"."}).exitCode, 1);
    EXPECT_EQ(ReadFile(shortDir / "handler.ini"), "[crc]\r\n/lq/ ./\r\ntest=1\r\n");
    fs::remove_all(shortDir);
}

TEST_F(EndToEnd, DirectoriesWithSpacesAreWrittenUnquoted)
{
    const fs::path spaced = root_.path() / "my start";
    const fs::path pkg = root_.path() / "my pkg";
    WriteFile(pkg / "a file.txt", kA);
    WriteFile(pkg / "crc.dat", "a file.txt=" + CrcOf(kA) + "\r\n");
    fs::create_directories(spaced);
    EXPECT_EQ(RunLindqvar(spaced, {pkg.string()}).exitCode, 1);
    EXPECT_EQ(ReadFile(spaced / "handler.ini"), "[crc]\r\n" + spaced.string() + " " + pkg.string() + "\r\n" + kPass);
}

TEST_F(EndToEnd, EarlierReportIsReplacedEntirely)
{
    WriteFile(start_ / "handler.ini", std::string(50000, 'z'));
    WriteFile(pkg_ / "a.txt", kA);
    WriteFile(pkg_ / "crc.dat", "a.txt=" + CrcOf(kA) + "\r\n");
    EXPECT_EQ(RunPkg(), Header(Pkg()) + kPass);
}

TEST_F(EndToEnd, ReportThatCannotBeCreatedStillEndsNormally)
{
    fs::create_directories(start_ / "handler.ini");
    WriteFile(pkg_ / "crc.dat", "");
    const RunResult result = RunLindqvar(start_, {Pkg()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::is_directory(start_ / "handler.ini"));
}

TEST_F(EndToEnd, ShutdownEndsTheRunWithExitCodeZeroAndNoVerdict)
{
    WriteFile(pkg_ / "a.txt", kA);
    WriteFile(pkg_ / "crc.dat", "a.txt=" + CrcOf(kA) + "\r\n");
    const RunResult result = RunLindqvar(start_, {Pkg()}, /*endSessionPending=*/true);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Report().find("test="), std::string::npos) << Report();
}

}  // namespace
