// Names as the system compares them: components and the key that makes
// names of one file alike.
#include "platform/Files.h"
#include "platform/Names.h"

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
        EXPECT_EQ(platform::Components(Native(c.name)), c.parts);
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
        {"a", "A", platform::kNamesIgnoreCase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(platform::NameKey(Native(c.a)) == platform::NameKey(Native(c.b)), c.same);
    }
}

}  // namespace
