// The Win32 side of the platform layer.
//
// Names are 8-bit strings in the system's code page, so only the ANSI
// (...A) entry points are used. The share modes do the work that advisory
// locks do on POSIX: a file opened for checksumming grants no sharing, the
// manifest and the report grant read sharing, so the run's own two files
// and any file another process holds open cannot be checksummed.
//
// Nothing here may ever show a window: the process runs unattended inside
// installers, where a dialog would hang the installer with it.
#include "platform/Arguments.h"
#include "platform/CommandLine.h"
#include "platform/Platform.h"
#include "platform/Seam.h"

#include <windows.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <stdlib.h>
#include <utility>
#include <vector>

// <windows.h> maps these names to their ...A or ...W variants.
#undef SetCurrentDirectory

namespace platform {
namespace {

using seam::Operation;

HANDLE OpenHandle(const std::string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return ::CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A regular file on a disk: not a device (CON, NUL, COM1...), a pipe or a
// directory, any of which could block a read or never reach its end.
bool IsDiskFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A run that breaks down ends at once and without a word: the runtime's
// abort message and the system's crash dialog would both wait for a click.
// 3 is the exit code the runtime's own abort uses.
constexpr UINT kAbortExitCode = 3;

extern "C" void OnAbort(int) { ::_exit(static_cast<int>(kAbortExitCode)); }

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception)
{
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session ends: the report stays unfinished, and the exit code
        // tells the starter the run was cut short.
        if (wParam)
            EndProcess(0);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

constexpr const char* kWindowClass = "TForm1";

// True when `argv` holds what the runtime made of the command line (main's
// own arguments, which the startup code may have copied).
bool IsRuntimeArgv(int argc, char** argv)
{
    if (argc != __argc)
        return false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], __argv[i]) != 0)
            return false;
    }
    return true;
}

}  // namespace

File File::OpenExclusive(const std::string& name)
{
    if (seam::Refuses(Operation::OpenExclusive, name))
        return File();
    File file(OpenHandle(name, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file.IsOpen() || !IsDiskFile(file.handle_))
        return File();
    return file;
}

File File::OpenShared(const std::string& name)
{
    if (seam::Refuses(Operation::OpenShared, name))
        return File();
    return File(OpenHandle(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

File File::Create(const std::string& name)
{
    if (seam::Refuses(Operation::Create, name))
        return File();
    // CREATE_ALWAYS truncates only once the file is granted, so a file
    // someone else holds keeps its content.
    return File(OpenHandle(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
}

std::int32_t File::Read(void* buffer, std::int32_t count)
{
    if (!IsOpen() || count < 0 || seam::Refuses(Operation::Read, {}))
        return -1;
    auto* bytes = static_cast<char*>(buffer);
    std::int32_t total = 0;
    while (total < count) {
        // A shaped-away call stands for an interrupted one: try again.
        const std::size_t asked = seam::ShapeRead(static_cast<std::size_t>(count - total));
        if (asked == 0)
            continue;
        DWORD n = 0;
        if (!::ReadFile(handle_, bytes + total, static_cast<DWORD>(asked), &n, nullptr))
            return -1;
        if (n == 0)
            break;
        total += static_cast<std::int32_t>(n);
    }
    return total;
}

bool File::Write(const void* data, std::size_t count)
{
    if (!IsOpen() || seam::Refuses(Operation::Write, {}))
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD n = 0;
        if (!::WriteFile(handle_, bytes, chunk, &n, nullptr) || n == 0)
            return false;
        bytes += n;
        count -= n;
    }
    return true;
}

void File::Close()
{
    if (IsOpen())
        ::CloseHandle(std::exchange(handle_, kInvalid));
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0)
            return ".";
        if (n < buffer.size())
            return std::string(buffer.data(), n);
        buffer.resize(n);  // n counts the terminating NUL here
    }
}

bool SetCurrentDirectory(const std::string& dir)
{
    if (seam::Refuses(Operation::SetCurrentDirectory, dir))
        return false;
    return ::SetCurrentDirectoryA(dir.c_str()) != 0;
}

bool IsExistingFile(const std::string& name)
{
    if (seam::Refuses(Operation::IsExistingFile, name))
        return false;
    // The attributes query matches no wildcards and ignores file dates.
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // Devices answer the attributes query too. Opening for no access at
    // all tells them apart without reading anything, and succeeds even
    // while another opener grants no sharing.
    const HANDLE handle =
        OpenHandle(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool diskFile = IsDiskFile(handle);
    ::CloseHandle(handle);
    return diskFile;
}

std::string NativeFileName(const std::string& manifestName) { return manifestName; }

void InitApplication(int argc, char** argv)
{
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(OnUnhandledException);
    ::_set_error_mode(_OUT_TO_STDERR);
    std::signal(SIGABRT, OnAbort);

    // The runtime's own argv follows other quoting rules (backslashes
    // escape quotes there), so the raw command line is split by ours.
    // Arguments a caller made itself are taken as they are.
    if (IsRuntimeArgv(argc, argv))
        SetArguments(SplitCommandLine(::GetCommandLineA()));
    else
        SetArguments({argv, argv + argc});
}

void ProcessMessages()
{
    // Messages sent from other threads and processes, such as the end of
    // the session, are delivered inside PeekMessage.
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

void EndProcess(int exitCode) { std::exit(exitCode); }

Form::Form(const FormDesign& design)
{
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassA(&windowClass);

    // A borderless popup: the client area is the whole window. It is
    // created without WS_VISIBLE and never shown.
    constexpr DWORD kStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    RECT frame{design.left, design.top, design.left + design.clientWidth, design.top + design.clientHeight};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    window_ = ::CreateWindowExA(0, kWindowClass, design.caption, kStyle, frame.left, frame.top,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                                nullptr);
}

Form::~Form()
{
    if (window_ != nullptr)
        ::DestroyWindow(static_cast<HWND>(window_));
}

void Form::Hide()
{
    // Only a visible window is hidden: the first ShowWindow call of a
    // process may take its command from the starter instead.
    const auto window = static_cast<HWND>(window_);
    if (window != nullptr && ::IsWindowVisible(window))
        ::ShowWindow(window, SW_HIDE);
}

}  // namespace platform
