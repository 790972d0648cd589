#include "tessolin/messages/system_reason.h"

#include "platform/regular_file.h"

namespace tessolin {

std::string systemReason(int error) {
  return error == 0 ? std::string() : korvex::platform::openFailureReason(error);
}

std::string withSystemReason(const std::string& subject, int error) {
  const std::string reason = systemReason(error);
  return reason.empty() ? subject : subject + " (" + reason + ")";
}

}  // namespace tessolin
