// What the manifest fuzzers share: a model of the line rules that holds
// the whole content in memory, and a scratch file to hand the bytes to
// code that reads files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzzmodel {

// The lines of a manifest: the content ends at the first 1A byte; a line
// ends at CR, and an LF right after that CR belongs to the line end.
// Every manifest has at least one line, the empty one included.
inline std::vector<std::string> LineModel(const std::string& file)
{
    const std::string content = file.substr(0, file.find('\x1A'));
    std::vector<std::string> lines;
    std::size_t i = 0;
    do {
        std::size_t end = content.find('\r', i);
        if (end == std::string::npos)
            end = content.size();
        lines.push_back(content.substr(i, end - i));
        i = end;
        if (i < content.size())
            ++i;  // the CR
        if (i < content.size() && content[i] == '\n')
            ++i;
    } while (i < content.size());
    return lines;
}

// Writes `bytes` to this process's scratch file in memory and returns its
// name; aborts when it cannot, so that no input is judged on a stale file.
inline const std::string& WriteScratch(const std::string& bytes)
{
    static const std::string path = "/dev/shm/lindqvar-fuzz-" + std::to_string(::getpid()) + ".dat";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        std::abort();
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        std::abort();
    return path;
}

}  // namespace fuzzmodel
