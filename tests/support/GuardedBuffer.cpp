#include "support/GuardedBuffer.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testsupport {
namespace {

std::size_t PageSize()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t capacity)
{
    const std::size_t page = PageSize();
    capacity_ = (capacity + page - 1) / page * page;
    mapped_ = capacity_ + 2 * page;
#ifdef _WIN32
    void* base = VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old = 0;
    if (base == nullptr || !VirtualProtect(base, page, PAGE_NOACCESS, &old) ||
        !VirtualProtect(static_cast<char*>(base) + page + capacity_, page, PAGE_NOACCESS, &old))
        throw std::bad_alloc();
#else
    void* base = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED || ::mprotect(base, page, PROT_NONE) != 0 ||
        ::mprotect(static_cast<char*>(base) + page + capacity_, page, PROT_NONE) != 0)
        throw std::bad_alloc();
#endif
    base_ = static_cast<unsigned char*>(base);
    data_ = base_ + page;
}

GuardedBuffer::~GuardedBuffer()
{
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    ::munmap(base_, mapped_);
#endif
}

}  // namespace testsupport
