#include "crcdat/Cli.h"
#include "crcdat/ExitCode.h"
#include "crcdat/Messages.h"
#include "platform/Process.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    platform::InitConsole(argc, argv);
    int code;
    try {
        code = crcdat::RunCommandLine(platform::Arguments());
    } catch (const std::exception& e) {
        crcdat::Error(e.what());
        code = static_cast<int>(crcdat::ExitCode::CannotRun);
    }
    // A failed write to standard output (a full disk, a closed pipe) must
    // not pass for success, nor for a finding.
    if (const std::string why = crcdat::OutputFailure(); !why.empty()) {
        crcdat::Error("cannot write to standard output: " + why);
        if (code != static_cast<int>(crcdat::ExitCode::Interrupted))
            code = static_cast<int>(crcdat::ExitCode::CannotRun);
    }
    return code;
}
