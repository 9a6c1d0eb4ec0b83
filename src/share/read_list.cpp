#include "share/read_list.hpp"

#include "share/connection.hpp"

namespace tarnveld::share {

SharedListRead ReadSharedList(const ShareAddress& address, const ShareCredentials& credentials,
                              std::chrono::milliseconds timeout) {
  SharedListRead read;
  LinkFailure failure;
  std::unique_ptr<Connection> connection = Open(address, credentials, timeout, &failure);
  LogBatch log;
  if (!connection || !ReadLog(*connection, LogKey(address.name), timeout, &log, &failure)) {
    read.failure = failure;
    return read;
  }
  read.items = std::move(log.items);
  read.invalid = static_cast<int>(log.invalid_ids.size());
  return read;
}

}  // namespace tarnveld::share
