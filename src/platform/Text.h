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

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF.
bool IsUtf8(const std::string& text);

// The Windows code pages names can be written in and read from: the ANSI
// code pages of Windows' locales (874, 932, 936, 949, 950, 1250-1258).
bool KnownCodePage(unsigned codePage);

// `text` from the system's form (UTF-8 on POSIX, the ANSI code page on
// Windows) in the Windows code page `codePage`, and back; none when it
// holds a character the other side lacks, or bytes that are no text in
// its own.
std::optional<std::string> ToCodePage(const std::string& text, unsigned codePage);
std::optional<std::string> FromCodePage(const std::string& text, unsigned codePage);

}  // namespace platform
