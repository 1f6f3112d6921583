#include "platform/Seam.h"

#include <utility>

namespace platform::seam {
namespace {
Hook& CurrentHook()
{
    static Hook hook;
    return hook;
}
}  // namespace

void SetHook(Hook hook) { CurrentHook() = std::move(hook); }

bool Refuses(Operation operation, const std::string& name)
{
    const Hook& hook = CurrentHook();
    return hook && hook(operation, name);
}

}  // namespace platform::seam
