// Reading a text file line by line without letting one line take the
// machine's memory: a line longer than the reader allows is reported, not
// kept, so a damaged or hostile file costs at most the bound per line.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace tessolin {

enum class BoundedLineRead { ok, end, tooLong };

// The next line of in without its "\n" (and a "\r" before it) into line,
// never holding more than maxLength characters of it in memory; buffer is
// the caller's, kept between calls. After tooLong the stream is failed.
BoundedLineRead readBoundedLine(std::istream& in, std::size_t maxLength, std::vector<char>& buffer,
                                std::string& line);

}  // namespace tessolin
