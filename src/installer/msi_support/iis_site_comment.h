// A site's display name (its ServerComment) in IIS's metabase, for the
// common actions that name the default web site of an old IIS.
#pragma once

#include <string>
#include <string_view>

namespace msiu {

// The ServerComment of the site node at path. MSIError: the node's own
// fetch error, "Failed to get Class property for: %s", E_INVALIDARG "Not a
// valid web site path: %s" for a node that is no IIsWebServer, "Failed to
// get ServerComment property for: %s".
std::u16string GetIISSiteServerComment(std::u16string_view sitePath);

}  // namespace msiu
