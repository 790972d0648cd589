// What the product's custom actions share: the check of a typed web virtual
// directory, the data directory (and the target when it is a directory
// symlink), the Directory-table identifiers of the sequence-database
// directories, a parser error list copied into the installer log, and the
// product's web address property. Plain functions over the running action's
// session; failures throw msiu::MSIError for the action's frame to report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessolin {
class kx_errs;
}

namespace korvexca {

// The characters a virtual-directory name may not hold, in the order the
// refusal lists them.
inline constexpr std::u16string_view kRefusedVDirCharacters = u" <>#%\"{}|\\^[]`;=?/";

// E_INVALIDARG for an empty name or one holding a refused character.
void CheckVDirName(std::u16string_view name);

// The data directory the engine writes ("data" under KORVEX_WEB_ROOT_DIR, or
// the configuration file's InterFileRelPath there), ending in a separator;
// linkTarget is the resolved directory, ending in "/", when the data
// directory is a symlink to a directory, else empty. Everything it finds is
// logged; only a missing KORVEX_WEB_ROOT_DIR throws.
void GetDataDirectoryPaths(std::u16string_view configFile, std::u16string& dataDirectory,
                           std::u16string& linkTarget);

// Kinds of sequence-database directory.
enum SeqDirectoryKind { SeqDBDir = 0, SeqDBCurrentDir = 1, SeqDBIncomingDir = 2, SeqDBOldDir = 3 };
// The identifier prefix of a kind; any other kind throws
// WIDE_CHAR_PAL::AssertFailure "Unexpected directory id prefix type".
std::u16string GetSeqDirectoryIdPrefix(int kind);
// The prefix, "__" and the escaped database name: SeqDBIncomingDir__SwissProt.
std::u16string GetSeqDirectoryId(int kind, std::u16string_view databaseName);

// One information line per entry, "kxparser [SEVERITY:NUMBER] -- TEXT", in
// order; gives the number of entries. The list is left as it was.
int LogParserErrors(const tessolin::kx_errs& errors);
// The same for a parser object carrying its own list; nothing for null.
int LogParserErrors(const tessolin::kx_errs* errors);

// KORVEX_WEB_URL = scheme://host[:port]/virtualDirectory, the port left out
// when it is 0 or the scheme's default, an IPv6 host in brackets.
void SetWebURLProperty(std::u16string_view host, std::uint16_t port,
                       std::u16string_view virtualDirectory, bool secure);

// Whether the path names something stat can see (a link is followed).
bool FileExists(std::u16string_view path);

// A path as the parser library takes it (UTF-8 here) and back.
std::string ToParserText(std::u16string_view text);
std::u16string FromParserText(std::string_view text);

}  // namespace korvexca
