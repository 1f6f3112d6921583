#include "platform/CommandLine.h"

namespace platform {
namespace {

bool IsSeparator(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 1 && byte <= ' ';
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine)
{
    commandLine = commandLine.substr(0, commandLine.find('\0'));
    const std::size_t size = commandLine.size();
    const auto at = [&](std::size_t k) { return k < size ? commandLine[k] : '\0'; };

    std::vector<std::string> arguments;
    std::size_t i = 0;
    bool quoted = false;
    for (;;) {
        // Between arguments: skip separators and empty quoted pairs. An
        // argument cut inside quotes goes on without this step.
        if (!quoted) {
            while (IsSeparator(at(i)) || (at(i) == '"' && at(i + 1) == '"'))
                i += IsSeparator(at(i)) ? 1 : 2;
        }
        if (i >= size)
            break;

        std::string argument;
        while (i < size) {
            const char c = commandLine[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if ((!quoted && IsSeparator(c)) || argument.size() == kMaxArgumentBytes)
                break;
            argument += c;
            ++i;
        }
        if (!argument.empty())
            arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace platform
