// Runs the real crcdat and lindqvar programs in scratch directories.
#pragma once

#include "support/Launcher.h"
#include "support/ReferenceCrc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crcdattest {

namespace fs = std::filesystem;
using testsupport::CrcHexOf;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

inline RunResult Crcdat(const fs::path& startDir, const std::vector<std::string>& args)
{
    return testsupport::RunProgram(CRCDAT_EXE, startDir, args);
}

inline RunResult Lindqvar(const fs::path& startDir, const std::vector<std::string>& args)
{
    return testsupport::RunProgram(LINDQVAR_EXE, startDir, args);
}

// A manifest's lines, each with its CR LF.
inline std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The entry a manifest holds for `name` with content `content`.
inline std::string Entry(const std::string& name, const std::string& content) { return name + "=" + CrcHexOf(content); }

}  // namespace crcdattest
