// Decoding of the binary peak arrays that mzML and mzData carry as Base64
// text of numbers, optionally zlib-compressed. A reader decodes an element in
// three steps: Base64 text to bytes (decodeBase64Stream), inflate the bytes
// when the element says they are compressed (inflateToStream), then turn the
// bytes into numbers of the declared width and byte order, appended to the
// caller's vector. The steps work on streams and append in place so that
// arrays of several hundred thousand values need no copies of the whole text.
//
// Every function returns false when its input is damaged (a bad Base64
// character, text cut inside a group, corrupt or truncated zlib data, bytes
// that do not make whole values) or an output stream fails. Output produced
// before the failure stays where it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace tessolin {

// Base64 text (RFC 4648 standard alphabet, "=" padding) to bytes. Reading
// stops at the end of the input or at a NUL character. White space between
// characters is passed over (writers break long arrays into lines); a group
// of four cut short by the end is an error.
bool decodeBase64Stream(std::istream& in, std::ostream& out);

// A zlib-format stream (header and checksum) to its uncompressed bytes. The
// input must hold the whole stream; anything after its end is not read on.
// A stream that inflates beyond maxOutput bytes is refused (false, and
// *exceeded set when given) as soon as it gets there: a few kilobytes can
// otherwise unpack to gigabytes.
bool inflateToStream(std::istream& in, std::ostream& out,
                     std::size_t maxOutput = static_cast<std::size_t>(-1),
                     bool* exceeded = nullptr);

// The array decoders append length / width whole values read from bytes.
// littleEndian true: the first byte of each value is its least significant
// (mzML always); false: its most significant. A length that is negative, or
// not a multiple of the width, or bytes that are null while length is
// positive, give false; the whole values before the ragged end are still
// appended.
bool decodeFloat32Array(bool littleEndian, const std::uint8_t* bytes, int length,
                        std::vector<double>& values);
bool decodeFloat64Array(bool littleEndian, const std::uint8_t* bytes, int length,
                        std::vector<double>& values);
bool decodeInt32Array(bool littleEndian, const std::uint8_t* bytes, int length,
                      std::vector<std::int32_t>& values);
// Keeps the low 32 bits of each 64-bit integer: peak arrays of integers hold
// values that fit 32 bits, and the readers store them as such.
bool decodeInt64Array(bool littleEndian, const std::uint8_t* bytes, int length,
                      std::vector<std::int32_t>& values);

}  // namespace tessolin
