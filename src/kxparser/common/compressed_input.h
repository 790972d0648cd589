// A named input file, plain or gzip-compressed, read through zlib (which
// passes plain files through unchanged): a FASTA file, a spectral library, a
// peak list. Only a regular file is opened, at once, so that a FIFO or a
// device at the path is refused instead of waited on or read without end.
#pragma once

#include <zlib.h>

#include <memory>
#include <string>

namespace tessolin {

using CompressedInput = std::unique_ptr<gzFile_s, int (*)(gzFile)>;

// The open input, or a null one with error "cannot open PATH: REASON".
CompressedInput openCompressedInput(const std::string& path, std::string& error);

}  // namespace tessolin
