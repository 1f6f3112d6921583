#include "crcdat/Parallel.h"

namespace crcdat {

unsigned WorkerCount(unsigned asked)
{
    if (asked > 0)
        return asked;
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus > 0 ? cpus : 1;
}

}  // namespace crcdat
