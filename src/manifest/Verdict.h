// The verdict a run reaches, in the words of handler.ini. Callers parse the
// reasons, so their wording never changes.
#pragma once

#include "manifest/CheckEntry.h"

#include <string>

namespace manifest {

std::string ReasonListNotFound(const std::string& listDir);
std::string ReasonFileNotFound(const std::string& fileName);
std::string ReasonCrcMismatch(const std::string& fileName);

// The reason an entry with this outcome fails the run; empty for a pass
// and for a check that was stopped, which gives no verdict.
std::string ReasonFor(Outcome outcome, const std::string& fileName);

}  // namespace manifest
