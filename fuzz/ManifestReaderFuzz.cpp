// The manifest reader over arbitrary bytes, against a model that holds the
// whole content in memory: the content ends at the first 1A byte; a line
// ends at CR, and an LF right after that CR belongs to the line end.
#include "manifest/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> LineModel(const std::string& file)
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

const std::string& ScratchPath()
{
    static const std::string path = "/dev/shm/lindqvar-fuzz-" + std::to_string(::getpid()) + ".dat";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::FILE* out = std::fopen(ScratchPath().c_str(), "wb");
    if (out == nullptr)
        std::abort();
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);

    manifest::ManifestReader reader;
    reader.Open(ScratchPath());
    const std::vector<std::string> lines = LineModel(content);
    std::size_t n = 0;
    do {
        const manifest::ListEntry entry = reader.ReadEntry();
        if (n >= lines.size())
            std::abort();  // more entries than lines
        const manifest::ListEntry expected = manifest::SplitListLine(lines[n]);
        if (entry.FileName != expected.FileName || entry.ExpectedCrc != expected.ExpectedCrc)
            std::abort();
        ++n;
    } while (!reader.AtEnd());
    reader.Close();
    if (n != lines.size())
        std::abort();  // fewer entries than lines
    return 0;
}
