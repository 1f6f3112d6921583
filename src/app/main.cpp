#include "app/ExitCode.h"
#include "app/Form1.h"
#include "platform/Process.h"

#include <memory>

int main(int argc, char** argv)
{
    platform::InitApplication(argc, argv, crcunit1::Code(crcunit1::ExitCode::RuntimeAborted));
    // Creating the form runs the verification and ends the process.
    const auto Form1 = std::make_unique<TForm1>();
}
