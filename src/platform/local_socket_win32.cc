/*
 * Stands in for local sockets on Windows: listening, accepting and connecting all return the same
 * error through Result. No socket is ever opened, so moving, stopping and destroying a listener
 * have nothing to do.
 */
#include "platform/local_socket.h"

namespace talo::platform {

namespace {

Error unavailable() { return Error("le contrôle par socket n'est pas disponible sous Windows"); }

}  // namespace

LocalListener::LocalListener(LocalListener&&) noexcept {}
LocalListener& LocalListener::operator=(LocalListener&&) noexcept { return *this; }
LocalListener::~LocalListener() = default;
Result<LocalListener> LocalListener::listen(const std::string&) { return unavailable(); }
Result<PipeEnd> LocalListener::accept(std::chrono::milliseconds) { return unavailable(); }
void LocalListener::stop() {}
Result<PipeEnd> connect_local(const std::string&, std::chrono::milliseconds) { return unavailable(); }

}  // namespace talo::platform
