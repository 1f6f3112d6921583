#include "manifest/Verdict.h"

namespace manifest {

std::string ReasonListNotFound(const std::string& listDir) { return "crc.dat was not found in " + listDir; }

std::string ReasonFileNotFound(const std::string& fileName) { return "File could not be found: " + fileName; }

std::string ReasonCrcMismatch(const std::string& fileName) { return "CRC does not match in file " + fileName; }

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
