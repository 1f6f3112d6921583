#include "crcdat/Json.h"

#include <cstdio>

namespace crcdat {

bool IsUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

void SetText(nlohmann::json& object, const std::string& key, const std::string& text)
{
    object[key] = text;
    if (!IsUtf8(text)) {
        std::string hex;
        char digits[3];
        for (const char c : text) {
            (void)std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
            hex += digits;
        }
        object[key + "_hex"] = hex;
    }
}

nlohmann::json NameJson(const std::string& name)
{
    nlohmann::json object = nlohmann::json::object();
    SetText(object, "name", name);
    return object;
}

std::string JsonDump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonStream::Separate()
{
    if (open_.empty())
        return;
    if (!open_.back().empty)
        out_(",");
    open_.back().empty = false;
}

void JsonStream::BeginObject()
{
    Separate();
    out_("{");
    open_.push_back({false, true});
}

void JsonStream::Member(const std::string& key, const nlohmann::json& value)
{
    Separate();
    out_(JsonDump(nlohmann::json(key)) + ":" + JsonDump(value));
}

void JsonStream::TextMember(const std::string& key, const std::string& text)
{
    nlohmann::json members = nlohmann::json::object();
    SetText(members, key, text);
    for (const auto& [name, value] : members.items())
        Member(name, value);
}

void JsonStream::BeginArray(const std::string& key)
{
    Separate();
    out_(JsonDump(nlohmann::json(key)) + ":[");
    open_.push_back({true, true});
}

void JsonStream::Element(const nlohmann::json& value)
{
    Separate();
    out_(JsonDump(value));
}

void JsonStream::End()
{
    if (open_.empty())
        return;
    const bool array = open_.back().array;
    open_.pop_back();
    out_(array ? "]" : "}");
    if (open_.empty())
        out_("\n");
}

}  // namespace crcdat
