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
// Layout (all numbers in machine byte order: a snapshot is read only on the
// machine that made it): the 8 bytes "KXUMODSN"; the format number (u32);
// the input count (u32) and per input its path and identity; the payload's
// length (u64) and CRC-32 (u32); the payload, the configuration's fields in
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
using Inputs = std::vector<Input>;

// The files at these paths as they are now.
Inputs identify(const std::vector<std::string>& paths);

// The snapshot of unimod, made from inputs with those identities.
std::string make(const kx_umod_configfile& unimod, const Inputs& inputs);

// Fills unimod's lists from bytes, when they are a whole snapshot of inputs
// with their identities now. False otherwise; no list then holds anything
// of bytes.
bool load(std::string_view bytes, const Inputs& inputs, kx_umod_configfile& unimod);

// load and make with a snapshot file; a file that can't be read is no
// snapshot. storeFile replaces the file whole (platform/file_replacement.h)
// and is false when it could not.
bool loadFile(const std::string& path, const Inputs& inputs, kx_umod_configfile& unimod);
bool storeFile(const std::string& path, const kx_umod_configfile& unimod, const Inputs& inputs);

}  // namespace umod_snapshot
}  // namespace tessolin
