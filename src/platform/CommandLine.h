// The Windows command-line rules, as plain string code so that they can be
// tested and fuzzed on any platform. Only the Win32 side applies them, to
// the raw command line the system hands the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The most bytes one argument holds.
inline constexpr std::size_t kMaxArgumentBytes = 4096;

// Splits a raw command line into its arguments; the program name is
// argument 0.
//  - Bytes 1 to 32 (space and the control characters) separate arguments,
//    outside double quotes.
//  - Double quotes group bytes, separators included, and are removed; an
//    empty quoted pair at the start of an argument is skipped like a
//    separator. There is no way to write a literal quote.
//  - A backslash is an ordinary byte.
//  - An argument holds at most kMaxArgumentBytes bytes. The bytes after
//    that, quoted or not, continue as the next argument, which begins in
//    the same quoting state.
//  - An argument that ends up empty (a lone quote) is no argument.
//  - A NUL byte ends the command line.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace platform
