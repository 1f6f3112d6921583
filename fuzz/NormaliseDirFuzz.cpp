// NormaliseDir over arbitrary directory names, checked by its properties
// rather than by a second copy of its code:
//  - the full name is the normalised directory and the file name joined
//    by exactly one separator;
//  - a name of three characters or fewer only ever gains one separator at
//    its end, a longer one only ever loses one;
//  - normalising the result again changes nothing (within limits, below).
#include "manifest/Locations.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr char kSep = platform::kPathSeparator;
    const std::string file = "crc.dat";
    const std::string dir(reinterpret_cast<const char*>(data), size);
    const manifest::NormalisedDir result = manifest::NormaliseDir(dir, file);

    // One separator at the join: the full name is the directory, then the
    // file name, with one separator between them whether or not the
    // directory ends in one.
    const std::string& out = result.dir;
    const bool endsInSep = !out.empty() && out.back() == kSep;
    Check(result.fileName.size() >= file.size() + 1);
    Check(result.fileName.compare(result.fileName.size() - file.size(), file.size(), file) == 0);
    Check(result.fileName[result.fileName.size() - file.size() - 1] == kSep);

    // The three-character rule.
    if (dir.size() <= 3) {
        Check(endsInSep);
        Check(!dir.empty() && dir.back() == kSep ? out == dir : out == dir + kSep);
        Check(result.fileName == out + file);
    } else {
        Check(dir.back() == kSep ? out + kSep == dir : out == dir);
        Check(result.fileName == out + kSep + file);
    }

    // Normalising again changes nothing, as long as the name stays on the
    // same side of the three-character rule (a four-character name that
    // lost its separator is short the second time, and a three-character
    // one that gained one is long) and no doubled separator is left at its
    // end.
    const bool sameSide = (dir.size() <= 3) == (out.size() <= 3);
    if (sameSide && !(out.size() > 3 && endsInSep)) {
        const manifest::NormalisedDir again = manifest::NormaliseDir(out, file);
        Check(again.dir == out);
        Check(again.fileName == result.fileName);
    }
    return 0;
}
