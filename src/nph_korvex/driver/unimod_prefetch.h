// The installation's Unimod snapshots read on a thread of their own from
// the program's start, while the command line, the configuration and the
// request are read: the search takes them where it would read them itself
// (CMethod::loadUnimod), several milliseconds later on its own thread
// otherwise.
//
// Only a snapshot that holds goes over. Everything else -- no snapshot, one
// older than its document, a remote document, no thread to be had -- is
// read where it always was, on the caller's thread, its messages in their
// place: the prefetch itself never reports.
//
// Thread-safety: start and take may be called from any thread; each file's
// configuration is taken at most once.
#pragma once

#include <memory>
#include <string>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"

namespace korvex {

struct UnimodSource {
  const char* fileName;
  const char* schemaFileName;
  // Where the parsed configuration is kept between processes (written by
  // the engine, so in the data directory that it may write).
  const char* snapshot;
};

inline constexpr const char* kInstalledUnimodSchema =
    tessolin::kx_umod_configfile::kDefaultSchemaFile;
// The main configuration and the crosslinking one, as the search loads them.
inline constexpr UnimodSource kInstalledUnimod = {"../config/unimod.xml", kInstalledUnimodSchema,
                                                  "../data/unimod.xml.snapshot"};
inline constexpr UnimodSource kInstalledUnimodXL = {
    "../config/unimod_xl.xml", kInstalledUnimodSchema, "../data/unimod_xl.xml.snapshot"};

// Starts reading the two installed configurations' snapshots (once per
// process; a later call does nothing).
void startUnimodPrefetch();

// The configuration read for fileName from its snapshot, waiting for the
// read; null when none was started, it found no snapshot that holds, or it
// was taken before.
std::unique_ptr<tessolin::kx_umod_configfile> takePrefetchedUnimod(const std::string& fileName);

}  // namespace korvex
