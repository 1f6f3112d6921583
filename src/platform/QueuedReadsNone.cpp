// Systems without a queue for file work read each file in turn.
#include "platform/QueuedReads.h"

namespace platform {

std::unique_ptr<QueuedReads> QueuedReads::Open(unsigned, std::size_t, std::int64_t) { return nullptr; }

}  // namespace platform
