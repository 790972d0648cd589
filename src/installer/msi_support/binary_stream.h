// Extracting a stream of the installer database's Binary table to a file:
// how the common actions get the helper programs the package carries.
#pragma once

#include <string>
#include <string_view>

namespace msiu {

// Writes the Data stream of the Binary row named so to the file (created or
// emptied), 128 KiB at a time, and leaves it readable, writable and
// runnable by its owner only: the rows hold programs the installer starts.
// Throws "Failed to locate row in \"Binary\" table with key: %s" for no
// such row; a failed read or write leaves the partial file behind.
void ExtractBinaryToFile(std::u16string_view name, std::u16string_view path);

}  // namespace msiu
