// The descriptor a Directory looks names up from, for the POSIX sides of
// the platform layer only.
#pragma once

#include "platform/Files.h"

namespace platform {

struct DirectoryFd {
    static int Of(const Directory& dir) { return dir.fd_; }
};

}  // namespace platform
