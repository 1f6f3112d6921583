#include "manifest/ManifestWriter.h"

#include "manifest/CrcText.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace manifest {

std::string UnrepresentableReason(const std::string& name)
{
    return UnrepresentableReason(name, platform::kHostIsWindows);
}

std::string UnrepresentableReason(const std::string& name, bool forWindows)
{
    if (name.find('=') != std::string::npos)
        return "holds '=', where the verifier's name ends";
    if (name.find('\r') != std::string::npos)
        return "holds a CR, where the verifier's line ends";
    if (name.find('\x1A') != std::string::npos)
        return "holds a 1A byte, where the verifier's manifest ends";
    if (name.find('\0') != std::string::npos)
        return "holds a NUL byte, which the verifier never looks up";
    // Both sides read a backslash as a separator. (Windows names cannot
    // hold one, but Wine shows such POSIX names as they are.) The second
    // byte of a character of a double-byte code page may be its byte.
    if (platform::FindFirstOf(name, "\\") != std::string::npos)
        return "holds '\\', which the verifier reads as a directory separator";
    // Windows takes a trailing dot or space off every name it opens: the
    // verifier would look for another file.
    if (forWindows && !name.empty() && (name.back() == '.' || name.back() == ' ') &&
        name != "." && name != "..")
        return "ends in a dot or a space, which Windows takes off the names it opens";
    return {};
}

std::string ManifestLine(const std::string& name, std::uint32_t crc, std::string_view lineEnd)
{
    std::string line;
    line.reserve(name.size() + 9 + lineEnd.size());
    line += name;
    line += '=';
    line += CrcText(crc);
    line += lineEnd;
    return line;
}

}  // namespace manifest
