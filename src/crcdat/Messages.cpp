#include "crcdat/Messages.h"

#include "crcdat/Json.h"
#include "platform/Files.h"

#include "platform/Process.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <cstdlib>

namespace crcdat {

namespace {
// The first reason standard output failed, and whether it was told.
int gOutputErrno = 0;
bool gOutputFailureTold = false;
}  // namespace

void ToOutput(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && gOutputErrno == 0)
        gOutputErrno = errno != 0 ? errno : EIO;
}

void FlushOutput()
{
    if (std::fflush(stdout) != 0 && gOutputErrno == 0)
        gOutputErrno = errno != 0 ? errno : EIO;
}

std::string OutputFailure()
{
    FlushOutput();
    if (std::ferror(stdout) != 0 && gOutputErrno == 0)
        gOutputErrno = EIO;
    if (gOutputErrno == 0 || gOutputFailureTold)
        return {};
    gOutputFailureTold = true;
    return std::generic_category().message(gOutputErrno);
}

void ToError(const std::string& text) { (void)std::fwrite(text.data(), 1, text.size(), stderr); }

void Error(const std::string& message) { ToError("crcdat: error: " + message + "\n"); }

void Warning(const std::string& message) { ToError("crcdat: warning: " + message + "\n"); }

void Note(const std::string& message) { ToError("crcdat: " + message + "\n"); }

std::string Printable(const std::string& name)
{
    const bool highBytesPrint = platform::kPathSeparator == '\\' || IsUtf8(name);
    const auto prints = [highBytesPrint](unsigned char byte) {
        return (byte >= 0x20 && byte != 0x7F) && (byte < 0x80 || highBytesPrint);
    };
    bool plain = name.rfind("$'", 0) != 0;
    for (const char c : name)
        plain = plain && prints(static_cast<unsigned char>(c));
    if (plain)
        return name;
    std::string text = "$'";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '\'':
            text += "\\'";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            if (prints(byte)) {
                text += c;
            } else {
                char escaped[5];
                (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                text += escaped;
            }
        }
    }
    return text + "'";
}

bool UseColour()
{
    // Nothing in the program changes the environment.
    const char* noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
    return (noColour == nullptr || *noColour == '\0') && platform::IsTerminal(platform::Stream::Output);
}

}  // namespace crcdat
