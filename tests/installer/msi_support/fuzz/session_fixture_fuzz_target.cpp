// libFuzzer entry point for the reader of installer session fixtures, the
// text msi-host and the installer tests build a session from: any input is
// either read or refused with the reader's own error naming the line. Built
// as a fuzzer with clang (KORVEX_FUZZ) and, in every build, as the replay
// program of its seeds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/installer_session/session_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    korvex::installer_session::parseFixture(text, "fuzz.session");
  } catch (const std::runtime_error&) {
    // A refused fixture: what the reader must do with most mutations.
  }
  return 0;
}
