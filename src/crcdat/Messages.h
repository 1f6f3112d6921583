// How crcdat speaks on standard error, and how it shows names.
#pragma once

#include <string>

namespace crcdat {

// Text to standard output or standard error. A failed write to standard
// output is remembered for OutputFailure; standard error has nowhere to
// report its own failure.
void ToOutput(const std::string& text);
void ToError(const std::string& text);
// Hands what standard output holds to the system now.
void FlushOutput();

// Writes out what standard output holds, and returns why standard output
// failed (a full disk, a closed pipe) if it has and nobody was told yet;
// empty otherwise.
std::string OutputFailure();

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
