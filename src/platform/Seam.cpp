#include "platform/Seam.h"

#ifndef LINDQVAR_TEST_SEAM
#error the seam is built into the test variant of the platform library only
#endif

#include <algorithm>
#include <utility>

namespace platform::seam {
namespace {
Hook& CurrentHook()
{
    static Hook hook;
    return hook;
}

ReadShaper& CurrentShaper()
{
    static ReadShaper shaper;
    return shaper;
}
}  // namespace

void SetHook(Hook hook) { CurrentHook() = std::move(hook); }

bool Refuses(Operation operation, const std::string& name)
{
    const Hook& hook = CurrentHook();
    return hook && hook(operation, name);
}

void SetReadShaper(ReadShaper shaper) { CurrentShaper() = std::move(shaper); }

std::size_t ShapeRead(std::size_t asked)
{
    const ReadShaper& shaper = CurrentShaper();
    return shaper ? std::min(shaper(asked), asked) : asked;
}

}  // namespace platform::seam
