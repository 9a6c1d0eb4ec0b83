// The list loader on any file bytes: load (or set aside, or rebuild), add a
// batch of entries taken from the same bytes, save, load the saved file and
// save it again, which must give the same bytes. Last, a save that fails at
// one call must leave the file whole and no temporary file behind.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "fuzz_check.hpp"
#include "memory_file_system.hpp"

namespace tarnveld {
namespace {

using fuzzing::MemoryFileSystem;
using Bytes = MemoryFileSystem::Bytes;
namespace format = list_format;

const std::string kDir = "d";
const std::string kPath = "d/TARNVELD.LST";

// The characters the entry editor lets through.
constexpr std::string_view kAccepted =
    " !\"#$%&'()*+,-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool Accepted(std::uint8_t c) { return kAccepted.find(static_cast<char>(c)) != kAccepted.npos; }

// Up to 48 EntryKeys such as the dialogue forms, read backwards from the end
// of the input: a length byte, then that many characters (accepted bytes
// kept as they are, so that keys in the file's records come back as dupes).
std::vector<SlotKey> EntriesFrom(const std::uint8_t* data, std::size_t size) {
  std::vector<SlotKey> keys;
  std::size_t i = size;
  while (i > 0 && keys.size() < 48) {
    const std::uint8_t length_byte = data[--i];
    if (length_byte == 0xFF) {
      keys.push_back(MakeEntryKey("\x1b"));  // what Esc leaves
      continue;
    }
    std::string text;
    for (int n = length_byte % 21; n > 0 && i > 0; --n) {
      const std::uint8_t c = data[--i];
      text.push_back(Accepted(c) ? static_cast<char>(c) : kAccepted[c % kAccepted.size()]);
    }
    keys.push_back(MakeEntryKey(text));
  }
  return keys;
}

Bytes ImageOf(const DupeList& list) {
  auto image = std::make_unique<format::Image>();
  format::Encode(list, *image);
  return Bytes(image->begin(), image->end());
}

// The walk finds each entry in its own slot (a sample of them for big lists).
void ExpectEveryEntryFound(const DupeList& list) {
  const int entries = list.EntryCount();
  const int step = std::max(1, entries / 128);
  for (int s = 1; s <= entries; s += step) {
    const Lookup lookup = LookupEntry(list, list.key(s));
    FUZZ_CHECK(lookup.found && lookup.slot == s);
  }
}

void AddBatch(DupeList& list, const std::vector<SlotKey>& keys) {
  for (const SlotKey& key : keys) {
    const bool was_there = LookupEntry(list, key).found;
    const int next = list.next_free();
    const int entries = list.EntryCount();
    const AddResult result = AddEntry(list, key);
    if (was_there) {
      FUZZ_CHECK(result == AddResult::kDupe);
      FUZZ_CHECK(list.next_free() == next);
    } else if (next >= kListCapacity) {
      FUZZ_CHECK(result == AddResult::kFull);
      FUZZ_CHECK(list.next_free() == kNoRoom);
    } else {
      FUZZ_CHECK(result == AddResult::kStored);
      FUZZ_CHECK(list.EntryCount() == entries + 1);
      const Lookup lookup = LookupEntry(list, key);
      FUZZ_CHECK(lookup.found && lookup.slot == next);
    }
  }
}

// Only the list file and what loading set aside may be left.
void ExpectNoStrayFiles(const MemoryFileSystem& fs, const std::string& set_aside) {
  for (const std::string& name : fs.Names()) {
    FUZZ_CHECK(name == kDir || name == kPath || (!set_aside.empty() && name == set_aside));
  }
  FUZZ_CHECK(fs.open_descriptors() == 0);
}

void CheckLoad(const std::uint8_t* data, std::size_t size, MemoryFileSystem& fs,
               const LoadResult& load, DupeList& list) {
  const Bytes input(data, data + size);
  FUZZ_CHECK(!load.failure.has_value());
  if (!load.loaded) {
    // Nothing on disk is lost: an empty file is removed, any other is moved.
    FUZZ_CHECK(!fs.Exists(kPath));
    if (size == 0) {
      FUZZ_CHECK(load.set_aside.empty());
    } else {
      FUZZ_CHECK(load.set_aside == "d/TARNVELD.BAD");
      FUZZ_CHECK(fs.Get(load.set_aside) == input);
    }
    FUZZ_CHECK(
        !format::PassesHeaderCheck(std::string_view(reinterpret_cast<const char*>(data), size)));
    list.Initialize();
    return;
  }
  FUZZ_CHECK(fs.Get(kPath) == input);
  if (load.damage.empty()) {
    FUZZ_CHECK(load.set_aside.empty());
    auto decoded = std::make_unique<DupeList>();
    format::Decode(data, size, *decoded);
    FUZZ_CHECK(ImageOf(*decoded) == ImageOf(list));
    return;
  }
  FUZZ_CHECK(load.set_aside == "d/TARNVELD.BAD");
  FUZZ_CHECK(fs.Get(load.set_aside) == input);
  // The rebuilt list holds every entry of the damaged one, as far as room goes.
  auto damaged = std::make_unique<DupeList>();
  format::Decode(data, size, *damaged);
  std::set<std::string> kept;
  for (const int s : SlotsHoldingEntries(*damaged)) {
    std::string text(damaged->key(s).view());
    std::replace(text.begin(), text.end(), '\0', ' ');  // zero bytes read as blanks
    kept.insert(text);
    FUZZ_CHECK(LookupEntry(list, SlotKey(text)).found || list.next_free() >= kListCapacity);
  }
  FUZZ_CHECK(list.EntryCount() == std::min<int>(static_cast<int>(kept.size()), kMaxEntries));
}

// A save that fails somewhere: the file is the old list or the new one, never
// a mix, and nothing else is left behind.
void CheckFailingSave(MemoryFileSystem& fs, DupeList& list, std::uint32_t seed) {
  const Bytes before = *fs.Get(kPath);
  AddEntry(list, MakeEntryKey("FAILING SAVE"));
  static constexpr int kErrors[] = {ENOSPC, EIO, EACCES, EROFS, EINTR, EEXIST, ENOENT};
  const int error = kErrors[(seed / 40) % std::size(kErrors)];
  fs.FailCall(static_cast<int>(seed % 40) + 1, error);
  const std::optional<FileFailure> failure = SaveList(fs, kDir, list);
  fs.FailCall(0, 0);
  const std::optional<Bytes> after = fs.Get(kPath);
  FUZZ_CHECK(after.has_value());
  Bytes expected_new = ImageOf(list);
  expected_new.insert(expected_new.end(), before.begin() + format::kImageSize, before.end());
  // An old file that cannot be found when the save opens it has gone in the
  // meantime: the save then makes a new one, with zeros after the records.
  Bytes expected_fresh = ImageOf(list);
  expected_fresh.resize(format::kNewFileSize, 0);
  if (failure) {
    FUZZ_CHECK(*after == before || *after == expected_new);
    FUZZ_CHECK(!failure->Message().empty() && failure->Location().size() == 9);
  } else {
    FUZZ_CHECK(*after == expected_new || (error == ENOENT && *after == expected_fresh));
  }
  for (const std::string& name : fs.Names()) {
    FUZZ_CHECK(name.rfind("d/TARNVELD.TMP", 0) != 0);
  }
  FUZZ_CHECK(fs.open_descriptors() == 0);
}

}  // namespace
}  // namespace tarnveld

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnveld;
  MemoryFileSystem fs;
  fs.Mkdir(kDir);
  fs.Put(kPath, Bytes(data, data + size));

  auto list = std::make_unique<DupeList>();
  const LoadResult load = LoadListFile(fs, kDir, *list);
  CheckLoad(data, size, fs, load, *list);
  ExpectNoStrayFiles(fs, load.set_aside);
  FUZZ_CHECK(FindDamage(*list).empty());
  ExpectEveryEntryFound(*list);

  AddBatch(*list, EntriesFrom(data, size));
  FUZZ_CHECK(FindDamage(*list).empty());
  ExpectEveryEntryFound(*list);

  // A save keeps whatever the old file had from byte 36,024 on, and a new
  // file gets zeros up to 36,096.
  FUZZ_CHECK(!SaveList(fs, kDir, *list).has_value());
  const Bytes saved = *fs.Get(kPath);
  Bytes expected = ImageOf(*list);
  if (load.loaded && size > format::kImageSize) {
    expected.insert(expected.end(), data + format::kImageSize, data + size);
  }
  expected.resize(std::max(expected.size(), format::kNewFileSize), 0);
  FUZZ_CHECK(saved == expected);
  ExpectNoStrayFiles(fs, load.set_aside);

  auto reloaded = std::make_unique<DupeList>();
  const LoadResult again = LoadListFile(fs, kDir, *reloaded);
  FUZZ_CHECK(again.loaded && !again.failure && again.damage.empty() && again.set_aside.empty());
  FUZZ_CHECK(ImageOf(*reloaded) == ImageOf(*list));
  FUZZ_CHECK(!SaveList(fs, kDir, *reloaded).has_value());
  FUZZ_CHECK(*fs.Get(kPath) == saved);

  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < std::min<std::size_t>(size, 64); ++i)
    seed = (seed ^ data[i]) * 16777619u;
  CheckFailingSave(fs, *reloaded, seed ^ static_cast<std::uint32_t>(size));
  return 0;
}
