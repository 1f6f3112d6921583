// The Windows command-line splitter over arbitrary bytes. Every argument is
// non-empty, within the size limit and free of quotes, the arguments appear
// in the command line in order, and a command line without quotes splits
// exactly at the separators, long runs cut into pieces of the limit.
#include "platform/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsSeparator(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= ' '; }

std::vector<std::string> UnquotedModel(std::string_view line)
{
    std::vector<std::string> arguments;
    std::string current;
    for (char c : line) {
        if (IsSeparator(c)) {
            if (!current.empty())
                arguments.push_back(current);
            current.clear();
            continue;
        }
        if (current.size() == platform::kMaxArgumentBytes) {
            arguments.push_back(current);
            current.clear();
        }
        current += c;
    }
    if (!current.empty())
        arguments.push_back(current);
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view line = input.substr(0, input.find('\0'));
    const std::vector<std::string> arguments = platform::SplitCommandLine(input);

    std::size_t from = 0;
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.size() > platform::kMaxArgumentBytes ||
            argument.find('"') != std::string::npos)
            std::abort();
        for (char c : argument) {
            from = line.find(c, from);
            if (from == std::string_view::npos)
                std::abort();  // not a subsequence of the command line
            ++from;
        }
    }
    if (line.find('"') == std::string_view::npos && arguments != UnquotedModel(line))
        std::abort();
    return 0;
}
