// Files with names nobody else can have chosen, for data handed to another
// program (a mail message). The name comes from a template whose trailing
// "X" characters are replaced; the file is created exclusively, readable and
// writable by its owner only, so no other user can read it or plant one in
// its place.
#pragma once

#include <string>

namespace korvex::platform {

// Creates the file and returns its open descriptor (read and write), with
// path changed to the name made. A template that ends in fewer than six "X"
// gets more appended. Returns -1 with errno set when the file can't be made;
// path then holds the template tried.
int createUniqueFile(std::string& path);

}  // namespace korvex::platform
