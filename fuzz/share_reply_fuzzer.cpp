// Fuzz target for what the shared list's server sends: any bytes, read as
// the connection reads them, then as the store script's answer, an error,
// and the log's items, then the items' entries received into a list and
// shown in the --partial rows, as a position receives them.
//
// Properties: nothing crashes or allocates beyond what the bytes can hold;
// the reader gives the same replies and the same end whether the bytes come
// whole or in pieces, and holds no more than its bounds; no reply is deeper
// than they allow;
// every item handed on has an id of the stream's form, an entry the editor
// could have typed (or the lone Esc) and a station of the contract's form
// or none; an error's words are printable; the entries go into the list by
// the ordinary insertion, which stays sound; and the rows show only entry
// characters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "dialogue/partial.hpp"
#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/entry_alphabet.hpp"
#include "dupelist/lookup.hpp"
#include "fuzz_check.hpp"
#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"
#include "share/reply_reader.hpp"
#include "share/shared_list.hpp"
#include "support/scripted_device.hpp"

namespace {

using namespace tarnveld;
using namespace tarnveld::share;

const std::string kLog = LogKey("FD");

void CheckBatch(const LogBatch& batch, std::vector<std::string>& received) {
  for (const LogItem& item : batch.items) {
    FUZZ_CHECK(IsLogId(item.id));
    FUZZ_CHECK(IsSharedEntryText(item.entry));
    FUZZ_CHECK(item.station.empty() || IsShareName(item.station));
    received.push_back(item.entry);
  }
  for (const std::string& id : batch.invalid_ids) FUZZ_CHECK(IsLogId(id));
  FUZZ_CHECK(batch.last_id.empty() || IsLogId(batch.last_id));
}

std::size_t Depth(const Reply& reply) {
  std::size_t deepest = 0;
  for (const Reply& element : reply.elements) deepest = std::max(deepest, Depth(element));
  return 1 + deepest;
}

bool AllPrintable(std::string_view text) {
  for (const char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<LinkFailure> ended_whole;
  const std::vector<Reply> replies = ParseReplies(bytes, &ended_whole);
  // The same bytes in pieces, as a socket may give them: the same replies
  // and the same end, and never more held than the bounds allow.
  {
    ReplyReader reader;
    std::vector<Reply> pieces;
    std::optional<LinkFailure> ended;
    std::size_t step = 1 + (size > 0 ? data[0] % 7 : 0);
    for (std::size_t at = 0; at < size && !ended; at += step) {
      reader.Feed(bytes.substr(at, step));
      FUZZ_CHECK(reader.buffered() <= kMaxReplyBytes + step);
      if (LinkFailure failed; !reader.TakeAll(pieces, &failed)) ended = failed;
    }
    FUZZ_CHECK(pieces == replies);
    FUZZ_CHECK(ended.has_value() == ended_whole.has_value());
  }
  for (const Reply& reply : replies) FUZZ_CHECK(Depth(reply) <= kMaxReplyDepth + 1);
  std::vector<std::string> received;
  for (const Reply& reply : replies) {
    if (const std::optional<StoreAnswer> answer = ParseStoreReply(reply)) {
      FUZZ_CHECK(answer->kind != StoreAnswer::Kind::kStored || IsLogId(answer->id));
      FUZZ_CHECK(answer->kind == StoreAnswer::Kind::kStored || answer->id.empty());
    }
    if (reply.type == Reply::Type::kError) {
      const LinkFailure failure = FailureFromError(reply.text);
      FUZZ_CHECK(AllPrintable(failure.Describe()));
      FUZZ_CHECK(AllPrintable(failure.Reason()));
    }
    if (const std::optional<LogBatch> batch = ParseLogRange(reply)) CheckBatch(*batch, received);
    if (const std::optional<LogBatch> batch = ParseLogRead(reply, kLog, "0-0")) {
      CheckBatch(*batch, received);
    }
  }

  // Received as a position receives them.
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  for (const std::string& entry : received) {
    if (list->EntryCount() >= kMaxEntries) break;
    const SlotKey key = MakeEntryKey(entry);
    const bool found = LookupEntry(*list, key).found;
    const AddResult result = AddEntry(*list, key);
    FUZZ_CHECK(result == (found ? AddResult::kDupe : AddResult::kStored));
  }
  FUZZ_CHECK(FindDamage(*list).empty());

  // And shown among the matches of what each begins with.
  testing::ScriptedDevice device;
  Console console(device, device);
  for (std::size_t i = 0; i < received.size() && i < 8; ++i) {
    ShowMatches(console, *list, received[i].substr(0, 2));
    for (int row = 14; row <= 19; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const std::uint8_t code = console.screen().at(row, column).code;
        FUZZ_CHECK(IsEntryCharacter(code) || code == static_cast<std::uint8_t>(kEscEntryCharacter));
      }
    }
  }
  return 0;
}
