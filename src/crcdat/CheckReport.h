// What check shows: a line per entry on standard output (or one JSON
// document), and the summary with the verdict lindqvar would leave on
// standard error.
#pragma once

#include "crcdat/Json.h"
#include "crcdat/Judge.h"
#include "crcdat/Options.h"
#include "crcdat/Progress.h"
#include "crcdat/RunFiles.h"

#include <cstdint>
#include <string>

namespace crcdat {

struct Totals {
    std::uint64_t entries = 0, ok = 0, mismatch = 0, missing = 0, unreadable = 0, extra = 0;
};

// The verdict of the first failing entry, as handler.ini would hold it.
struct VerdictLine {
    bool failed = false;
    std::string reason;
    std::size_t line = 0;
};

// What the verifier would leave for its caller: with a report, the words
// it would write for `reason`; without one, that it would leave no verdict.
std::string VerdictWords(const CheckPlaces& places, const std::string& reason);

class CheckReport {
public:
    CheckReport(const CheckOptions& options, Progress& progress, const CheckPlaces& places);

    void Begin();
    void Entry(const Item& item, const Judged& judged);
    void Extra(const std::string& name);
    // The summary; when `interrupted`, of the entries done so far, and
    // without a verdict.
    void End(const Totals& totals, const VerdictLine& verdict, bool interrupted);

private:
    void Out(const std::string& text);
    std::string Colour(const std::string& text, const char* code) const;
    nlohmann::json EntryJson(const Item& item, const Judged& judged) const;
    std::string FoundPath(const Item& item, const manifest::EntryCheck& check) const;

    const CheckOptions& options_;
    Progress& progress_;
    const CheckPlaces& places_;
    JsonStream json_;
    bool colour_;
    bool flushEachLine_;
    bool extrasBegun_ = false;
};

}  // namespace crcdat
