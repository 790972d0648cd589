// Conversion between UTF-16 text and bytes. CodeCvtUTF8 is a strict UTF-8
// facet (RFC 3629: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no byte-order mark) that can be placed into a locale, so that
// streams and the locale-driven routines below use it. toNarrow and toWide
// convert whole strings through any facet in bounded chunks and turn facet
// failures into StrCodeCvtError, whose offset counts input units (wide units
// for toNarrow, bytes for toWide). A failed conversion returns nothing partial.
//
// The locale-driven forms use the locale's char16_t facet; in a standard
// locale that is the library's UTF-8 conversion, the byte encoding of Linux
// systems.
#pragma once

#include <locale>
#include <string>
#include <string_view>

#include "pal/pal_config.h"

namespace KORVEX_PAL_NAMESPACE {

using CodeCvt = std::codecvt<char16_t, char, std::mbstate_t>;

// Stateless: the conversion state passed in is never read or written. Made
// with reference count 0, a locale it is placed into owns it.
class CodeCvtUTF8 : public CodeCvt {
 public:
  explicit CodeCvtUTF8(std::size_t refs = 0) : CodeCvt(refs) {}
  // Public, unlike the standard facets', so that a facet with a nonzero
  // reference count can live on the stack for one conversion.
  ~CodeCvtUTF8() override = default;

 protected:
  bool do_always_noconv() const noexcept override { return false; }
  int do_max_length() const noexcept override { return 6; }
  int do_encoding() const noexcept override { return 0; }
  result do_in(state_type& state, const extern_type* from, const extern_type* fromEnd,
               const extern_type*& fromNext, intern_type* to, intern_type* toEnd,
               intern_type*& toNext) const override;
  result do_out(state_type& state, const intern_type* from, const intern_type* fromEnd,
                const intern_type*& fromNext, extern_type* to, extern_type* toEnd,
                extern_type*& toNext) const override;
  result do_unshift(state_type& state, extern_type* to, extern_type* toEnd,
                    extern_type*& toNext) const override;
  // Bytes taken by at most max complete, well-formed sequences at the start.
  int do_length(state_type& state, const extern_type* from, const extern_type* end,
                std::size_t max) const override;
};

std::string toNarrow(const CodeCvt& facet, std::u16string_view text);
std::u16string toWide(const CodeCvt& facet, std::string_view text);

std::string toNarrow(std::u16string_view text, const std::locale& locale);
std::u16string toWide(std::string_view text, const std::locale& locale);

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

// The user's default locale (the one the empty name gives); the classic one
// when the environment names a locale this system does not have.
std::locale userLocale();
// base with CodeCvtUTF8 as its char16_t conversion: the locale of a stream
// that carries UTF-16 text as UTF-8 bytes.
std::locale withUtf8Conversion(const std::locale& base);

}  // namespace KORVEX_PAL_NAMESPACE
