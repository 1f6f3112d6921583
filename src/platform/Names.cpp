/*
 * Folds the case of names, splits them into components and joins these into keys for comparison.
 * FoldCase and Components both step with NextCharacter, so a byte inside a longer character is
 * never taken for a letter or separator. NameKey builds on both.
 */
#include "platform/Names.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>

namespace platform {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Names are in the system's form: in a double-byte ANSI code page the
// second byte of a character may be a letter's byte, and stays as it is.
std::string FoldCase(std::string_view text)
{
    std::string folded(text);
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t next = NextCharacter(folded, at);
        if (next == at + 1)
            folded[at] = LowerAscii(folded[at]);
        at = next;
    }
    return folded;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // Folding keeps the length, so unequal sizes settle the answer without making copies.
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

std::vector<std::string> Components(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    const auto flush = [&] {
        if (part == "..") {
            // A ".." with nothing to take back stays: "../../a" gives "..", "..", "a", while
            // "x/../a" gives just "a".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t next = NextCharacter(name, at);
        if (next == at + 1 && kSeparators.find(name[at]) != std::string_view::npos)
            flush();
        else
            part.append(name, at, next - at);
        at = next;
    }
    // The last component has no separator after it to flush it.
    flush();
    return parts;
}

std::string NameKey(const std::string& name)
{
    // Components drops a leading separator; this keeps "/a" (key "/a/") apart from "a" (key "a/").
    std::string key = !name.empty() && kSeparators.find(name.front()) != std::string_view::npos ? "/" : "";
    for (const std::string& part : Components(name))
        key += (kNamesIgnoreCase ? FoldCase(part) : part) + '/';
    return key;
}

}  // namespace platform
