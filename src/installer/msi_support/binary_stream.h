// Extracting a stream of the installer database's Binary table to a file:
// how the common actions get the helper programs the package carries.
#pragma once

#include <string>
#include <string_view>

namespace msiu {

// Writes the Data stream of the Binary row named so to the file, 128 KiB at
// a time, readable, writable and runnable by its owner only: the rows hold
// programs the installer starts. The file is made new; an existing one is
// emptied only with replaceExisting, and a symbolic link at path is never
// followed (the installer writes as a user whose rights a link could lend).
// Throws "Failed to locate row in \"Binary\" table with key: %s" for no
// such row and "Failed to create file: %s" where the file cannot be made; a
// failed read or write leaves the partial file behind.
void ExtractBinaryToFile(std::u16string_view name, std::u16string_view path,
                         bool replaceExisting = false);

}  // namespace msiu
