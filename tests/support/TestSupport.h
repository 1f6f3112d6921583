// Helpers shared by the tests: scratch directories and whole-file I/O.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    // `relative` inside the directory, as a string.
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

private:
    fs::path path_;
};

// Writes `content` byte for byte, creating parent directories.
void WriteFile(const fs::path& path, const std::string& content);

// The whole content, or "<missing>" when the file cannot be read.
std::string ReadFile(const fs::path& path);

// `size` bytes of a fixed pseudo-random pattern.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

}  // namespace testsupport
