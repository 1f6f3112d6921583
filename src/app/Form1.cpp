#include "app/Form1.h"

#include "verify/crcunit1.h"

namespace {
constexpr platform::FormDesign kDesign{"Lindqvar v1.0", 225, 261, 112, 31};

// Ends a run that could not finish (memory exhausted, say) without any
// dialog. The report stays without a verdict line, which no reader takes
// for a pass; the distinct exit code tells the starter the run broke off.
constexpr int kBrokenRunExitCode = 2;
}  // namespace

// The creation handler fires inside the construction, as the run needs.
TForm1::TForm1() : Form(kDesign) { FormCreate(); }

void TForm1::FormCreate()
{
    Hide();
    try {
        crcunit1::RunVerification();
    } catch (...) {
        platform::EndProcess(kBrokenRunExitCode);
    }
    platform::EndProcess(crcunit1::kExitCode);
}
