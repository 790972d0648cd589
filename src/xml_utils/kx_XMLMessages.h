// Numbers of the parser messages that the XML layer reports (group 0x08 of
// the main message table; the texts live there).
#pragma once

namespace kxparser_internal {

inline constexpr int kXmlLibraryFailure = 0x801;  // "XML library failure with error: %s"
inline constexpr int kXmlNoRootElement = 0x802;
inline constexpr int kXmlRequiredFieldMissing = 0x804;
inline constexpr int kXmlWrongFormat = 0x805;
inline constexpr int kXmlElementNotFound = 0x807;
inline constexpr int kXmlOutOfMemory = 0x808;
// "Failed to load xml file '%s'.  Reason: '%s'."
inline constexpr int kXmlLoadFailed = 0x809;
inline constexpr int kXmlSaveFailed = 0x810;

}  // namespace kxparser_internal
