// The numbers of the engine messages that the cluster socket layer reports,
// named once for its source files.
#pragma once

namespace tessolin::socket_messages {

// Plain compile-time integers with no state or logic behind them. The values ascend with gaps, 198
// being followed by 200, so a number cannot be worked out from its neighbour and each is written
// out. Numbers 39, 297 and 298 are also those that the node list's header gives for close, write
// and open failures, so changing one here alone would make the two disagree.
inline constexpr int kFailedToClose = 39;
inline constexpr int kCannotCreate = 190;
inline constexpr int kConnectOpened = 193;
inline constexpr int kConnectFailed = 195;
inline constexpr int kWriteFailed = 196;
inline constexpr int kAboutToReadLine = 197;
inline constexpr int kReadFailed = 198;
inline constexpr int kJustRead = 200;
inline constexpr int kClosing = 207;
inline constexpr int kUnexpectedLine = 211;
inline constexpr int kInvalidResponse = 215;
inline constexpr int kAboutToWrite = 216;
inline constexpr int kJustWritten = 217;
inline constexpr int kAboutToReadBytes = 233;
inline constexpr int kDebugLine = 234;
inline constexpr int kFileWriteFailed = 297;
inline constexpr int kFailedToOpen = 298;
inline constexpr int kFileUpdated = 308;
inline constexpr int kFileNotSent = 310;
inline constexpr int kUnknownHost = 315;
inline constexpr int kCloseFailed = 357;
inline constexpr int kConnectedAddress = 367;
inline constexpr int kConnectedPort = 368;
inline constexpr int kNodeReturned = 417;
inline constexpr int kFailedToRename = 515;

}  // namespace tessolin::socket_messages
