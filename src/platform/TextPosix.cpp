#include "platform/Text.h"

namespace platform {

std::string Utf8FromSystem(const std::string& text) { return text; }

std::optional<std::string> SystemFromUtf8(const std::string& text) { return text; }

}  // namespace platform
