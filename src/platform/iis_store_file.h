// The file that stands in for IIS's configuration on this system: the sites
// of the administration interface and the nodes of the metabase, kept as
// text (docs/formats/iis-store.md). The environment variable
// KORVEX_IIS_STORE names it; where it is unset, IIS counts as not installed.
// The site and metabase stores read it through this unit; the metabase
// store writes it back. Calls may be made to fail on purpose: a [fail]
// block maps a call's name to the HRESULT it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32_errors.h"

namespace korvex::platform::iis {

using HRESULT = win32::HRESULT;

inline constexpr const char* kStoreVariable = "KORVEX_IIS_STORE";

// One "[kind name]" header and the "key=value" lines after it, in order.
struct StoreBlock {
  std::string kind;  // "site", "node" or "fail"
  std::string name;  // the header's text after the kind and one blank
  std::vector<std::pair<std::string, std::string>> entries;
};

struct StoreFile {
  std::string path;
  std::vector<StoreBlock> blocks;
};

// The path the variable names; none when it is unset or empty.
std::optional<std::string> storePath();

// Reads the file. Returns 0, the HRESULT of the system's error when the file
// cannot be read, or that of ERROR_INVALID_DATA for a line the format does
// not allow; problem then says which line and why.
HRESULT readStoreFile(const std::string& path, StoreFile& file, std::string& problem);

// Writes the blocks to a file beside it and renames that over it (comments
// and blank lines of the file read are not kept). Returns 0 or the HRESULT
// of the system's error.
HRESULT writeStoreFile(const StoreFile& file);

// The HRESULT the [fail] blocks give the call, or 0.
HRESULT injectedFailure(const StoreFile& file, std::string_view call);

}  // namespace korvex::platform::iis
