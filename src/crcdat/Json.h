// JSON output through nlohmann-json. Names and CRC texts are bytes from a
// manifest, not always UTF-8: such text is shown with U+FFFD in place of
// what is not UTF-8, and a name also carries its bytes in hex.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace crcdat {

bool IsUtf8(const std::string& text);

// {"name": name} and, when the name is not UTF-8, "name_hex" with its bytes.
nlohmann::json NameJson(const std::string& name);

// One line of JSON; never throws on text that is not UTF-8.
std::string JsonDump(const nlohmann::json& value);

// A string as JSON text.
inline std::string JsonText(const std::string& text) { return JsonDump(nlohmann::json(text)); }

}  // namespace crcdat
