#include "app/Form1.h"

#include "app/ExitCode.h"
#include "platform/Process.h"
#include "verify/crcunit1.h"

namespace {
using crcunit1::Code;
using crcunit1::ExitCode;

constexpr platform::FormDesign kDesign{"Lindqvar v1.0", 225, 261, 112, 31, Code(ExitCode::SessionEnded)};
}  // namespace

// The creation handler fires inside the construction, as the run needs.
TForm1::TForm1() : Form(kDesign) { FormCreate(); }

void TForm1::FormCreate()
{
    Hide();
    crcunit1::RunEnd end;
    try {
        end = crcunit1::RunVerification();
    } catch (...) {
        // A run that could not finish (memory exhausted, say) ends without
        // any dialog. The report stays without a verdict line, which no
        // reader takes for a pass.
        platform::EndProcess(Code(ExitCode::RunBroken));
    }
    switch (end) {
    case crcunit1::RunEnd::NoArgument:
    case crcunit1::RunEnd::ReportWritten:
        platform::EndProcess(Code(ExitCode::Normal));
    case crcunit1::RunEnd::ReportNotWritten:
        platform::EndProcess(Code(ExitCode::ReportNotWritten));
    case crcunit1::RunEnd::SessionEnded:
        platform::EndProcess(Code(ExitCode::SessionEnded));
    }
    platform::EndProcess(Code(ExitCode::RunBroken));
}
