// Names as the system compares them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ASCII letters in lower case; other bytes as they are.
std::string FoldCase(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The components of a name split at the system's separators ('/' too on
// Windows), with "." dropped and ".." taking one back.
std::vector<std::string> Components(const std::string& name);

// One key for the names that reach one file by the same way: "a", "./a"
// and "x/../a" alike, and "A" too where the system ignores case.
std::string NameKey(const std::string& name);

}  // namespace platform
