#include "manifest/Locations.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Cases are written with '/' and run with the platform's separator.
std::string Native(std::string path)
{
    std::replace(path.begin(), path.end(), '/', platform::kPathSeparator);
    return path;
}

TEST(NormaliseDir, ShortNamesGainASeparatorLongerOnesLoseOne)
{
    const struct {
        const char* dir;
        const char* fileName;
        const char* normalised;
        const char* full;
    } cases[] = {
        {"/", "handler.ini", "/", "/handler.ini"},
        {"ab", "crc.dat", "ab/", "ab/crc.dat"},
        {"/ab", "crc.dat", "/ab/", "/ab/crc.dat"},
        {"ab/", "crc.dat", "ab/", "ab/crc.dat"},
        {"", "crc.dat", "/", "/crc.dat"},
        {"/srv/pkg/", "crc.dat", "/srv/pkg", "/srv/pkg/crc.dat"},
        {"/srv/pkg", "crc.dat", "/srv/pkg", "/srv/pkg/crc.dat"},
        {"/srv/pkg//", "crc.dat", "/srv/pkg/", "/srv/pkg//crc.dat"},  // only one separator goes
        {"abcd", "handler.ini", "abcd", "abcd/handler.ini"},
        {"dir with spaces/", "crc.dat", "dir with spaces", "dir with spaces/crc.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("dir \"") + c.dir + "\"");
        const manifest::NormalisedDir result = manifest::NormaliseDir(Native(c.dir), c.fileName);
        EXPECT_EQ(result.dir, Native(c.normalised));
        EXPECT_EQ(result.fileName, Native(c.full));
    }
}

TEST(NativeFileName, BackslashesSeparateDirectories)
{
    EXPECT_EQ(manifest::NativeFileName("data\\sub\\a.pak"), Native("data/sub/a.pak"));
    EXPECT_EQ(manifest::NativeFileName("plain.txt"), "plain.txt");
    EXPECT_EQ(manifest::NativeFileName(""), "");
}

}  // namespace
