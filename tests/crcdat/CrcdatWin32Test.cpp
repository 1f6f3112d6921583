// crcdat.exe as Windows runs it: a console program that needs no DLL of the
// compiler, names in the system's code page, and names it cannot carry.
#include "crcdat/Crcdat.h"
#include "support/HeldFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <windows.h>

namespace crcdattest {
namespace {

TEST(CrcdatWin32, NamesAreWrittenInTheCodePageWithBackslashes)
{
    TempDir root;
    const fs::path pkg = root.path() / "pkg";
    WriteFile(pkg / "data" / "sub" / "a.txt", "a");
    // A name the ANSI code page holds (é is in every Western code page).
    const std::wstring accented = L"caf\u00e9.txt";
    WriteFile(pkg / accented, "cafe");
    const RunResult result = Crcdat(root.path(), {"create", "-o", "-", pkg.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    char ansi[16] = {};
    BOOL usedDefault = FALSE;
    ASSERT_GT(::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, accented.c_str(), -1, ansi, sizeof ansi, nullptr,
                                    &usedDefault),
              0);
    ASSERT_FALSE(usedDefault) << "the test needs a Western code page";
    EXPECT_EQ(result.out, Lines({Entry(ansi, "cafe"), Entry("data\\sub\\a.txt", "a")}));
}

TEST(CrcdatWin32, ANameOutsideTheCodePageIsRefused)
{
    TempDir root;
    const fs::path pkg = root.path() / "pkg";
    WriteFile(pkg / "ok.txt", "ok");
    WriteFile(pkg / std::wstring(L"\u4e2d\u6587.txt"), "chinese");  // no Western code page holds these
    RunResult result = Crcdat(root.path(), {"create", pkg.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("code page"), std::string::npos) << result.err;
    // Named so that the file can be found, never as question marks.
    EXPECT_NE(result.err.find("cannot list \\u4E2D\\u6587.txt"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('?'), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(pkg / "crc.dat"));
    result = Crcdat(root.path(), {"create", "--skip-unrepresentable", pkg.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(pkg / "crc.dat"), Lines({Entry("ok.txt", "ok")}));
}

// Writes a file by a name the plain calls cannot take: longer than they
// allow, or ending in a dot or a space, which they take off.
void WriteLiteral(const fs::path& path, const std::string& content)
{
    const std::wstring name = L"\\\\?\\" + fs::absolute(path).wstring();
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(file);
}

TEST(CrcdatWin32, NamesWindowsWouldChangeAreRefusedLikeAnyOther)
{
    TempDir root;
    const fs::path pkg = root.path() / "pkg";
    WriteFile(pkg / "ok.txt", "ok");
    for (const char* name : {"trail.", "space "}) {
        SCOPED_TRACE(name);
        fs::create_directories(pkg / "odd");
        const fs::path odd = pkg / "odd" / name;
        WriteLiteral(odd, "odd");
        RunResult result = Crcdat(root.path(), {"create", "-o", "-", pkg.string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("cannot list odd\\" + std::string(name) + ": ends in a dot or a space"),
                  std::string::npos)
            << result.err;
        result = Crcdat(root.path(), {"create", "--skip-unrepresentable", "-o", "-", pkg.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, Lines({Entry("ok.txt", "ok")}));
        // Only the literal form removes it, before anything walks the tree
        // by the plain calls again.
        EXPECT_TRUE(::DeleteFileW((L"\\\\?\\" + fs::absolute(odd).wstring()).c_str()));
    }
}

TEST(CrcdatWin32, ATreeUnderALongNameIsReadWhole)
{
    // The names in the manifest are what the verifier must open; how long
    // the way to the tree is here says nothing about that.
    TempDir root;
    fs::path pkg = root.path() / std::string(60, 'p');
    pkg /= std::string(140 - std::min<std::size_t>(140, pkg.string().size()) + 10, 'q');
    fs::create_directories(pkg);
    const std::string name(200, 'n');
    WriteLiteral(pkg / name, "long");
    ASSERT_GE((pkg / name).string().size(), 260u);
    const RunResult result = Crcdat(root.path(), {"create", "-o", "-", pkg.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, Lines({Entry(name, "long")}));
}

TEST(CrcdatWin32, AReportLindqvarCannotCreateMeansExitCodeFourAndNoVerdict)
{
    // A report another run holds (no write sharing), or a directory in its
    // place: lindqvar.exe ends with 4, and crcdat says so.
    TempDir root;
    const fs::path start = root.path() / "start";
    const fs::path pkg = root.path() / "pkg";
    WriteFile(pkg / "a.txt", "a");
    WriteFile(pkg / "crc.dat", Lines({Entry("a.txt", "a")}));
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by another run" : "a directory");
        fs::remove_all(start);
        fs::create_directories(start);
        std::unique_ptr<testsupport::HeldFile> holder;
        if (held) {
            WriteFile(start / "handler.ini", "another run's");
            holder = std::make_unique<testsupport::HeldFile>((start / "handler.ini").string());
        } else {
            fs::create_directory(start / "handler.ini");
        }
        const RunResult predicted = Crcdat(start, {"check", "--format", "json", pkg.string()});
        EXPECT_EQ(predicted.exitCode, 1) << predicted.err;
        const nlohmann::json doc = nlohmann::json::parse(predicted.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << predicted.out;
        EXPECT_EQ(doc["verdict"]["exit_code"], 4);
        EXPECT_EQ(doc["verdict"]["test"], nullptr);
        EXPECT_EQ(LibraryVerdict(start, pkg), "no verdict, exit code 4");
        EXPECT_EQ(Lindqvar(start, {pkg.string()}).exitCode, 4);
        if (held) {
            holder.reset();
            EXPECT_EQ(ReadFile(start / "handler.ini"), "another run's");
        }
    }
}

}  // namespace
}  // namespace crcdattest
