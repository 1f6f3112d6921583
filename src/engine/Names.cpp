/*
 * Turns file names into keys that can be compared as text, so that different spellings of one path
 * meet. A name is split at its separators, "." and ".." are resolved on the text alone without
 * asking the file system, and letter case is folded, for ASCII letters only, where the path
 * separator is a backslash.
 */
#include "engine/Names.h"

#include "platform/Files.h"

#include <algorithm>

namespace engine {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == platform::kPathSeparator || (SystemIgnoresCase() && c == '/'); }

}  // namespace

std::string FoldCase(std::string_view text)
{
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), LowerAscii);
    return folded;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool SystemIgnoresCase() { return platform::kPathSeparator == '\\'; }

std::vector<std::string> Components(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    const auto flush = [&] {
        if (part == "..") {
            // Only a real name can be cancelled: "a/../b" gives just "b", while "../../x" keeps
            // both "..".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (const char c : name) {
        if (IsSeparator(c))
            flush();
        else
            part += c;
    }
    flush();
    return parts;
}

std::string NameKey(const std::string& name)
{
    // The leading "/" keeps "/a/b", with key "/a/b/", apart from the relative "a/b", with key
    // "a/b/".
    std::string key = !name.empty() && IsSeparator(name.front()) ? "/" : "";
    for (const std::string& part : Components(name))
        key += (SystemIgnoresCase() ? FoldCase(part) : part) + '/';
    return key;
}

}  // namespace engine
