// Names as the system compares them: components and the key that makes
// names of one file alike.
#include "crcdat/Messages.h"
#include "engine/Names.h"

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string Native(std::string name)
{
    for (char& c : name)
        c = c == '/' ? kSep : c;
    return name;
}

TEST(Components, DotsAreTakenOutAndSeparatorsRepeatedCountOnce)
{
    const struct {
        const char* name;
        std::vector<std::string> parts;
    } cases[] = {
        {"a", {"a"}},
        {"a/b/c", {"a", "b", "c"}},
        {"./a//b/", {"a", "b"}},
        {"a/../b", {"b"}},
        {"../a", {"..", "a"}},
        {"a/../../b", {"..", "b"}},
        {"", {}},
        {".", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine::Components(Native(c.name)), c.parts);
    }
}

TEST(NameKey, OneKeyForTheNamesOfOneFile)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"a", "./a", true},
        {"a", "x/../a", true},
        {"d/a", "d//a", true},
        {"a", "/a", false},  // relative and absolute
        {"a", "b", false},
        {"a", "A", engine::SystemIgnoresCase()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(engine::NameKey(Native(c.a)) == engine::NameKey(Native(c.b)), c.same);
    }
}

TEST(Printable, NoTwoNamesLookAlike)
{
    // A name shows as it is unless it holds what would not print; then it
    // is quoted as a shell quotes, so that a tab never looks like the four
    // characters \x09, and backslashes between directories stay single.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"data\\level1.pak", "data\\level1.pak"},
        {"a b.txt", "a b.txt"},
        {"tab\there", "$'tab\\there'"},
        {"tab\\x09here", "tab\\x09here"},
        {"lf\nin\\dir", "$'lf\\nin\\\\dir'"},
        {"cr\r", "$'cr\\r'"},
        {"bell\x07's", "$'bell\\x07\\'s'"},
        {"del\x7F", "$'del\\x7F'"},
        {"$'looks quoted'", "$'$\\'looks quoted\\''"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
#ifdef _WIN32
        {"caf\xE9", "caf\xE9"},  // the code page's own letter
#else
        {"caf\xE9", "$'caf\\xE9'"},  // not UTF-8
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crcdat::Printable(c.name), c.shown);
    }
}

}  // namespace
