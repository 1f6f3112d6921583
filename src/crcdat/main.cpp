#include "crcdat/Cli.h"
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
        (void)std::fprintf(stderr, "crcdat: error: %s\n", e.what());
        code = 2;
    }
    // A failed write to standard output (a full disk, a closed pipe) must
    // not pass for success.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && code == 0)
        code = 2;
    return code;
}
