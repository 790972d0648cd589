// Files and paths for the custom actions: canonical paths, copies and moves
// logged in the installer log, path texts, and temporary files. Paths take
// "/" and "\" alike as separators and results use "/". Every failure throws
// MSIError whose code is the HRESULT of the system's error; the reason in a
// copy or move failure is that code's text.
#pragma once

#include <string>

namespace msiu {

inline bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Removes "." and ".." parts and repeated separators, with "/" between the
// parts kept; ".." above the start of a relative path is kept, above the
// root dropped.
void CanonicalizePath(std::u16string& path);

// Copying a file onto itself (the same canonical path, or the same file by
// another name) is logged and ignored. Without overwrite an existing target
// fails the copy.
void CopyFile(std::u16string_view source, std::u16string_view target, bool overwrite);
// A rename; across file systems a copy then removal of the source. Without
// replace an existing target fails the move.
void MoveFile(std::u16string_view source, std::u16string_view target, bool replace);
// Gives target the permission bits and owning group of model, as a file
// made in a folder takes the folder's rights on Windows: an installed
// configuration file is then read by whoever reads model.
void GiveAccessOf(std::u16string_view model, std::u16string_view target);
// Gives a configuration file the installer made the rights of the others in
// its folder: mode 0640 and the folder's owning group, the group the web
// server's programs read the configuration by.
void GiveConfigurationAccess(std::u16string_view file);

// E_INVALIDARG "Path name may not contain spaces: %s" for a path holding a
// blank (other white space is allowed).
void CheckNoSpacesInPath(std::u16string_view path);

std::u16string ToBackslashes(std::u16string_view path);
std::u16string ToForwardSlashes(std::u16string_view path);

// Splits at the last "/" or "\": directory (up to and with the separator)
// and file name. False, with an empty directory, when there is none. With
// stripTrailing the directory loses its trailing separators (all-separator
// directories become empty and give false).
bool SplitPath(std::u16string_view path, std::u16string& directory, std::u16string& fileName,
               bool stripTrailing);

// /var/tmp with systemDirectory, else $TMPDIR or /tmp; no trailing "/".
std::u16string GetTempBaseDir(bool systemDirectory);
// A new empty file "tsl" plus six unique characters there, mode 0600.
std::u16string GetTempFileName(bool systemDirectory);

}  // namespace msiu
