/*
 * Checks web directory names, works out where the data directory really lies, builds directory
 * identifiers and passes parser errors to the installer log. Paths go to the file system and the
 * parser as UTF-8 and come back as UTF-16 through one pair of converters. The search for the data
 * directory takes a configured name, puts it under the web root property and only then asks the
 * file system about it. Properties and log lines belong to the running action's session, so an
 * action must have begun.
 */
#include "installer/korvex_msi_ca/util.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/network_utils.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"

namespace korvexca {

namespace fs = std::filesystem;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// Indexed by SeqDirectoryKind, so the order here must match the enum's values 0 to 3.
constexpr std::array<std::u16string_view, 4> kSeqDirectoryIdPrefixes = {
    u"SeqDBDir", u"SeqDBCurrentDir", u"SeqDBIncomingDir", u"SeqDBOldDir"};

// The attribute bits the data directory's log line shows, as the installer's
// platform names them: a directory, a plain file, and a link (reparse point).
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;
constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;

using msiu::LogInfo;

// What stat says of the path, with the link bit from lstat of the path
// without its trailing separator (with it, lstat follows the link).
std::uint32_t AttributesOf(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // status follows links, so a link whose target is gone counts as missing and its link bit is not
  // looked at.
  if (error || !fs::exists(status)) return kInvalidAttributes;
  std::uint32_t attributes = fs::is_directory(status) ? kAttributeDirectory : kAttributeNormal;
  const fs::path link = path.has_filename() ? path : path.parent_path();
  // symlink_status resets error before the right-hand side reads it; a failed look at the link
  // leaves the bit off.
  if (fs::is_symlink(fs::symlink_status(link, error)) && !error) attributes |= kAttributeReparsePoint;
  return attributes;
}

bool EndsWithSeparator(std::u16string_view path) {
  return !path.empty() && (path.back() == u'/' || path.back() == u'\\');
}

// The data directory's name as the configuration file gives it, or "data"
// when there is no file or it could not be read.
std::u16string ConfiguredDataDirectory(std::u16string_view configFile) {
  if (!FileExists(configFile)) return u"data";
  LogInfo(u"In GetDataDirectoryPaths(), using configuration file: %s", configFile);
  tessolin::kx_datfile datFile(ToParserText(configFile).c_str(), 0);
  LogParserErrors(datFile);
  // The parser's errors are logged before this test, so the log shows why the default name was
  // used.
  if (!datFile.isOk()) return u"data";
  return FromParserText(datFile.getKorvexOptions()->getInterFileRelPath());
}

}  // namespace

std::string ToParserText(std::u16string_view text) { return WIDE_CHAR_PAL::toUtf8(text); }
std::u16string FromParserText(std::string_view text) { return WIDE_CHAR_PAL::fromUtf8(text); }

bool FileExists(std::u16string_view path) {
  std::error_code ignored;
  // The overload with an error code does not throw; a path that can't be examined counts as
  // absent.
  return fs::exists(fs::path(ToParserText(path)), ignored);
}

void CheckVDirName(std::u16string_view name) {
  if (name.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG, u"The Korvex virtual directory name must be specified.");
  if (name.find_first_of(kRefusedVDirCharacters) != std::u16string_view::npos)
    msiu::ThrowMSIError(
        win32::E_INVALIDARG,
        u"The Korvex virtual directory name cannot contain spaces or any of the following: %s",
        kRefusedVDirCharacters);
}

void GetDataDirectoryPaths(std::u16string_view configFile, std::u16string& dataDirectory,
                           std::u16string& linkTarget) {
  // Cleared first, so the early returns below leave it empty, which callers read as "not a link".
  linkTarget.clear();
  dataDirectory = ConfiguredDataDirectory(configFile);
  // One leading "../" is dropped because the name is placed directly under the web root: "../data"
  // becomes "data".
  if (dataDirectory.starts_with(u"../")) dataDirectory.erase(0, 3);
  // The two are joined without a separator, so the property has to bring its own: "/srv/korvex/"
  // and "data" give "/srv/korvex/data", and the next line adds the final slash.
  dataDirectory = msiu::GetProperty(u"KORVEX_WEB_ROOT_DIR", true) + dataDirectory;
  if (!EndsWithSeparator(dataDirectory)) dataDirectory += u'/';
  LogInfo(u"In GetDataDirectoryPaths(), data directory is: %s", dataDirectory);

  const fs::path directory(ToParserText(dataDirectory));
  const std::uint32_t attributes = AttributesOf(directory);
  LogInfo(u"In GetDataDirectoryPaths(), data directory attribs are: 0x%x", attributes);
  if (attributes == kInvalidAttributes) {
    LogInfo(u"In GetDataDirectoryPaths(), directory: %s does not exist", dataDirectory);
    return;
  }
  const std::uint32_t link = kAttributeReparsePoint | kAttributeDirectory;
  // Both bits are needed: a plain directory shows 0x10 and stops here, a linked one shows 0x410
  // and goes on.
  if ((attributes & link) != link) return;
  LogInfo(u"In GetDataDirectoryPaths(), data directory appears to be a directory symlink");

  std::error_code error;
  // canonical resolves every link on the way, parents included, so the target is absolute and free
  // of further links.
  const fs::path target = fs::canonical(directory, error);
  if (error) {
    LogInfo(u"In GetDataDirectoryPaths(), unable to open the data directory, which is not expected.");
    return;
  }
  linkTarget = FromParserText(target.string());
  if (!EndsWithSeparator(linkTarget)) linkTarget += u'/';
  LogInfo(u"In GetDataDirectoryPaths(), Found SymLink: %s => %s.", dataDirectory, linkTarget);
}

std::u16string GetSeqDirectoryIdPrefix(int kind) {
  // The kind arrives as a plain int, so both ends are checked before it is used as an index.
  if (kind < 0 || kind >= static_cast<int>(kSeqDirectoryIdPrefixes.size()))
    throw WIDE_CHAR_PAL::AssertFailure(u"Unexpected directory id prefix type", KORVEX_PAL_HERE);
  return std::u16string(kSeqDirectoryIdPrefixes[kind]);
}

std::u16string GetSeqDirectoryId(int kind, std::u16string_view databaseName) {
  return GetSeqDirectoryIdPrefix(kind) + u"__" + msiu::EscapeIdentifier(databaseName);
}

int LogParserErrors(const tessolin::kx_errs& errors) {
  // The parser numbers its entries from 1, hence the bound that includes count().
  for (int i = 1; i <= errors.count(); ++i) {
    const std::u16string line =
        msiu::FormatText(u"kxparser [%d:%d] -- %s", errors.severityAt(i), errors.numberAt(i),
                         FromParserText(errors.textAt(i)));
    // The entry's text is data, not a template for the installer to expand.
    msiu::LogMessage(session::INSTALLMESSAGE_INFO, msiu::EscapeTemplateText(line), true);
  }
  return errors.count();
}

int LogParserErrors(const tessolin::kx_errs* errors) {
  return errors == nullptr ? 0 : LogParserErrors(*errors);
}

void SetWebURLProperty(std::u16string_view host, std::uint16_t port,
                       std::u16string_view virtualDirectory, bool secure) {
  // secure picks the scheme and the default port together, so FormatHostPort drops 443 only for
  // https and 80 only for http.
  const std::u16string url = std::u16string(secure ? u"https://" : u"http://") +
                             msiu::FormatHostPort(host, port, secure ? 443 : 80) + u"/" +
                             std::u16string(virtualDirectory);
  msiu::SetProperty(u"KORVEX_WEB_URL", url);
}

}  // namespace korvexca
