// Reading a whole shared list, for a program that only reports on it
// (tarnveld-list --share): connect, log in, read the log from the start,
// and give back its items in the order stored. Blocks, all of it within the
// timeout given, and every reply within ReplyReader's bounds.

#ifndef TARNVELD_SHARE_READ_LIST_HPP_
#define TARNVELD_SHARE_READ_LIST_HPP_

#include <chrono>
#include <optional>
#include <vector>

#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"

namespace tarnveld::share {

struct SharedListRead {
  // Each item's entry is in the form IsSharedEntryText() gives, safe to
  // print; its station is IsShareName() or empty when the item had none
  // in that form.
  std::vector<LogItem> items;
  // Items left out: an entry missing, or one the entry editor could not
  // have typed.
  int invalid = 0;
  // Set when the list could not be read; `items` is then empty.
  std::optional<LinkFailure> failure;
};

inline constexpr std::chrono::milliseconds kReadTimeout{5000};

SharedListRead ReadSharedList(const ShareAddress& address, const ShareCredentials& credentials,
                              std::chrono::milliseconds timeout = kReadTimeout);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_READ_LIST_HPP_
