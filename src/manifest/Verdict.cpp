#include "manifest/Verdict.h"

#include <algorithm>
#include <cstdio>

namespace manifest {

std::string ReportName(const std::string& name)
{
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (name.rfind("$'", 0) != 0 && std::none_of(name.begin(), name.end(), control))
        return name;
    std::string text = "$'";
    for (const char c : name) {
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
            if (control(c)) {
                char escaped[5];
                (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
                text += escaped;
            } else {
                text += c;
            }
        }
    }
    return text + "'";
}

std::string ReasonListNotFound(const std::string& listDir)
{
    return "crc.dat was not found in " + ReportName(listDir);
}

std::string ReasonFileNotFound(const std::string& fileName) { return "File could not be found: " + ReportName(fileName); }

std::string ReasonCrcMismatch(const std::string& fileName)
{
    return "CRC does not match in file " + ReportName(fileName);
}

std::string ReasonFor(Outcome outcome, const std::string& fileName)
{
    switch (outcome) {
    case Outcome::Passed:
    case Outcome::Stopped:
        break;
    case Outcome::NotFound:
        return ReasonFileNotFound(fileName);
    case Outcome::Mismatch:
        return ReasonCrcMismatch(fileName);
    }
    return {};
}

}  // namespace manifest
