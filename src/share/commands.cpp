// What a connection is used for, on the Connection's interface alone: so
// the same in a build without hiredis, whose connections all fail.

#include <chrono>

#include "share/connection.hpp"
#include "share/host_lookup.hpp"

namespace tarnveld::share {

using Kind = LinkFailure::Kind;

// Gives three arguments with a user and two without. An empty user must be left out, because the
// server would take an empty argument as a name.
std::vector<std::string> AuthArgs(const ShareCredentials& credentials) {
  std::vector<std::string> args{"AUTH"};
  if (!credentials.user.empty()) args.push_back(credentials.user);
  args.push_back(credentials.password);
  return args;
}

// Only the status OK counts as a login; any other reply that is not an error becomes kBadReply, so
// an unexpected answer never passes for success.
std::optional<LinkFailure> AuthRefusal(const Reply& reply) {
  if (reply.type == Reply::Type::kError) return FailureFromError(reply.text);
  if (reply.type != Reply::Type::kStatus || reply.text != "OK") {
    return LinkFailure{Kind::kBadReply, "AUTH"};
  }
  return std::nullopt;
}

bool LogIn(Connection& connection, const ShareCredentials& credentials, Deadline deadline,
           LinkFailure* failure) {
  // Without a password nothing is sent and `*failure` is left as it was.
  if (!credentials.has_password()) return true;
  const std::optional<Reply> reply = connection.Call(AuthArgs(credentials), deadline, failure);
  if (!reply) return false;
  if (std::optional<LinkFailure> refused = AuthRefusal(*reply)) {
    *failure = std::move(*refused);
    return false;
  }
  return true;
}

std::unique_ptr<Connection> Open(const ShareAddress& address, const ShareCredentials& credentials,
                                 Deadline deadline, LinkFailure* failure) {
  // The resolver's own wait may be far longer than the deadline.
  ShareAddress numeric = address;
  if (!LookUpBy(address.host, deadline, &numeric.host, failure)) return nullptr;
  std::unique_ptr<Connection> connection = Connection::Start(numeric, failure);
  // The steps run in this order and stop at the first that fails, so `*failure` tells of that one.
  // Returning then destroys the connection, which closes its socket.
  if (!connection || !connection->WaitConnected(deadline, failure) ||
      !LogIn(*connection, credentials, deadline, failure)) {
    return nullptr;
  }
  return connection;
}

// `*invalid` is added to, so the caller must set it first. After a failure the batches read before
// it stay in `items`.
bool ReadLog(Connection& connection, const std::string& log_key, Deadline deadline,
             std::vector<LogItem>* items, int* invalid, LinkFailure* failure) {
  LogRead read(log_key);
  for (;;) {
    const std::optional<Reply> reply = connection.Call(read.Command(), deadline, failure);
    if (!reply) return false;
    if (reply->type == Reply::Type::kError) {
      *failure = FailureFromError(reply->text);
      return false;
    }
    LogBatch batch;
    const LogRead::Step step = read.Take(*reply, &batch);
    if (step == LogRead::Step::kBad) {
      *failure = LinkFailure{Kind::kBadReply, "XRANGE"};
      return false;
    }
    // Comes before the test for kDone, so that the last batch's items are kept too.
    for (LogItem& item : batch.items) items->push_back(std::move(item));
    *invalid += static_cast<int>(batch.invalid_ids.size());
    if (step == LogRead::Step::kDone) return true;
  }
}

}  // namespace tarnveld::share
