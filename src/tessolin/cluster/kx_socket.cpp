#include "tessolin/cluster/kx_socket.h"

#include <atomic>

namespace tessolin {
namespace {

std::atomic<bool> g_started{false};

}  // namespace

void kx_socket::startSockets() { g_started.store(true); }

bool kx_socket::socketsStarted() { return g_started.load(); }

void kx_socket::shutdownSockets(int /*job*/) { g_started.store(false); }

}  // namespace tessolin
