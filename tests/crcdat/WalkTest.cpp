// The walk of a tree gives its files in the order a manifest lists them.
#include "crcdat/Walk.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Writes a small tree, walks it once for each separator and compares the order of the files with a
// plain sort of their full names. The expected order is computed and not written out, because it
// changes with the separator. The walk gives its names with '/', so they are converted before the
// comparison.
TEST(Walk, FilesComeInTheByteOrderOfTheirNamesJoinedByTheSeparator)
{
    // Each name beside "data" sorts against "data" and the separator in
    // its own way.
    const std::vector<std::string> names{"dat",    "data.txt", "data/x", "data/y/z", "data/y.txt",
                                         "data_y", "dataA",    "data-",  "data0",    "~"};
    TempDir dir;
    for (const std::string& name : names)
        WriteFile(dir.path() / name, name);
    const platform::Directory root =
        platform::Directory::Open(dir.path().string(), platform::Directory::Reach::AnyLength);
    ASSERT_TRUE(root.IsOpen());
    // '/' is byte 2F, so data/x comes after data.txt and before data0. '\' is 5C, so data\x comes
    // after dataA and before data_y.
    for (const char separator : {'/', '\\'}) {
        SCOPED_TRACE(std::string(1, separator));
        std::vector<std::string> expected;
        for (std::string name : names) {
            std::replace(name.begin(), name.end(), '/', separator);
            expected.push_back(name);
        }
        std::sort(expected.begin(), expected.end());
        crcdat::WalkOptions options;
        options.separator = separator;
        const crcdat::WalkResult walked = crcdat::WalkTree(root, options);
        std::vector<std::string> order;
        for (const crcdat::TreeFile& file : walked.files) {
            std::string name = file.relative;
            std::replace(name.begin(), name.end(), '/', separator);
            order.push_back(name);
        }
        EXPECT_EQ(order, expected);
        EXPECT_TRUE(walked.problems.empty());
    }
}

}  // namespace
