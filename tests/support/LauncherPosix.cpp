#include "support/Launcher.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

RunResult Run(const std::string& program, const fs::path& startDir, const std::vector<std::string>& args,
              bool endSessionPending)
{
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    std::vector<std::string> argv;
    // Under valgrind's memcheck any error of the program fails the run.
    if (std::getenv("LINDQVAR_TEST_VALGRIND") != nullptr)
        argv = {"/usr/bin/valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite"};
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(startDir.c_str()) != 0)
            ::_exit(127);
        if (endSessionPending) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &set, nullptr);
            ::raise(SIGTERM);  // stays pending across exec
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.maxRssKiB = usage.ru_maxrss;
    }
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

}  // namespace

RunResult RunProgram(const std::string& program, const fs::path& startDir, const std::vector<std::string>& args)
{
    return Run(program, startDir, args, false);
}

RunResult RunProgramWithShutdownPending(const std::string& program, const fs::path& startDir,
                                        const std::vector<std::string>& args)
{
    return Run(program, startDir, args, true);
}

}  // namespace testsupport
