// The hidden main window of the verifier, and the messages sent to it. On
// platforms without windows both are nothing. The POSIX side is
// WindowPosix.cpp, the Win32 side WindowWin32.cpp.
#pragma once

namespace platform {

struct FormDesign {
    const char* caption;
    int left;
    int top;
    int clientWidth;
    int clientHeight;
    // The exit code when the session ends while the window exists.
    int endSessionExitCode;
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

// Handles the messages pending for the process without ever blocking. On
// Windows the end of the session is one of them: the window procedure
// ends the process there with the form's endSessionExitCode, as the system
// expects of a window that has agreed to end. Elsewhere there are no
// messages, and the end of a session arrives as a signal (EndRequested).
void ProcessMessages();

}  // namespace platform
