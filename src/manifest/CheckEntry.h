// The judgement of one manifest entry: the verifier's, and crcdat's for
// every entry. Nothing here keeps state between calls but the process's
// current directory, which the verifier's form changes as the verifier
// does; the form for threads leaves it alone.
#pragma once

#include "checksum/FileCrc32.h"
#include "manifest/Locations.h"
#include "manifest/Manifest.h"
#include "platform/Files.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace manifest {

// The verifier reads every listed file in blocks of this size.
constexpr std::int32_t kVerifierBlockSize = 16384;

enum class Outcome {
    Passed,
    NotFound,  // in neither the start directory nor the manifest's
    Mismatch,  // differing CRC text, or a file that could not be read whole
    Stopped,   // an end was requested while the file was read: no verdict
};

enum class FoundIn { Nowhere, Start, List };

struct EntryCheck {
    Outcome outcome = Outcome::NotFound;
    FoundIn foundIn = FoundIn::Nowhere;
    // What the existence test saw of the file found: its size, and which
    // file it is.
    platform::FileStatus found;
    // The CRC of what was read, and whether that was the whole file; set
    // when the file was read.
    std::optional<std::uint32_t> actualCrc;
    Crc32::ReadStatus read = Crc32::ReadStatus::OpenFailed;
    // The system's reason when the file was found but not read whole.
    std::string error;
};

struct CheckOptions {
    std::int32_t blockSize = kVerifierBlockSize;
    // A buffer to read with instead of one allocated per file; its size
    // then replaces blockSize.
    const Crc32::ReadBuffer* buffer = nullptr;
    // Told of every block read; reading a file ends with Stopped when it
    // says so.
    Crc32::BlockCheck afterBlock;
    // Opens the file found, from the directory it was found in; empty:
    // platform::File::OpenExclusive.
    std::function<platform::File(const platform::Directory& dir, const std::string& name,
                                 const platform::FileStatus* found)>
        open;
};

// The two directories of a run, held open: names are looked up from them
// as the verifier looks them up after making each the current directory.
struct Places {
    const platform::Directory& start;
    const platform::Directory& list;
};

// The two steps of the check, for callers that act between them: where the
// system finds the entry's file (the start directory first; a file present
// there is always checked there), and then the read of what was found and
// the comparison of its CRC text with the listed one, byte for byte. A name
// holding a NUL is never looked up: the system would see a shorter name.
// They leave the current directory alone, so any number of threads may
// call them at once.
EntryCheck LookUp(const Places& where, const ListEntry& entry);
void ReadAndJudge(EntryCheck& check, const Places& where, const ListEntry& entry, const CheckOptions& options);
// The second step for a file found and read whole some other way, whose
// content has the CRC `crc`.
void JudgeContent(EntryCheck& check, const ListEntry& entry, std::uint32_t crc);

// Where the verifier's own directory changes have left the process: in the
// start directory or not. Entering it again from there would change
// nothing, so that change is skipped, a system call saved for every entry
// found in the start directory.
struct ProcessDirectory {
    bool inStartDir = false;
};

// The verifier's form: each directory is made the current directory in
// turn and the name looked up there, as the system resolves it. A failed
// change is ignored: the lookup then runs wherever the process is. One
// thread at a time.
EntryCheck CheckEntry(const Locations& where, const ListEntry& entry, const CheckOptions& options,
                      ProcessDirectory& cwd);

}  // namespace manifest
