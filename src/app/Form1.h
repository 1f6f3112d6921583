#pragma once

#include "platform/Window.h"

// The main form: never shown. The whole run happens in its creation
// handler, which ends the process, so the message loop is never entered.
class TForm1 : public platform::Form {
public:
    TForm1();

private:
    [[noreturn]] void FormCreate();
};
