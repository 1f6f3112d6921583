// The manifest crc.dat: lines of file name, "=", CRC text.
//
// A line ends at CR; an LF right after the CR belongs to the line end, any
// other LF is part of the line. The content ends at the end of the file or
// at the first 1A byte (Ctrl-Z). Nothing is trimmed and there are no
// comments: every line is an entry, blank lines included.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace crcunit1 {

struct ListEntry {
    std::string FileName;
    std::string ExpectedCrc;
};

// FileName is the text before the first "=" (the whole line without one);
// ExpectedCrc the text between the first and the second "=", or to the end
// of the line. Anything from the second "=" on is ignored.
ListEntry SplitListLine(const std::string& line);

// Reads the manifest one line at a time; only the current line is held in
// memory, whatever the size of the file.
class ManifestReader {
public:
    // Opens the manifest, allowing others to read it meanwhile. A manifest
    // that cannot be opened reads as a single empty line.
    void Open(const std::string& listPath);

    // The next line, split. At the end of the content: an empty entry.
    ListEntry ReadEntry();

    // True when no content is left: the file is exhausted or the next byte
    // is 1A.
    bool AtEnd();

    void Close();

private:
    // Reads the next chunk; false once the content has ended.
    bool Fill();
    bool HasByte() { return !ended_ && (pos_ < end_ || Fill()); }

    platform::File file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    std::string line_;
};

}  // namespace crcunit1
