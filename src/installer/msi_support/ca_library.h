// How an action library is written: one exported function per action, each
// extern "C" unsigned NAME(MSIHANDLE) with its marker export
// (platform/installer_session/action_export.h), the only symbols the shared
// object shows (the libraries are built with hidden visibility), plus load
// and unload hooks in place of a DLL entry point.
//
//   MSIU_ACTION_LIBRARY()                 // once per library
//   MSIU_CUSTOM_ACTION(CopyConfigFiles) {  // the body; the frame is around it
//     ...
//   }
//
// An action whose name ends in UI runs in UI mode.
#pragma once

#include "installer/msi_support/custom_action.h"
#include "platform/installer_session/action_export.h"

#define MSIU_EXPORT extern "C" __attribute__((visibility("default")))

// The marker that lets a host call Name (action_export.h).
#define MSIU_ACTION_MARKER(Name) \
  MSIU_EXPORT void KORVEX_CUSTOM_ACTION_MARKER(Name)() {}

#define MSIU_CUSTOM_ACTION(Name)                                       \
  MSIU_ACTION_MARKER(Name)                                             \
  static void Name##_Body();                                           \
  MSIU_EXPORT unsigned Name(msiu::MSIHANDLE session) {                 \
    return msiu::RunCustomAction(session, u## #Name, &Name##_Body);   \
  }                                                                    \
  static void Name##_Body()

// An action whose body returns its result (unsigned) instead of 0.
#define MSIU_CUSTOM_ACTION_RESULT(Name)                                          \
  MSIU_ACTION_MARKER(Name)                                                       \
  static unsigned Name##_Body();                                                 \
  MSIU_EXPORT unsigned Name(msiu::MSIHANDLE session) {                           \
    return msiu::RunCustomActionWithResult(session, u## #Name, &Name##_Body);   \
  }                                                                              \
  static unsigned Name##_Body()

// The hooks take the library's own address as its module handle.
#define MSIU_ACTION_LIBRARY()                                                        \
  __attribute__((constructor)) static void msiuLibraryLoaded() {                     \
    msiu::OnDllProcessAttach(reinterpret_cast<const void*>(&msiuLibraryLoaded));     \
  }                                                                                  \
  __attribute__((destructor)) static void msiuLibraryUnloaded() { msiu::OnDllProcessDetach(); }
