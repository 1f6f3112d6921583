// The POSIX side of the platform layer.
//
// POSIX has no share modes, so the Windows sharing rules are emulated with
// advisory locks: a file opened for checksumming takes an exclusive lock,
// the manifest and the report a shared one, all without waiting. A file
// another process holds locked therefore cannot be checksummed, and the
// run's own manifest and report cannot be checksummed while they are open.
//
// Every open is non-blocking so that no name can make the run wait: a FIFO
// opens at once and is then refused for checksumming or reads as ended.
#include "platform/Arguments.h"
#include "platform/Platform.h"
#include "platform/Seam.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

using seam::Operation;

int OpenFd(const std::string& name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The size of a regular file; none for anything else.
std::optional<off_t> RegularFileSize(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_size;
}

// Below this size the kernel's default read-ahead covers the whole file,
// and asking for sequential read-ahead would only cost a system call.
constexpr off_t kSequentialHintSize = off_t{256} * 1024;

bool Lock(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The file the last existence test found, which is the one the verifier
// opens next. The test's stat has told its type and size, so the open of a
// small file can do without an fstat of its own: it then costs five system
// calls instead of six. Only the very next platform call may take it: any
// other, and above all a directory change (after which relative names mean
// other files), forgets it. Nothing else in the program changes directory.
struct FoundFile {
    std::string name;
    off_t size = 0;
    bool valid = false;
};
FoundFile gLastFound;

// Up to this size the open takes the existence test's word for the file.
// The call saved is a large part of what a small file costs; a larger file
// pays for an fstat of its own, which also bounds what could be read from a
// device swapped in for a small one to this size and one read.
constexpr off_t kTakeFoundSizeUpTo = off_t{16} * 1024;

// The size of the small file the existence test just found under `name`,
// taken once; none when the test was about another name.
std::optional<off_t> TakeFoundSize(const std::string& name)
{
    const bool found = gLastFound.valid && gLastFound.name == name && gLastFound.size <= kTakeFoundSizeUpTo;
    gLastFound.valid = false;
    return found ? std::optional<off_t>(gLastFound.size) : std::nullopt;
}

volatile std::sig_atomic_t gEndSessionRequested = 0;

extern "C" void OnEndSession(int) { gEndSessionRequested = 1; }

}  // namespace

File File::OpenExclusive(const std::string& name)
{
    const std::optional<off_t> found = TakeFoundSize(name);
    if (seam::Refuses(Operation::OpenExclusive, name))
        return File();
    File file(OpenFd(name, O_RDONLY));
    if (!file.IsOpen())
        return File();
    // Should the name have been swapped for something else since the
    // existence test, Read finds out as soon as the data goes past the size
    // the test saw or ends before it.
    const std::optional<off_t> size = found ? found : RegularFileSize(file.handle_);
    if (!size || !Lock(file.handle_, LOCK_EX))
        return File();
    if (*size > kSequentialHintSize)
        ::posix_fadvise(file.handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
    file.extent_ = {*size, !found, 0};
    return file;
}

File File::OpenShared(const std::string& name)
{
    gLastFound.valid = false;
    if (seam::Refuses(Operation::OpenShared, name))
        return File();
    File file(OpenFd(name, O_RDONLY));
    if (!file.IsOpen() || !Lock(file.handle_, LOCK_SH))
        return File();
    return file;
}

File File::Create(const std::string& name)
{
    gLastFound.valid = false;
    if (seam::Refuses(Operation::Create, name))
        return File();
    // Truncate only once the lock is held, so that a file someone else
    // holds keeps its content, as a refused create does on Windows.
    File file(OpenFd(name, O_WRONLY | O_CREAT, 0666));
    if (!file.IsOpen() || !Lock(file.handle_, LOCK_SH))
        return File();
    if (RegularFileSize(file.handle_) && ::ftruncate(file.handle_, 0) != 0)
        return File();
    return file;
}

std::int32_t File::Read(void* buffer, std::int32_t count)
{
    if (!IsOpen() || count < 0 || seam::Refuses(Operation::Read, {}))
        return -1;
    // When the open took the existence test's word for the file: whether
    // the handle still reaches a regular file, whose size then replaces the
    // one the test saw.
    const auto stillRegular = [this] {
        const std::optional<off_t> size = RegularFileSize(handle_);
        if (size)
            extent_ = {*size, true, extent_.position};
        return size.has_value();
    };
    auto* bytes = static_cast<char*>(buffer);
    std::int32_t total = 0;
    while (total < count) {
        const auto wanted = static_cast<std::size_t>(count - total);
        const std::size_t asked = seam::ShapeRead(wanted);
        const ssize_t n = asked == 0 ? (errno = EINTR, -1) : ::read(handle_, bytes + total, asked);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Data that ends before the size the test saw, or goes past it: the
        // file has shrunk or grown, or the name now reaches a FIFO or a
        // device, which must not count as a file read whole.
        if (n == 0) {
            if (!extent_.seenThroughHandle && extent_.position < extent_.size && !stillRegular())
                return -1;
            break;
        }
        total += static_cast<std::int32_t>(n);
        extent_.position += n;
        if (!extent_.seenThroughHandle && extent_.position > extent_.size && !stillRegular())
            return -1;
        // A short read that ends exactly at the size the open learnt is the
        // end of the file: the next call would only return 0, and for a
        // small file it would double the system calls of the reading. Past
        // that size (a file grown since, or one whose size says nothing, as
        // in /proc) reading goes on until a read returns nothing.
        if (static_cast<std::size_t>(n) < wanted && extent_.position == extent_.size)
            break;
    }
    return total;
}

bool File::Write(const void* data, std::size_t count)
{
    if (!IsOpen() || seam::Refuses(Operation::Write, {}))
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(handle_, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void File::Close()
{
    if (IsOpen())
        ::close(std::exchange(handle_, kInvalid));
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        if (errno != ERANGE)
            return ".";
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDirectory(const std::string& dir)
{
    gLastFound.valid = false;
    if (seam::Refuses(Operation::SetCurrentDirectory, dir))
        return false;
    return ::chdir(dir.c_str()) == 0;
}

bool IsExistingFile(const std::string& name)
{
    gLastFound.valid = false;
    if (seam::Refuses(Operation::IsExistingFile, name))
        return false;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    gLastFound.name = name;
    gLastFound.size = st.st_size;
    gLastFound.valid = true;
    return true;
}

std::string NativeFileName(const std::string& manifestName)
{
    std::string name = manifestName;
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    return name;
}

void InitApplication(int argc, char** argv)
{
    SetArguments({argv, argv + argc});

    // SIGTERM and SIGHUP are this platform's shutdown and log-off. The
    // handler only records the request; ProcessMessages acts on it between
    // files. SA_RESTART keeps reads in progress from being cut short.
    struct sigaction action {};
    action.sa_handler = OnEndSession;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t endSession;
    sigemptyset(&endSession);
    for (int signal : {SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
        sigaddset(&endSession, signal);
    }
    // A mask inherited from the starter must not hide the request.
    ::sigprocmask(SIG_UNBLOCK, &endSession, nullptr);
}

void ProcessMessages()
{
    if (gEndSessionRequested)
        EndProcess(0);
}

void EndProcess(int exitCode) { std::exit(exitCode); }

Form::Form(const FormDesign&) {}
Form::~Form() = default;
void Form::Hide() {}

}  // namespace platform
