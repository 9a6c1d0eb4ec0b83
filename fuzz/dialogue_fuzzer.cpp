// The whole dialogue on any key stream, against a model of what the operator
// must see: the banner and rows 24-25 never change while it runs, only rows
// 10 and 12 do (and rows 14-19 under --partial, blank at every pause), every pause shows the report
// or count the model expects, beeps and bells come where they should, and a saved list reloads
// sound with exactly the entries the model stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/key_codes.hpp"
#include "dialogue/driver.hpp"
#include "dialogue/entry_editor.hpp"
#include "dialogue/reports.hpp"
#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "fuzz_check.hpp"
#include "memory_file_system.hpp"
#include "support/entry_characters.hpp"
#include "support/scripted_device.hpp"

namespace tarnveld {
namespace {

static_assert(sizeof(Cell) == 3, "rows are compared as bytes");

using fuzzing::MemoryFileSystem;
using testing::ScriptedDevice;
using Bytes = MemoryFileSystem::Bytes;

const std::string kDir = "d";
const std::string kPath = "d/TARNVELD.LST";
constexpr std::size_t kMaxKeys = 4000;  // keeps one run well under a second
constexpr int kPreloaded = 1496;        // a few entries short of a full list

// What a pause showed: its length and the text of the spot it is about.
struct PauseSeen {
  std::chrono::milliseconds duration;
  std::string text;
  friend bool operator==(const PauseSeen&, const PauseSeen&) = default;
};

std::string GeneratedEntry(int n) { return "K" + std::to_string(n) + "-40-SSB"; }

// The entries of the damaged list a run can start from: some read like
// free-chain texts, all must survive its rebuild.
const std::vector<std::string> kDamagedListEntries = {"QX7ZRK-80-CW", "- 5", "-", "AB12", "- 2"};

// The saved list with `count` generated entries, or with the entries above
// when `count` is negative; built once each.
const Bytes& SavedList(int count) {
  static std::map<int, Bytes> files;
  if (files.count(count) == 0) {
    MemoryFileSystem fs;
    fs.Mkdir(kDir);
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    for (int n = 0; n < count; ++n) {
      FUZZ_CHECK(AddEntry(*list, MakeEntryKey(GeneratedEntry(n))) == AddResult::kStored);
    }
    for (std::size_t n = 0; count < 0 && n < kDamagedListEntries.size(); ++n) {
      FUZZ_CHECK(AddEntry(*list, MakeEntryKey(kDamagedListEntries[n])) == AddResult::kStored);
    }
    FUZZ_CHECK(!SaveList(fs, kDir, *list).has_value());
    files[count] = *fs.Get(kPath);
  }
  return files[count];
}

// The keys of a run, decoded from the input so that entries end often,
// command words and their near misses come up, and the two that end the run
// need a byte pair, so that long dialogues happen too.
std::vector<Key> DecodeKeys(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kAlphabet = "AB12-/ aQX7Z0.9b";
  static constexpr std::string_view kNearMisses[] = {"exit only",
                                                     "EXIT ONLY ",
                                                     "EXIT",
                                                     " EXIT ONLY",
                                                     "NUMBER IN LIS",
                                                     "EXIT SAVE",
                                                     "number in list",
                                                     "EXIT AND SAVE ",
                                                     "- 2",
                                                     "- 1501",
                                                     "-",
                                                     "EXIT AND SAV",
                                                     "NUMBER  IN LIST",
                                                     "EXIT  ONLY",
                                                     "- 3   ",
                                                     "NUMBER IN LIST "};
  std::vector<Key> keys;
  auto type = [&](std::string_view text) {
    for (char c : text) keys.push_back(Key{static_cast<std::uint8_t>(c), 0});
  };
  auto enter = [&](std::string_view text) {
    type(text);
    keys.push_back(Key{kEnterCode, 0});
  };
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size && keys.size() < kMaxKeys) {
    const std::uint8_t b = data[i++];
    if (b < 0x80) {
      type(kAlphabet.substr(b & 15, 1));
    } else if (b < 0xA0) {
      keys.push_back(Key{kEnterCode, 0});
    } else if (b < 0xB0) {
      keys.push_back(Key{kBackspaceCode, 0});
    } else if (b < 0xB4) {
      keys.push_back(Key{kEscCode, 0});
    } else if (b < 0xC0) {
      enter("NUMBER IN LIST");
    } else if (b < 0xE0) {
      // Any key at all: refused characters, control codes, extended keys.
      const std::uint8_t code = next();
      keys.push_back(code == 0 ? Key{0, next()} : Key{code, 0});
    } else if (b < 0xF0) {
      enter(kNearMisses[b & 15]);
    } else if (b < 0xF8) {
      enter(GeneratedEntry(next()));  // a dupe when the list was preloaded
    } else if (b < 0xFC) {
      enter(GeneratedEntry(2000 + next()));
    } else if (b < 0xFE) {
      enter(GeneratedEntry(next()) + "OVERFLOWING");  // more than the field holds
    } else if (next() == 0x45) {
      enter(b == 0xFE ? "EXIT ONLY" : "EXIT AND SAVE");
    } else {
      type(b == 0xFE ? "EXIT ONL" : "EXIT AND");
    }
  }
  return keys;
}

// What the program must do with the keys: the editor's rules, the command
// words and the list's answers, reduced to what can be seen.
struct Model {
  enum class End { kNone, kExitOnly, kSaved };
  End end = End::kNone;
  std::vector<SlotKey> stored;  // preloaded and new entries
  bool closed = false;          // NextFreeSlot has reached 1501
  std::vector<PauseSeen> pauses;
  int beeps = 0;
  int bell_characters = 0;

  bool Has(const SlotKey& key) const {
    return std::find(stored.begin(), stored.end(), key) != stored.end();
  }
  int NextFree() const { return closed ? kNoRoom : static_cast<int>(stored.size()) + 1; }

  // The spot's text padded with the blanks that stand after it.
  void Expect(std::chrono::milliseconds duration, std::string text, std::size_t width) {
    text.resize(width, ' ');
    pauses.push_back({duration, text});
  }

  void Entry(const std::string& text) {
    if (text == "EXIT ONLY") {
      end = End::kExitOnly;
    } else if (text == "EXIT AND SAVE") {
      end = End::kSaved;
    } else if (text == "NUMBER IN LIST") {
      Expect(kStatusPause, " " + std::to_string(NextFree()) + " ", 7);
    } else if (const SlotKey key = MakeEntryKey(text); Has(key)) {
      beeps += 2;
      Expect(kReportPause, std::string(key.view()) + " is a DUPE!", 49);
    } else if (stored.size() + 1 >= static_cast<std::size_t>(kListCapacity)) {
      closed = true;
      Expect(kReportPause, "CAN'T ADD - THE LIST IS FULL!", 49);
    } else {
      stored.push_back(key);
    }
  }

  void Run(const std::vector<Key>& keys) {
    std::string typed;
    for (const Key& key : keys) {
      if (end != End::kNone) return;
      if (key.code == kEscCode) {
        Entry(std::string(1, kEscCode));
        typed.clear();
      } else if (key.code == kEnterCode) {
        Entry(typed);
        typed.clear();
      } else if (key.code == kBackspaceCode) {
        if (typed.empty()) ++beeps;
        if (!typed.empty()) typed.pop_back();
      } else if (!testing::IsDocumentedEntryCharacter(key.code)) {
        ++bell_characters;
      } else if (typed.size() >= static_cast<std::size_t>(kFieldWidth)) {
        ++beeps;
      } else {
        typed.push_back(static_cast<char>(key.code));
      }
    }
  }
};

// Passes everything to the scripted device, and looks at the screen each
// time the program waits, beeps or pauses: that is, after every cycle and
// inside each. Forgets the device's events as it goes, to keep long runs
// small.
class WatchedDevice final : public Device, public Clock {
 public:
  // With `partial`, rows 14-19 may show the worked-before matches while an
  // entry is typed, and must be blank whenever the program pauses.
  WatchedDevice(ScriptedDevice& device, bool partial) : device_(device), partial_(partial) {}

  void Show(const Screen& screen) override { device_.Show(screen); }
  Key WaitKey() override {
    Look();
    return device_.WaitKey();
  }
  void Bell() override {
    device_.Bell();
    Look();
  }
  void Pause(std::chrono::milliseconds duration) override {
    device_.Pause(duration);
    const Screen& s = device_.shown();
    // The count spot, or the message line up to column 78.
    pauses_.push_back(
        {duration, duration == kStatusPause ? s.Text(10, 48, 54) : s.Text(12, 30, 78)});
    for (int r = 14; partial_ && r <= 19; ++r) {
      FUZZ_CHECK(s.Text(r, 1, kScreenColumns) == std::string(kScreenColumns, ' '));
    }
    Look();
  }

  const std::vector<PauseSeen>& pauses() const { return pauses_; }

 private:
  void Look() {
    const Screen& s = device_.shown();
    FUZZ_CHECK(s.row >= 1 && s.row <= kScreenRows && s.column >= 1 && s.column <= kScreenColumns);
    if (!first_) {
      // The first wait is at the first prompt, just after the banner.
      first_ = s;
      for (int r = 24; r <= 25; ++r) {
        for (int c = 1; c <= kScreenColumns; ++c) FUZZ_CHECK((s.at(r, c) == Cell{' ', 14, 1}));
      }
    }
    // Looked at on every key, so compared a row at a time.
    for (int r = 1; r <= kScreenRows; ++r) {
      if (r == 10 || r == 12) continue;
      if (partial_ && r >= 14 && r <= 19) {
        for (int c = 1; c <= kScreenColumns; ++c) {
          const Cell& cell = s.at(r, c);
          FUZZ_CHECK(cell.bg == 1);
          FUZZ_CHECK(cell.code == ' ' || (c >= 10 && c <= 71 && (cell.fg == 7 || cell.fg == 12)));
        }
        continue;
      }
      FUZZ_CHECK(std::memcmp(&s.at(r, 1), &first_->at(r, 1), sizeof(Cell) * kScreenColumns) == 0);
    }
    FUZZ_CHECK(s.border == 1);
    device_.ClearEvents();
  }

  ScriptedDevice& device_;
  const bool partial_;
  std::optional<Screen> first_;
  std::vector<PauseSeen> pauses_;
};

}  // namespace
}  // namespace tarnveld

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnveld;
  if (size == 0) return 0;
  // No file, an empty list, a nearly full list, not a list, a damaged list.
  const int start = data[0] % 5;
  const bool finish = data[0] / 5 % 2 == 0;  // end with EXIT AND SAVE, not by running out
  DialogueOptions options;
  options.partial = data[0] / 10 % 2 == 1;  // the dialogue must be the same either way

  MemoryFileSystem fs;
  fs.Mkdir(kDir);
  Model model;
  if (start == 1 || start == 2) {
    fs.Put(kPath, SavedList(start == 2 ? kPreloaded : 0));
    for (int n = 0; start == 2 && n < kPreloaded; ++n) {
      model.stored.push_back(MakeEntryKey(GeneratedEntry(n)));
    }
  } else if (start == 3) {
    fs.Put(kPath, Bytes{'N', 'O', 'T', ' ', 'A', ' ', 'L', 'I', 'S', 'T'});
  } else if (start == 4) {
    // Cut short after the entries: the free slots read as zeros.
    Bytes cut = SavedList(-1);
    cut.resize(24 * 10);
    fs.Put(kPath, cut);
    for (const std::string& entry : kDamagedListEntries)
      model.stored.push_back(MakeEntryKey(entry));
  }

  std::vector<Key> keys = DecodeKeys(data + 1, size - 1);
  if (finish) {
    keys.insert(keys.end(), kFieldWidth, Key{kBackspaceCode, 0});
    for (char c : std::string_view("EXIT AND SAVE\r"))
      keys.push_back(Key{static_cast<std::uint8_t>(c), 0});
  }
  model.Run(keys);

  ScriptedDevice scripted;
  for (const Key& key : keys) scripted.Press(key);
  WatchedDevice watched(scripted, options.partial);
  Console console(watched, watched);
  // A file that is not a list is moved aside; a damaged one stays until saved over.
  const std::optional<Bytes> file_at_start = start == 3 ? std::nullopt : fs.Get(kPath);

  std::optional<RunResult> result;
  try {
    result = DialogueDriver(console, fs, kDir, options);
  } catch (const testing::ScriptEnded&) {
  }

  FUZZ_CHECK(watched.pauses() == model.pauses);
  FUZZ_CHECK(console.beeps() == model.beeps);
  FUZZ_CHECK(console.bell_characters() == model.bell_characters);
  FUZZ_CHECK(fs.open_descriptors() == 0);
  if (model.end == Model::End::kNone) {
    FUZZ_CHECK(!result.has_value());
    FUZZ_CHECK(fs.Get(kPath) == file_at_start);
    return 0;
  }
  FUZZ_CHECK(result.has_value());
  const Screen& last = scripted.shown();
  if (model.end == Model::End::kExitOnly) {
    FUZZ_CHECK(result->end == RunResult::End::kExitOnly);
    FUZZ_CHECK(fs.Get(kPath) == file_at_start);
    for (const Cell& cell : last.cells) FUZZ_CHECK(cell.code == ' ' && cell.bg == 1);
    return 0;
  }
  FUZZ_CHECK(result->end == RunResult::End::kSaved);
  for (const Cell& cell : last.cells) FUZZ_CHECK((cell == Cell{' ', 14, 0}));

  auto list = std::make_unique<DupeList>();
  const LoadResult load = LoadListFile(fs, kDir, *list);
  FUZZ_CHECK(load.loaded && !load.failure && load.damage.empty());
  FUZZ_CHECK(FindDamage(*list).empty());
  FUZZ_CHECK(list->next_free() == model.NextFree());
  // Every entry of this run, and a sample of the preloaded ones.
  for (std::size_t n = 0; n < model.stored.size(); n += n < kPreloaded && start == 2 ? 37 : 1) {
    const Lookup lookup = LookupEntry(*list, model.stored[n]);
    FUZZ_CHECK(lookup.found && lookup.slot == static_cast<int>(n) + 1);
  }
  return 0;
}
