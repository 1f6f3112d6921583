// crcdat.exe as Windows runs it: a console program that needs no DLL of the
// compiler, names in the system's code page, and names it cannot carry.
#include "crcdat/Crcdat.h"
#include "support/HeldFile.h"

#include <nlohmann/json.hpp>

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
    EXPECT_FALSE(fs::exists(pkg / "crc.dat"));
    result = Crcdat(root.path(), {"create", "--skip-unrepresentable", pkg.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(pkg / "crc.dat"), Lines({Entry("ok.txt", "ok")}));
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
        EXPECT_EQ(Lindqvar(start, {pkg.string()}).exitCode, 4);
        if (held) {
            holder.reset();
            EXPECT_EQ(ReadFile(start / "handler.ini"), "another run's");
        }
    }
}

}  // namespace
}  // namespace crcdattest
