// Snapshots of a parsed Unimod configuration: the lists of a
// kx_umod_configfile kept in a file of their own, so that each search
// process reads them back in a few milliseconds instead of parsing and
// validating the XML document (a few hundred milliseconds for the shipped
// one). A snapshot names the files it was made from (the document and its
// schema), each with its identity (size, times, inode:
// platform/file_access.h) and the CRC-32 of its contents as they were
// before the parse; it is used only while every one of them still matches,
// so an edited, replaced or removed file is always read again. The
// contents' checksum is what makes that hold for an edit that keeps the size
// within one tick of the file system's clock, which times alone can miss. A
// snapshot that is truncated, fails its checksum, has another format number
// or does not parse whole is not used either.
//
// Reading a whole document for its checksum on every search costs more than
// the rest of the check, so a file whose last write and status change were
// both clearly before the snapshot identified it (kClockMargin) is trusted
// by its identity alone: any later change of it, a copy with restored times
// included, moves its status-change time to when it happened, which can't
// be the time recorded. Only a file changed near or after that moment has
// its contents compared. A snapshot that needed them while its files are by
// now clearly older is dated again, so later searches spare the comparison.
//
// Layout (all numbers in machine byte order: a snapshot is read only on the
// machine that made it): the 8 bytes "KXUMODSN"; the format number (u32);
// when the inputs were identified (i64 ns since 1970-01-01 UTC); the input
// count (u32) and per input its path and identity; the payload's length
// (u64) and CRC-32 (u32); the payload, the configuration's fields in
// kx_umod_snapshot_io.h form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"

namespace tessolin {

class kx_umod_configfile;

namespace umod_snapshot {

// One file a snapshot stands for, as it was when identified.
struct Input {
  std::string path;
  korvex::platform::FileIdentity identity;
  std::uint32_t contentsCrc = 0;  // of the whole file; 0 when it can't be read
  bool operator==(const Input&) const = default;
};
struct Inputs {
  // The clock before the first file was looked at, in nanoseconds since
  // 1970-01-01 UTC: every later change of a file is stamped at or after it.
  std::int64_t identifiedNanoseconds = 0;
  std::vector<Input> files;
};

// How much older than the moment it was identified a file must be to be
// trusted by its times: file systems stamp with a clock that lags the one a
// process reads by up to a tick, some keep times in whole seconds (two on
// FAT), and a network file system stamps with its server's clock.
inline constexpr std::int64_t kClockMargin = 10'000'000'000;  // ns

// The clock now, in nanoseconds since 1970-01-01 UTC.
std::int64_t clockNanoseconds();

// The files at these paths as they are now.
Inputs identify(const std::vector<std::string>& paths);

// The snapshot of unimod, made from inputs with those identities.
std::string make(const kx_umod_configfile& unimod, const Inputs& inputs);

// Fills unimod's lists from bytes, when they are a whole snapshot of the
// files at paths as they are now. False otherwise; no list then holds
// anything of bytes. contentsCompared, when given, tells whether a file's
// contents had to be read for the proof.
bool load(std::string_view bytes, const std::vector<std::string>& paths,
          kx_umod_configfile& unimod, bool* contentsCompared = nullptr);

// load and make with a snapshot file; a file that can't be read is no
// snapshot. loadFile keeps a copy of the file's bytes for unimod, which
// builds each modification from it on first access (load builds them all at
// once), and dates again, as of now, a snapshot it proved by the files' contents when
// their times are by then clearly older than now. storeFile replaces the
// file whole (platform/file_replacement.h) and is false when it could not.
bool loadFile(const std::string& path, const std::vector<std::string>& paths,
              kx_umod_configfile& unimod, std::int64_t nowNanoseconds = clockNanoseconds());
bool storeFile(const std::string& path, const kx_umod_configfile& unimod, const Inputs& inputs);

}  // namespace umod_snapshot
}  // namespace tessolin
