// How crcdat shows a name to a person.
#include "crcdat/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
