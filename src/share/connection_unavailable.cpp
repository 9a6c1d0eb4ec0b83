// The connection in a build without hiredis (a cross build): every attempt
// fails at once, saying why, and everything above it works as it does when
// the server cannot be reached.

#include "share/connection.hpp"

namespace tarnveld::share {

std::unique_ptr<Connection> Connection::Start(const ShareAddress&, LinkFailure* failure) {
  *failure = LinkFailure{LinkFailure::Kind::kUnreachable, "built without hiredis"};
  return nullptr;
}

Connection::~Connection() = default;
int Connection::fd() const { return -1; }
Connection::Progress Connection::FinishConnecting(Deadline, LinkFailure*) {
  return Progress::kFailed;
}
bool Connection::Connected(Deadline, LinkFailure*) { return false; }
void Connection::KeepAlive() {}
bool Connection::WriteSome(LinkFailure*) { return false; }
void Connection::Append(const std::vector<std::string>&) {}
std::optional<Reply> Connection::Next(Deadline, LinkFailure*) { return std::nullopt; }
std::optional<Reply> Connection::Call(const std::vector<std::string>&, Deadline, LinkFailure*) {
  return std::nullopt;
}
bool Connection::ReadArrived(std::vector<Reply>&, LinkFailure*) { return false; }

std::vector<Reply> ParseReplies(std::string_view, bool* protocol_error) {
  *protocol_error = true;
  return {};
}

std::unique_ptr<Connection> Open(const ShareAddress& address, const ShareCredentials&,
                                 std::chrono::milliseconds, LinkFailure* failure) {
  return Connection::Start(address, failure);
}

bool LogIn(Connection&, const ShareCredentials&, Deadline, LinkFailure*) { return false; }

bool ReadLog(Connection&, const std::string&, std::chrono::milliseconds, LogBatch*,
             LinkFailure* failure) {
  *failure = LinkFailure{LinkFailure::Kind::kUnreachable, "built without hiredis"};
  return false;
}

}  // namespace tarnveld::share
