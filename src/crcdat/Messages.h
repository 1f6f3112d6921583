// How crcdat speaks on standard error, and how it shows names.
#pragma once

#include <string>

namespace crcdat {

// Text to standard output or standard error. A failed write to standard
// output shows in the stream's error state, which main turns into the exit
// code; standard error has nowhere to report its own failure.
void ToOutput(const std::string& text);
void ToError(const std::string& text);

// "crcdat: error: ..." and "crcdat: warning: ..." on standard error.
void Error(const std::string& message);
void Warning(const std::string& message);
void Note(const std::string& message);

// A name as a terminal line can show it: bytes below 0x20 and 0x7F are
// written as \xNN, so that one entry stays one line.
std::string Printable(const std::string& name);

// Whether text output may use colour: standard output is a terminal and
// NO_COLOR is not set.
bool UseColour();

}  // namespace crcdat
