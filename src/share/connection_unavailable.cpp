// The connection in a build without hiredis (a cross build): every attempt
// fails at once, saying why, and everything above it works as it does when
// the server cannot be reached.

#include "share/connection.hpp"

namespace tarnveld::share {

namespace {

LinkFailure Unavailable() {
  return LinkFailure{LinkFailure::Kind::kUnreachable, "built without hiredis"};
}

}  // namespace

std::unique_ptr<Connection> Connection::Start(const ShareAddress&, LinkFailure* failure) {
  *failure = Unavailable();
  return nullptr;
}

Connection::~Connection() = default;
int Connection::fd() const { return -1; }
Connection::Progress Connection::FinishConnecting(Deadline, LinkFailure*) {
  return Progress::kFailed;
}
bool Connection::WaitConnected(Deadline, LinkFailure*) { return false; }
void Connection::KeepAlive() {}
bool Connection::ClosedWhileIdle() const { return true; }
bool Connection::Flush(Deadline, LinkFailure*) { return false; }
bool Connection::WriteSome(LinkFailure*) { return false; }
void Connection::Append(const std::vector<std::string>&) {}
std::optional<Reply> Connection::Next(Deadline, LinkFailure*) { return std::nullopt; }
std::optional<Reply> Connection::Call(const std::vector<std::string>&, Deadline, LinkFailure*) {
  return std::nullopt;
}
bool Connection::ReadArrived(std::vector<Reply>&, LinkFailure*) { return false; }

}  // namespace tarnveld::share
