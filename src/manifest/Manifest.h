// The manifest crc.dat: lines of file name, "=", CRC text.
//
// A line ends at CR; an LF right after the CR belongs to the line end, any
// other LF is part of the line. The content ends at the end of the file or
// at the first 1A byte (Ctrl-Z). Nothing is trimmed and there are no
// comments: every line is an entry, blank lines included.
#pragma once

#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace manifest {

struct ListEntry {
    std::string FileName;
    std::string ExpectedCrc;
};

// FileName is the text before the first "=" (the whole line without one);
// ExpectedCrc the text between the first and the second "=", or to the end
// of the line. Anything from the second "=" on is ignored.
ListEntry SplitListLine(const std::string& line);

// Whether `line`, a line as ManifestReader::Line gives it, holds an LF
// where a line was meant to end: at its start or its end, or in the CRC or
// after it. A manifest with LF-only line ends reads as one long line. An
// LF within the name is part of the name, which the verifier reads as it
// is, since lines end at CR.
bool EndsLinesWithLf(const std::string& line);

// Reads the manifest one line at a time; only the current line is held in
// memory, whatever the size of the file.
//
// ReadEntry is called before AtEnd is first asked, so every manifest, even
// an empty one or one that could not be opened, yields at least one entry:
// the verifier fails such a manifest on that empty entry.
class ManifestReader {
public:
    // Opens the manifest, allowing others to read it meanwhile. False when
    // it cannot be opened; it then reads as a single empty line.
    bool Open(const std::string& listPath);
    // The same with `listPath` looked up from `dir`.
    bool Open(const platform::Directory& dir, const std::string& listPath);

    // The next line, split. At the end of the content: an empty entry.
    ListEntry ReadEntry();

    // The 1-based number of the line ReadEntry returned last, and its text.
    std::size_t LineNumber() const { return lineNumber_; }
    const std::string& Line() const { return line_; }
    // What ended that line: "\r\n", "\r", or nothing (the end of the
    // content).
    const char* LineEnd() const { return lineEnd_; }

    // True when no content is left: the file is exhausted or the next byte
    // is 1A.
    bool AtEnd();

    // Once AtEnd: whether the content ended at a 1A byte, and how many
    // bytes of the file lay before it.
    bool EndedAtMarker() const { return endedAtMarker_; }
    std::uint64_t ContentBytes() const { return consumed_ + pos_; }

    void Close();

private:
    // Reads the next chunk; false once the content has ended.
    bool Fill();
    bool HasByte() { return !ended_ && (pos_ < end_ || Fill()); }
    void EndAtMarker();

    platform::File file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;  // bytes of the chunks before the current one
    bool ended_ = false;
    bool endedAtMarker_ = false;
    std::size_t lineNumber_ = 0;
    std::string line_;
    const char* lineEnd_ = "";
};

}  // namespace manifest
