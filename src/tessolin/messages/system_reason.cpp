/*
 * Builds the reason words for an errno value, and goes the other way by generating the words of
 * each candidate value and comparing them with the end of a text.
 */
#include "tessolin/messages/system_reason.h"

#include "platform/regular_file.h"

namespace tessolin {

std::string systemReason(int error) {
  return error == 0 ? std::string() : korvex::platform::openFailureReason(error);
}

int systemErrorNamedIn(std::string_view text) {
  // Past the largest errno value Linux gives.
  constexpr int kLastError = 133;
  while (!text.empty() && (text.back() == '.' || text.back() == ')')) text.remove_suffix(1);
  for (int error = 1; error <= kLastError; ++error) {
    const std::string reason = systemReason(error);
    if (reason.empty() || !text.ends_with(reason)) continue;
    const std::string_view before = text.substr(0, text.size() - reason.size());
    // The words must stand alone, so a reason that is merely the tail of a longer phrase does not
    // count as a match.
    if (before.empty() || before.ends_with(": ") || before.ends_with("(") ||
        before.ends_with("Error ")) {
      return error;
    }
  }
  return 0;
}

std::string withSystemReason(const std::string& subject, int error) {
  const std::string reason = systemReason(error);
  return reason.empty() ? subject : subject + " (" + reason + ")";
}

}  // namespace tessolin
