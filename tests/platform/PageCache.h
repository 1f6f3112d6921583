// Tests only (Linux): the page cache of single files, so that a test can
// make its own files cold, as after a reboot, without touching the rest of
// the machine's cache.
#pragma once

#include <filesystem>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pagecache {

// Whether the page of `file` holding byte `offset` is in memory.
inline bool Cached(const std::filesystem::path& file, off_t offset = 0)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || offset >= st.st_size) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t at = offset / page * page;
    // Mapping brings nothing in; only touching the pages would.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, at);
    ::close(fd);
    if (map == MAP_FAILED)
        return false;
    unsigned char resident = 0;
    const bool ok = ::mincore(map, static_cast<std::size_t>(page), &resident) == 0;
    ::munmap(map, static_cast<std::size_t>(page));
    return ok && (resident & 1) != 0;
}

// Writes what the system holds of `file` to the disk and drops all of it
// from memory. False when it is still cached afterwards (a file system
// that lives in memory).
inline bool Evict(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped && !Cached(file);
}

// Brings the first page of an evicted `file` back into memory, without
// the kernel's read-ahead of the next ones. False when more came with it.
inline bool CacheFirstPageOnly(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char byte = 0;
    const bool read = ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) == 0 && ::pread(fd, &byte, 1, 0) == 1;
    ::close(fd);
    return read && Cached(file) && !Cached(file, ::sysconf(_SC_PAGESIZE));
}

}  // namespace pagecache
