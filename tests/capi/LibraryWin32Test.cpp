// liblindqvar on Windows: directory names in UTF-8, entry names in the
// ANSI code page and in UTF-8. Wine's ANSI code page in its default locale
// is 1252, which has "é" but no "日".
#include "lindqvar.h"

#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::CrcHexOf;
using testsupport::TempDir;
using testsupport::WriteFile;

fs::path FromUtf8(const std::string& utf8) { return fs::u8path(utf8); }

std::string Utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct Verdict {
    lq_result result;
    std::string reason;
    std::string nameUtf8;
    std::string name;
};

Verdict VerifyIn(const fs::path& start, const fs::path& list)
{
    Verdict verdict{};
    lq_run* run = lq_run_new();
    lq_run_set_start_dir(run, Utf8(start).c_str());
    lq_run_set_judge_all(run, 1);
    lq_run_set_entry_callback(
        run,
        [](void* user, const lq_entry* entry) {
            auto* v = static_cast<Verdict*>(user);
            v->nameUtf8 = entry->name_utf8;
            v->name.assign(entry->name, entry->name_length);
            return 0;
        },
        &verdict);
    verdict.result = lq_run_verify(run, Utf8(list).c_str());
    verdict.reason = lq_run_reason(run);
    lq_run_free(run);
    return verdict;
}

TEST(LibraryWin32, TakesDirectoriesInUtf8AndGivesNamesInBothForms)
{
    ASSERT_EQ(::GetACP(), 1252U) << "the rows below assume Wine's default code page";
    TempDir root;
    const fs::path pkg = root.path() / FromUtf8("caf\xc3\xa9 pkg");
    const fs::path start = root.path() / FromUtf8("st\xc3\xa9");
    fs::create_directories(pkg);
    fs::create_directories(start);
    WriteFile(pkg / FromUtf8("r\xc3\xa9sum\xc3\xa9.txt"), "cv");
    // The manifest names the file in code page 1252, as the verifier reads it.
    WriteFile(pkg / "crc.dat", "r\xe9sum\xe9.txt=" + CrcHexOf("cv") + "\r\n");

    const Verdict passed = VerifyIn(start, pkg);
    EXPECT_EQ(passed.result, LQ_PASS) << passed.reason;
    EXPECT_EQ(passed.name, "r\xe9sum\xe9.txt");
    EXPECT_EQ(passed.nameUtf8, "r\xc3\xa9sum\xc3\xa9.txt");

    // The failure's reason comes back in UTF-8 too.
    WriteFile(pkg / "crc.dat", "r\xe9sum\xe9.txt=00000000\r\n");
    EXPECT_EQ(VerifyIn(start, pkg).reason, "CRC does not match in file r\xc3\xa9sum\xc3\xa9.txt");
}

TEST(LibraryWin32, ADirectoryTheVerifierCannotBeGivenLeavesNoVerdict)
{
    TempDir root;
    const fs::path good = root.path() / "pkg";
    const fs::path foreign = root.path() / FromUtf8("\xe6\x97\xa5");  // U+65E5, not in 1252
    for (const fs::path& dir : {good, foreign}) {
        fs::create_directories(dir);
        WriteFile(dir / "a.txt", "a");
        WriteFile(dir / "crc.dat", "a.txt=" + CrcHexOf("a") + "\r\n");
    }
    EXPECT_EQ(VerifyIn(root.path(), good).result, LQ_PASS);
    const Verdict asList = VerifyIn(root.path(), foreign);
    EXPECT_EQ(asList.result, LQ_NO_VERDICT);
    EXPECT_NE(asList.reason.find("\xe6\x97\xa5"), std::string::npos) << asList.reason;
    EXPECT_EQ(VerifyIn(foreign, good).result, LQ_NO_VERDICT);

    lq_run* run = lq_run_new();
    EXPECT_EQ(lq_run_verify(run, "bad\xff"), LQ_ERROR);
    lq_run_free(run);
}

}  // namespace
