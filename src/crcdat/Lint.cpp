#include "crcdat/Lint.h"

#include "crcdat/Names.h"

#include "manifest/Manifest.h"
#include "platform/Files.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace crcdat {
namespace {

constexpr char kLF = '\x0A';
// Windows' MAX_PATH counts the terminating NUL, so a 260-byte name is
// already out of reach of programs without long-path support.
constexpr std::size_t kLongName = 260;
// Names and CRC texts quoted in messages are cut here: a line can be as
// long as the whole file.
constexpr std::size_t kQuoteLimit = 40;

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string HexByte(char c)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    return {'0', 'x', kDigits[byte >> 4u], kDigits[byte & 0xFu]};
}

bool IsPrintable(char c)
{
    return c >= ' ' && c <= '~';
}

// One byte for a message: 'x' (0x78), or only the code when it would not
// print.
std::string DescribeByte(char c)
{
    if (IsPrintable(c))
        return std::string("'") + c + "' (" + HexByte(c) + ")";
    return HexByte(c);
}

// Text for a message, in double quotes, bytes that would not print as
// \xNN, cut at kQuoteLimit bytes.
std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text.substr(0, kQuoteLimit)) {
        if (IsPrintable(c) && c != '"' && c != '\\') {
            out += c;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += "\\x";
            out += HexByte(c).substr(2);
        }
    }
    out += '"';
    if (text.size() > kQuoteLimit)
        out += "...";
    return out;
}

bool StartsWithDrive(std::string_view name)
{
    return name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':';
}

bool IsDeviceName(std::string_view component)
{
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    static constexpr std::string_view kPlain[] = {"CON", "PRN", "AUX", "NUL"};
    for (const std::string_view device : kPlain) {
        if (EqualsIgnoringCase(stem, device))
            return true;
    }
    return stem.size() == 4 && (EqualsIgnoringCase(stem.substr(0, 3), "COM") || EqualsIgnoringCase(stem.substr(0, 3), "LPT"))
        && stem[3] >= '1' && stem[3] <= '9';
}

// The findings of one line go through here, so that they carry its number.
class LineFindings {
public:
    LineFindings(std::vector<Finding>& findings, std::size_t line) : findings_(findings), line_(line) {}
    void Add(const char* code, std::string message) const { findings_.push_back({line_, code, std::move(message)}); }

private:
    std::vector<Finding>& findings_;
    std::size_t line_;
};

void CheckCrc(const LineFindings& out, const std::string& line, const std::string& crc)
{
    if (line.find('=') == std::string::npos) {
        out.Add("crc-length", "no '=' and so no CRC: every line is FileName=CRC");
        return;
    }
    const auto notHex = std::find_if_not(crc.begin(), crc.end(), IsHexDigit);
    if (notHex != crc.end()) {
        out.Add("crc-not-hex", "CRC " + Quote(crc) + " holds " + DescribeByte(*notHex) + ", which is no hexadecimal digit");
        return;
    }
    if (crc.size() != 8) {
        out.Add("crc-length", crc.empty() ? std::string("empty CRC: it must be eight hexadecimal digits")
                                           : "CRC " + Quote(crc) + " has " + std::to_string(crc.size())
                                                 + " hexadecimal digits, not eight");
        return;
    }
    if (std::any_of(crc.begin(), crc.end(), [](char c) { return c >= 'a' && c <= 'f'; })) {
        std::string upper = crc;
        std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
        out.Add("crc-case", "CRC " + crc + " has lower-case digits; the verifier compares the text byte for byte with "
                                + upper);
    }
}

// The first '=' ends the name, so a name with '=' in it cannot be listed,
// and the verifier never reads past the second.
void CheckExtraField(const LineFindings& out, const std::string& line)
{
    const std::size_t first = line.find('=');
    if (first != std::string::npos && line.find('=', first + 1) != std::string::npos)
        out.Add("extra-field", "a second '=' on the line: the text from it on is ignored (a file name cannot hold '=')");
}

// Each name's first line, as written and with ASCII letters folded: a
// Windows file system folds case, so names that differ only there are one
// file.
class SeenNames {
public:
    void Check(const LineFindings& out, const std::string& name, std::size_t line)
    {
        std::string folded = FoldCase(name);
        const auto same = exact_.find(name);
        if (same != exact_.end()) {
            out.Add("duplicate", "the same file name as line " + std::to_string(same->second));
            return;
        }
        exact_.emplace(name, line);
        const auto similar = folded_.find(folded);
        if (similar != folded_.end()) {
            out.Add("duplicate-ignoring-case", "the file name differs from line " + std::to_string(similar->second)
                                                   + "'s only in letter case: on Windows both are one file");
            return;
        }
        folded_.emplace(std::move(folded), line);
    }

private:
    std::unordered_map<std::string, std::size_t> exact_;
    std::unordered_map<std::string, std::size_t> folded_;
};

void CheckName(const LineFindings& out, const std::string& name)
{
    const bool drive = StartsWithDrive(name);
    if (drive || (!name.empty() && IsSeparator(name.front())))
        out.Add("absolute-name",
                "absolute file name " + Quote(name)
                    + ": the verifier looks names up in its start directory and then in the manifest's directory");

    // The name split at both separators; a drive prefix stays in the first
    // component, where it matches none of the component rules.
    std::optional<std::string_view> parent;
    std::optional<std::string_view> device;
    std::optional<std::string_view> trailing;
    const std::string_view whole(name);
    std::size_t begin = 0;
    while (begin <= whole.size()) {
        std::size_t end = begin;
        while (end < whole.size() && !IsSeparator(whole[end]))
            ++end;
        const std::string_view component = whole.substr(begin, end - begin);
        const bool dots = component == "." || component == "..";
        if (!parent && component == "..")
            parent = component;
        if (!device && IsDeviceName(component))
            device = component;
        if (!trailing && !dots && !component.empty() && (component.back() == '.' || component.back() == ' '))
            trailing = component;
        begin = end + 1;
    }
    if (parent)
        out.Add("parent-name", "the file name " + Quote(name) + " climbs to a parent directory with \"..\"");

    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == ':' && i == 1 && drive)
            continue;
        const bool control = c >= '\0' && c <= '\x1F';
        if (control || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            out.Add("windows-invalid-name",
                    "the file name holds " + DescribeByte(c) + ", which Windows does not allow in a name");
            break;
        }
    }
    if (device)
        out.Add("windows-device-name", "the path component " + Quote(*device) + " names a Windows device");
    if (trailing)
        out.Add("windows-trailing-dot-or-space", "the path component " + Quote(*trailing) + " ends in "
                                                     + DescribeByte(trailing->back())
                                                     + ", which Windows drops from names");
    if (name.size() >= kLongName)
        out.Add("name-too-long", "the file name is " + std::to_string(name.size())
                                     + " bytes: on Windows a name of 260 bytes or more is out of reach of most programs");

    std::string_view bare = whole;
    while (bare.size() >= 2 && bare[0] == '.' && IsSeparator(bare[1]))
        bare.remove_prefix(2);
    if (EqualsIgnoringCase(bare, "crc.dat") || EqualsIgnoringCase(bare, "handler.ini"))
        out.Add("run-file", Quote(bare) + " is one of the verifier's own files: it holds them open and can never "
                                          "checksum them");
}

void CheckTail(const LineFindings& out, const std::string& path, std::uint64_t contentBytes)
{
    const std::optional<platform::FileStatus> status = platform::FindFile(path);
    if (!status || status->size < 0)
        return;
    const auto size = static_cast<std::uint64_t>(status->size);
    // The 1A byte itself is the end of the content, not data after it.
    if (size > contentBytes + 1)
        out.Add("data-after-end-marker", "the content ends at the 1A byte at offset " + std::to_string(contentBytes)
                                             + "; the " + std::to_string(size - contentBytes - 1)
                                             + " bytes after it are never read");
}

}  // namespace

LintResult LintManifest(const std::string& path)
{
    LintResult result;
    manifest::ManifestReader reader;
    if (!reader.Open(path))
        return result;
    result.opened = true;

    SeenNames names;
    bool sawLf = false;
    bool last = false;
    // The same calls in the same order as the verifier's loop, so the lines
    // are the entries it reads; asking for the end right after each entry
    // tells whether this line is the last one before it is judged.
    do {
        const manifest::ListEntry entry = reader.ReadEntry();
        last = reader.AtEnd();
        const std::string& line = reader.Line();
        const LineFindings out(result.findings, reader.LineNumber());

        if (!sawLf && line.find(kLF) != std::string::npos) {
            sawLf = true;
            out.Add("lf-line-ends", "the line holds an LF without a CR before it: lines end at CR, so a manifest "
                                    "with LF-only line ends reads as one long line");
        }
        if (line.empty()) {
            if (last && reader.ContentBytes() == 0)
                out.Add("empty-manifest", "the manifest has no content: the verifier reads one empty entry and fails");
            else
                out.Add("blank-line", "a blank line is an entry without a file name: the verifier fails on it");
        } else {
            if (reader.LineNumber() == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                out.Add("bom", "the manifest starts with a UTF-8 byte order mark, which becomes part of the first "
                               "file name");
            CheckCrc(out, line, entry.ExpectedCrc);
            CheckExtraField(out, line);
            if (entry.FileName.empty()) {
                out.Add("empty-name", "the line has no file name before its \"=\": the verifier fails on it");
            } else {
                names.Check(out, entry.FileName, reader.LineNumber());
                CheckName(out, entry.FileName);
            }
        }
        if (last && reader.EndedAtMarker())
            CheckTail(out, path, reader.ContentBytes());
    } while (!last);

    result.lines = reader.LineNumber();
    reader.Close();
    return result;
}

}  // namespace crcdat
