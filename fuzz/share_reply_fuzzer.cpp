// Fuzz target for what the shared list's server sends: any bytes, read as
// the connection reads them, then as the store script's answer, an error,
// and the log's items, then the items' entries received into a list and
// shown in the --partial rows, as a position receives them.
//
// Properties: nothing crashes or allocates beyond what the bytes can hold;
// every item handed on has an id of the stream's form, an entry the editor
// could have typed (or the lone Esc) and a station of the contract's form
// or none; an error's words are printable; the entries go into the list by
// the ordinary insertion, which stays sound; and the rows show only entry
// characters.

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
#include "share/connection.hpp"
#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"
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

bool AllPrintable(std::string_view text) {
  for (const char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool protocol_error = false;
  const std::vector<Reply> replies =
      ParseReplies(std::string_view(reinterpret_cast<const char*>(data), size), &protocol_error);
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
    if (const std::optional<LogBatch> batch = ParseLogRead(reply, kLog)) {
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
