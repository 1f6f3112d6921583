#include "platform/Arguments.h"
#include "platform/Platform.h"

#include <utility>

namespace platform {
namespace {
std::vector<std::string> gArguments;
}  // namespace

void SetArguments(std::vector<std::string> arguments) { gArguments = std::move(arguments); }

std::optional<std::string> FirstArgument()
{
    // An empty argument is skipped, as the Windows rules skip an empty
    // quoted pair: it never names the root directory.
    for (std::size_t i = 1; i < gArguments.size(); ++i) {
        if (!gArguments[i].empty())
            return gArguments[i];
    }
    return std::nullopt;
}

}  // namespace platform
