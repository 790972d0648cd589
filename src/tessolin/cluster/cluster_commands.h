// The words of the cluster protocol (cluster_commands.def) and the
// acknowledgement text, the one place master, node and node-side service
// take them from.
//
// The acknowledgement is a text line of exactly kAcknowledgementLength
// printable characters. A value reply is the acknowledgement, one blank and
// the values; any line that does not begin with the acknowledgement is a
// negative reply.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessolin {

enum class ClusterCommand {
#define CLUSTER_COMMAND(name, text) name,
#include "tessolin/cluster/cluster_commands.def"
};

inline constexpr std::string_view kClusterCommandTexts[] = {
#define CLUSTER_COMMAND(name, text) text,
#include "tessolin/cluster/cluster_commands.def"
};

constexpr const char* commandText(ClusterCommand command) {
  return kClusterCommandTexts[static_cast<std::size_t>(command)].data();
}

// Whether a line begins with the command's text.
constexpr bool beginsWithCommand(std::string_view line, ClusterCommand command) {
  return line.substr(0, kClusterCommandTexts[static_cast<std::size_t>(command)].size()) ==
         kClusterCommandTexts[static_cast<std::size_t>(command)];
}

inline constexpr std::size_t kAcknowledgementLength = 32;
inline constexpr char kAcknowledgement[] = "KORVEX.NODE.ACK:0b7e5c19d2a4f863";
static_assert(sizeof kAcknowledgement == kAcknowledgementLength + 1);
// Where the values of a value reply begin.
inline constexpr std::size_t kReplyValuesOffset = kAcknowledgementLength + 1;

// Whether a reply begins with the acknowledgement (a plain or a value reply).
constexpr bool isAcknowledged(std::string_view reply) {
  return reply.substr(0, kAcknowledgementLength) == kAcknowledgement;
}
// Whether a reply is exactly the acknowledgement.
constexpr bool isExactAcknowledgement(std::string_view reply) { return reply == kAcknowledgement; }

}  // namespace tessolin
