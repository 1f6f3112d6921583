// The report handler.ini, the run's only output:
//
//   [crc]
//   <StartDir> <ListDir>
//   test=1            or   test=0
//                          error=<reason>
//
// 8-bit text, every line ending in CR LF, and nothing else ending a line:
// a directory or name holding a control character is shown quoted
// (manifest::ReportName).
#pragma once

#include "platform/Files.h"

#include <string>

namespace crcunit1 {

// The only writer of handler.ini. Lines are buffered and the file is
// complete only after Close. Nothing here raises: a report that cannot be
// created is simply not written, and a failed write loses the text that was
// waiting in the buffer. Close tells whether the whole report reached the
// file.
class ReportWriter {
public:
    // Creates the report, replacing any earlier one.
    void Open(const std::string& reportPath);
    void WriteHeader(const std::string& startDir, const std::string& listDir);
    // "test=0" and "error=" followed by the reason.
    void WriteFailure(const std::string& reason);
    // "test=1".
    void WritePass();
    // False when the report could not be created, or any of it could not
    // be written.
    bool Close();

private:
    void WriteLine(const std::string& text);
    void Flush();

    platform::File file_;
    std::string buffer_;
    bool lost_ = false;
};

}  // namespace crcunit1
