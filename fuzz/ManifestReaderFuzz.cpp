// The manifest reader over arbitrary bytes, against a model that holds the
// whole content in memory: the content ends at the first 1A byte; a line
// ends at CR, and an LF right after that CR belongs to the line end.
#include "ManifestModel.h"
#include "manifest/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);

    manifest::ManifestReader reader;
    reader.Open(fuzzmodel::WriteScratch(content));
    const std::vector<std::string> lines = fuzzmodel::LineModel(content);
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
