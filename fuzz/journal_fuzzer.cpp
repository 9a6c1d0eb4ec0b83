// Fuzz target for the journal: any bytes a file named TARNVELD.JNL can hold.
//
// Properties: reading never crashes or reads outside the bytes; the sound
// part it finds is exactly what the writer makes of its entries; a start
// replays it into any list without breaking the list's rules; and what a
// start, a run and EXIT ONLY leave on the disk is a journal the next start
// reads as the same entries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/entry_alphabet.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/lookup.hpp"
#include "fuzz_check.hpp"
#include "memory_file_system.hpp"

namespace {

using namespace tarnveld;
namespace jf = journal_format;
using Bytes = std::vector<std::uint8_t>;

Bytes Encode(std::uint64_t fingerprint, const std::vector<SlotKey>& keys) {
  Bytes bytes;
  const jf::Record header = jf::EncodeHeader(fingerprint);
  bytes.insert(bytes.end(), header.begin(), header.end());
  std::uint32_t n = 1;
  for (const SlotKey& key : keys) {
    const jf::Record record = jf::EncodeEntry(n++, key);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, data + size);
  const JournalContents contents = ParseJournal(input);
  FUZZ_CHECK(contents.sound_size <= static_cast<off_t>(size));
  FUZZ_CHECK(contents.before_damage <= static_cast<int>(contents.entries.size()));
  if (contents.kind == JournalContents::Kind::kJournal) {
    const std::vector<SlotKey> before(contents.entries.begin(),
                                      contents.entries.begin() + contents.before_damage);
    const Bytes prefix = Encode(contents.fingerprint, before);
    FUZZ_CHECK(static_cast<off_t>(prefix.size()) == contents.sound_size);
    FUZZ_CHECK(std::equal(prefix.begin(), prefix.end(), input.begin()));
    FUZZ_CHECK(contents.damaged_records == 0 || contents.sound_size < static_cast<off_t>(size));
  }
  FUZZ_CHECK(contents.entries.size() + static_cast<std::size_t>(contents.refused_keys) <=
             size / jf::kRecordSize);
  for (const SlotKey& key : contents.entries) FUZZ_CHECK(IsEntryKey(key.view()));

  // A start on the real code path, a stored entry and EXIT ONLY.
  fuzzing::MemoryFileSystem fs;
  fs.Mkdir("d");
  fs.Put("d/TARNVELD.JNL", input, 0644);
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  const std::uint64_t fingerprint =
      contents.kind == JournalContents::Kind::kJournal ? contents.fingerprint : 7;
  {
    Journal journal(fs, "d", fingerprint);
    const JournalStart start = journal.Recover(*list);
    FUZZ_CHECK(!start.failure);
    FUZZ_CHECK(FindDamage(*list).empty());
    FUZZ_CHECK(start.recovered == list->EntryCount());
    if (contents.kind == JournalContents::Kind::kJournal) {
      for (const SlotKey& key : contents.entries) {
        FUZZ_CHECK(LookupEntry(*list, key).found || list->next_free() >= kListCapacity);
      }
    }
    const SlotKey added = MakeEntryKey("FUZZ-NEW-ENTRY");
    if (AddEntry(*list, added) == AddResult::kStored) FUZZ_CHECK(!journal.Append(added));
    FUZZ_CHECK(!journal.Rollback());
  }
  const std::optional<Bytes> after = fs.Get("d/TARNVELD.JNL");
  if (contents.kind == JournalContents::Kind::kJournal) {
    FUZZ_CHECK(after.has_value());
    const JournalContents again = ParseJournal(*after);
    FUZZ_CHECK(again.kind == JournalContents::Kind::kJournal);
    FUZZ_CHECK(again.entries.size() == contents.entries.size());
    for (std::size_t i = 0; i < again.entries.size(); ++i) {
      FUZZ_CHECK(again.entries[i] == contents.entries[i]);
    }
  } else {
    FUZZ_CHECK(!after.has_value());  // set aside or removed, never replayed
  }
  return 0;
}
