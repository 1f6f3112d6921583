// Memory fenced by inaccessible pages on both sides, so that a read even
// one byte before or after a buffer placed against either end faults at
// once instead of going unnoticed.
#pragma once

#include <cstddef>

namespace testsupport {

class GuardedBuffer {
public:
    // Room for at least `capacity` bytes between the two guard pages.
    explicit GuardedBuffer(std::size_t capacity);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::size_t capacity() const { return capacity_; }
    // Where `size` bytes must start to end right at the upper guard.
    unsigned char* EndingAtGuard(std::size_t size) const { return data_ + capacity_ - size; }
    // The first byte after the lower guard.
    unsigned char* StartingAfterGuard() const { return data_; }

private:
    unsigned char* base_ = nullptr;  // the lower guard page
    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;
};

}  // namespace testsupport
