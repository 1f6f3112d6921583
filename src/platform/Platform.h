// The operating-system services the verifier needs, and nothing more.
//
// Everything that touches the system lives behind this header: the POSIX
// side is PlatformPosix.cpp, the Win32 side PlatformWin32.cpp. Names are
// 8-bit strings in the system's code page; relative names resolve against
// the process's current directory. No operation throws or reports an error
// other than through its return value: a failed operation simply has no
// effect, and its consequence shows up later in the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// An open file. Move-only; closes itself when destroyed.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // A file to checksum: read-only, never created, and no other opener
    // allowed while it is open. Fails when anyone else has the file open
    // in a way that conflicts (on POSIX: holds a lock on it), and when the
    // name reaches anything but a regular file. (On POSIX, when the last
    // platform call was IsExistingFile finding a small file under the same
    // name, the open takes that test's word for it; reads then fail instead
    // if the name turns out to reach something else, as soon as the data
    // goes past the size the test saw or ends before it.)
    static File OpenExclusive(const std::string& name);
    // An existing file for reading; other readers are allowed meanwhile.
    static File OpenShared(const std::string& name);
    // Creates the file, or replaces the content of an existing one, for
    // writing; other readers are allowed meanwhile. When the file cannot
    // be taken, an existing one keeps its content.
    static File Create(const std::string& name);

    bool IsOpen() const { return handle_ != kInvalid; }

    // Reads up to `count` bytes. Fewer than `count` bytes come back only at
    // the end of the file: interrupted and partial reads are continued,
    // except that one ending exactly at the size OpenExclusive learnt is
    // taken as the end without asking again.
    // Returns the number of bytes read, or -1 when the read fails (or the
    // file is not open); bytes read before a failure are in `buffer` but
    // are not counted.
    std::int32_t Read(void* buffer, std::int32_t count);

    // Writes all of `data`; false when any of it could not be written.
    bool Write(const void* data, std::size_t count);

    void Close();

private:
#ifdef _WIN32
    using Handle = void*;
    static inline Handle const kInvalid = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
#else
    using Handle = int;
    static constexpr Handle kInvalid = -1;
#endif
    explicit File(Handle handle) : handle_(handle) {}
    Handle handle_ = kInvalid;
    // What is known of the file's length, where the open learnt it at no
    // cost: the size (-1 when unknown), whether this handle's own fstat saw
    // it or the existence test just before the open did, and how many bytes
    // have been read.
    struct Extent {
        std::int64_t size = -1;
        bool seenThroughHandle = true;
        std::int64_t position = 0;
    };
    Extent extent_;
};

// The process's current directory, without a trailing separator except at
// a root; "." when the system cannot tell it.
std::string CurrentDirectory();

// Makes `dir` the current directory; false (and nothing changed) on failure.
bool SetCurrentDirectory(const std::string& dir);

// True when `name` names an existing regular file. Directories, devices,
// and on POSIX FIFOs and sockets, on Windows pipes, do not count:
// checksumming them could block or never end.
bool IsExistingFile(const std::string& name);

// The name the system should look up for a name written in a manifest. On
// POSIX a backslash separates directories too, since manifests are often
// written on Windows.
std::string NativeFileName(const std::string& manifestName);

// Prepares the process: remembers the command line and installs the
// handling of a shutdown or log-off request. On Windows it also turns off
// every dialog the system or the runtime could show on a failure, and when
// `argv` is the runtime's own, the arguments are split again from the raw
// command line by the Windows rules (CommandLine.h); arguments a caller
// made itself are taken as they are.
void InitApplication(int argc, char** argv);

// The first command-line argument; none when there is no argument.
std::optional<std::string> FirstArgument();

// Handles what is pending for the process without ever blocking. When a
// shutdown or log-off has been requested, ends the process with exit code 0.
void ProcessMessages();

// Ends the process with `exitCode`, after the ordinary shutdown of the
// runtime's modules.
[[noreturn]] void EndProcess(int exitCode);

// The hidden main window. On platforms without windows it is nothing.
struct FormDesign {
    const char* caption;
    int left;
    int top;
    int clientWidth;
    int clientHeight;
};

class Form {
public:
    explicit Form(const FormDesign& design);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    ~Form();  // NOLINT(performance-trivially-destructible): the Win32 side destroys its window

    void Hide();

private:
    [[maybe_unused]] void* window_ = nullptr;
};

}  // namespace platform
