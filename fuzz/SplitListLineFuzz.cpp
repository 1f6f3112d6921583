// SplitListLine against a literal model of its definition: one scan with
// two field slots, each with a start and a length.
#include "manifest/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

manifest::ListEntry SlotModel(const std::string& line)
{
    constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::size_t start[3] = {kUnset, kUnset, kUnset};
    std::size_t length[3] = {kUnset, kUnset, kUnset};
    std::size_t slot = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (slot < 2 && start[slot] == kUnset)
            start[slot] = i;
        if (line[i] == '=') {
            if (slot < 2)
                length[slot] = i - start[slot];
            if (i + 1 != line.size())
                ++slot;
        }
    }
    if (slot < 2 && start[slot] != kUnset && length[slot] == kUnset)
        length[slot] = line.size() - start[slot];
    const auto field = [&](int s) { return start[s] == kUnset ? std::string() : line.substr(start[s], length[s]); };
    return {field(0), field(1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const manifest::ListEntry entry = manifest::SplitListLine(line);
    const manifest::ListEntry model = SlotModel(line);
    if (entry.FileName != model.FileName || entry.ExpectedCrc != model.ExpectedCrc)
        std::abort();
    return 0;
}
