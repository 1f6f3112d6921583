// Text in the system's 8-bit code page, the form every name of the platform
// layer takes, and in UTF-8. On POSIX a name is bytes and means the same in
// either form.
#pragma once

#include <optional>
#include <string>

namespace platform {

// `text` from the code page in UTF-8.
std::string Utf8FromSystem(const std::string& text);

// `text` from UTF-8 in the code page; none when it is not UTF-8 or holds a
// character the code page lacks (Windows only).
std::optional<std::string> SystemFromUtf8(const std::string& text);

}  // namespace platform
