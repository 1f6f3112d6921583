// The patterns of --exclude: `*` and `?` stay within one path component,
// `**` crosses components. A pattern without `/` matches a file or
// directory name at any depth; one with `/` matches the path from the top
// of the tree.
#pragma once

#include <string>
#include <vector>

namespace crcdat {

class ExcludeList {
public:
    void Add(const std::string& pattern);

    // Whether the file or directory at `path` (components joined by `/`,
    // relative to the top of the tree) is excluded. A directory that is
    // excluded takes everything below it along, so the walk asks only once
    // per directory.
    bool Excludes(const std::string& path) const;

private:
    struct Pattern {
        std::string text;
        bool anchored;  // holds a `/`: matched against the whole path
    };
    std::vector<Pattern> patterns_;
};

// Whether `text` matches `pattern` as a whole.
bool GlobMatch(const std::string& pattern, const std::string& text);

}  // namespace crcdat
