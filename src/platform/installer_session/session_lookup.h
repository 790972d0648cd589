// What the formatter and the condition evaluator read of a session: property
// values, feature and component states, component folders and file paths.
// The session implements it; tests can give their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/installer_session/session_fixture.h"

namespace korvex::installer_session {

class SessionLookup {
 public:
  virtual ~SessionLookup() = default;
  // "" for an undefined property.
  virtual std::u16string property(std::u16string_view name) const = 0;
  virtual std::optional<InstallStates> featureStates(std::u16string_view feature) const = 0;
  virtual const Component* component(std::u16string_view name) const = 0;
  virtual const InstalledFile* file(std::u16string_view key) const = 0;
};

}  // namespace korvex::installer_session
