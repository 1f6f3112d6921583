// Without windows the form is nothing, and no message is ever pending.
#include "platform/Window.h"

namespace platform {

Form::Form(const FormDesign&) {}
Form::~Form() = default;
void Form::Hide() {}

void ProcessMessages() {}

}  // namespace platform
