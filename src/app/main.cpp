#include "app/Form1.h"
#include "platform/Platform.h"

#include <memory>

int main(int argc, char** argv)
{
    platform::InitApplication(argc, argv);
    // Creating the form runs the verification and ends the process.
    const auto Form1 = std::make_unique<TForm1>();
    return 0;
}
