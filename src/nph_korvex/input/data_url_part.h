// The DATAURL part of a search upload: the engine downloads the peak list
// from the URL the form names, within the user's rights (the URL's scheme,
// a size limit), and reads it as it would read an uploaded file: embedded
// parameters first, then the content into the temporary file.
//
// Credentials in the URL are used for the download but never kept: the
// search's form entry shows the password as "*", and so must every copy
// that outlives the search (the last-query file).
#pragma once

#include <functional>
#include <string>

#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {
class kx_session;
}  // namespace tessolin

namespace korvex {

class CUploadForm;

// url with the password of "scheme://user:password@host..." shown as "*";
// unchanged without a password.
std::string hideUrlCredentials(const std::string& url);

// Replaces every occurrence of secret in the file by shown. False when the
// file can't be read or written; a missing file or an empty secret is left
// alone (true).
bool replaceInFile(const std::string& path, const std::string& secret, const std::string& shown);

// What a DATAURL part left for later: the URL as given and as shown.
struct DataUrlSeen {
  std::string url;
  std::string maskedUrl;
};

// Reads a DATAURL part (its headers still ahead of form's stream) and
// downloads its URL into the temporary file. found and stop are the part
// loop's flags; session may be null; valueRead, when given, is called once
// the URL is known, before anything can fail. Refusals and failures are
// numbered messages (560 scheme, 561 size, 558 download, 72 content).
// The fetch is a remote user's: it refuses internal addresses (those
// settings does not allow), follows redirects only to schemes the session
// permits, and its message quotes no word of the server's answer and says
// the same of every failure to reach it.
DataUrlSeen readDataUrlPart(CUploadForm& form, bool& found, bool& stop,
                            tessolin::kx_session* session,
                            const tessolin::kx_connection_settings& settings,
                            const std::function<void(const DataUrlSeen&)>& valueRead = {});

// The connection settings of korvex.dat's Options section, with the
// internal hosts a DATAURL may reach (DataUrlInternalHosts).
tessolin::kx_connection_settings connectionSettingsFromOptions();

}  // namespace korvex
