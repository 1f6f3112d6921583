#include "platform/Arguments.h"
#include "platform/Process.h"

#include <utility>

namespace platform {
namespace {
std::vector<std::string>& Stored()
{
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

void SetArguments(std::vector<std::string> arguments) { Stored() = std::move(arguments); }

const std::vector<std::string>& Arguments() { return Stored(); }

std::optional<std::string> FirstArgument()
{
    // An empty argument is skipped, as the Windows rules skip an empty
    // quoted pair: it never names the root directory.
    const std::vector<std::string>& arguments = Stored();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty())
            return arguments[i];
    }
    return std::nullopt;
}

}  // namespace platform
