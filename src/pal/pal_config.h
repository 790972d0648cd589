// Selects which of the layer's two builds a translation unit sees. The same
// sources compile into pal_narrow (namespace NARROW_CHAR_PAL, 8-bit message
// texts, used by the engine) and pal_wide (namespace WIDE_CHAR_PAL, UTF-16
// message texts, used by the installer side); the pal_wide target defines
// KORVEX_PAL_WIDE for itself and for everything that links it. Wide text is
// always UTF-16 in char16_t: wchar_t is 32 bits on Linux.
#pragma once

#include <string>
#include <string_view>

#if defined(KORVEX_PAL_WIDE)
#define KORVEX_PAL_NAMESPACE WIDE_CHAR_PAL
#define KORVEX_PAL_TEXT(literal) u##literal
#else
#define KORVEX_PAL_NAMESPACE NARROW_CHAR_PAL
#define KORVEX_PAL_TEXT(literal) literal
#endif

// Expands to the source line and source file that every exception of the layer
// takes last, so a throw site names itself.
#define KORVEX_PAL_HERE __LINE__, __FILE__

namespace KORVEX_PAL_NAMESPACE {

#if defined(KORVEX_PAL_WIDE)
using Char = char16_t;
#else
using Char = char;
#endif

// The build's message text: exception texts, assertion messages and catalogue
// texts.
using String = std::basic_string<Char>;
using StringView = std::basic_string_view<Char>;

// Widens ASCII to the build's text; every caller passes fixed ASCII texts.
String asciiText(std::string_view ascii);

}  // namespace KORVEX_PAL_NAMESPACE
