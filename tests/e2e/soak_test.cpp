// A whole contest through the terminal: the list filled at full typing
// speed, every answer checked against a model of the list kept here, the
// file compared with the model's bytes, and the entries found again in the
// next run.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

constexpr int kCapacity = 1500;  // slots; the last one is never filled

// The list as the operator's answers and the saved file show it: a binary
// tree in slots taken in order, linked under the last slot of the walk.
class ListModel {
 public:
  enum class Answer { kStored, kDupe, kFull };

  ListModel() : keys_(kCapacity + 1), left_(kCapacity + 1), right_(kCapacity + 1) {}

  Answer Add(const std::string& entry) {
    const std::string key = Key(entry);
    int parent = 0;
    bool go_right = false;
    for (int slot = root_; slot != 0; slot = go_right ? right_[slot] : left_[slot]) {
      if (keys_[slot] == key) return Answer::kDupe;
      parent = slot;
      go_right = keys_[slot] < key;  // char_traits<char> compares bytes unsigned
    }
    if (next_free_ >= kCapacity) {
      next_free_ = kCapacity + 1;
      return Answer::kFull;
    }
    const int slot = next_free_++;
    keys_[slot] = key;
    if (parent == 0) {
      root_ = slot;
    } else {
      (go_right ? right_[parent] : left_[parent]) = slot;
    }
    return Answer::kStored;
  }

  int next_free() const { return next_free_; }

  // The file a save of this list writes: the header, 1500 slot records,
  // then zero bytes to 36,096.
  std::vector<std::uint8_t> FileBytes() const {
    std::vector<std::uint8_t> bytes;
    const auto record = [&](const std::string& text, int a, int b) {
      std::string field = text;
      field.resize(20, ' ');
      bytes.insert(bytes.end(), field.begin(), field.end());
      for (int value : {a, b}) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
      }
    };
    record("DUPE LIST - DATA WIT", root_, next_free_);
    for (int slot = 1; slot <= kCapacity; ++slot) {
      if (keys_[slot].empty()) {
        record("- " + std::to_string(slot + 1), 0, 0);  // a free slot names the next
      } else {
        record(keys_[slot], left_[slot], right_[slot]);
      }
    }
    bytes.resize(36096, 0);
    return bytes;
  }

  static std::string Key(const std::string& entry) {
    std::string key = entry;
    key.resize(20, ' ');
    return key;
  }

 private:
  std::vector<std::string> keys_;
  std::vector<int> left_;
  std::vector<int> right_;
  int root_ = 0;
  int next_free_ = 1;
};

// Call signs with band and mode, as operators type them.
std::string RandomEntry(std::mt19937& random) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::array<const char*, 6> kBands = {"160", "80", "40", "20", "15", "10"};
  static constexpr std::array<const char*, 4> kModes = {"CW", "SSB", "FT8", "RTTY"};
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::string entry;
  for (int i = 0, n = 1 + pick(2); i < n; ++i) entry += kLetters[pick(26)];
  entry += static_cast<char>('0' + pick(10));
  for (int i = 0, n = 1 + pick(3); i < n; ++i) entry += kLetters[pick(26)];
  entry += std::string("-") + kBands[pick(6)] + "-" + kModes[pick(4)];
  return entry;
}

// What the operator types in order, with the answer each should get.
struct Typed {
  std::string entry;
  ListModel::Answer answer;
};

class SoakTest : public E2eTest {
 protected:
  static constexpr unsigned kSeed = 20240607;
  static constexpr int kDistinct = 1499;
  static constexpr int kRepeats = 15;
  static constexpr int kRefused = 3;

  // 1,499 distinct entries in random order with repeats scattered among
  // them, then new entries that find the list full.
  void Generate() {
    std::mt19937 random(kSeed);
    std::set<std::string> seen;
    std::vector<std::string> distinct;
    while (static_cast<int>(distinct.size()) < kDistinct + kRefused) {
      std::string entry = RandomEntry(random);
      if (seen.insert(entry).second) distinct.push_back(entry);
    }
    std::set<int> repeat_after;  // a repeat follows the n-th distinct entry
    while (static_cast<int>(repeat_after.size()) < kRepeats) {
      repeat_after.insert(std::uniform_int_distribution<int>(1, kDistinct - 1)(random));
    }
    for (int i = 0; i < kDistinct + kRefused; ++i) {
      typed_.push_back({distinct[i], {}});
      if (repeat_after.count(i)) {
        const int earlier = std::uniform_int_distribution<int>(0, i)(random);
        typed_.push_back({distinct[earlier], {}});
      }
    }
    for (Typed& t : typed_) t.answer = model_.Add(t.entry);
    stored_.assign(distinct.begin(), distinct.begin() + kDistinct);
  }

  ListModel model_;
  std::vector<Typed> typed_;
  std::vector<std::string> stored_;
};

TEST_F(SoakTest, FullListAtTypingSpeedMatchesTheModelAndSurvivesARestart) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  Generate();
  ASSERT_EQ(std::count_if(typed_.begin(), typed_.end(),
                          [](const Typed& t) { return t.answer == ListModel::Answer::kDupe; }),
            kRepeats);
  ASSERT_EQ(model_.next_free(), kCapacity + 1);

  std::set<std::string> expected_reports;
  std::set<std::string> reports;
  const auto watch = [&](const Snapshot& now) {
    const std::string line = now.Text(12, 30, 41);
    if (line.find("is a DUPE!") != std::string::npos || line.find(kFullText) != std::string::npos) {
      reports.insert(line.substr(0, line.find_last_not_of(' ') + 1));
    }
  };

  {
    auto s = Start();
    s->SetObserver(watch);
    int bells = 0;
    std::string burst;
    // New entries go in one burst at full speed; each report is waited for,
    // and with it everything typed before it has been taken.
    for (const Typed& t : typed_) {
      burst += t.entry + "\r";
      if (t.answer == ListModel::Answer::kStored) continue;
      SCOPED_TRACE(t.entry);
      s->SendKeys(burst);
      burst.clear();
      const std::string report =
          t.answer == ListModel::Answer::kDupe ? DupeLine(t.entry) : std::string(kFullText);
      expected_reports.insert(report);
      ASSERT_TRUE(s->WaitForText(12, 30, report));
      ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
      if (t.answer == ListModel::Answer::kDupe) bells += 2;  // a full list refuses silently
      ASSERT_EQ(s->bells(), bells);
    }
    s->SendKeys(burst + "NUMBER IN LIST\r");
    ASSERT_TRUE(s->WaitForText(10, 48, " 1501 "));
    ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
    s->SendKeys("EXIT AND SAVE\r");
    int code = -1;
    ASSERT_TRUE(s->WaitExit(&code, Timeout{10000}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(s->bells(), bells);
  }
  EXPECT_EQ(reports, expected_reports);

  const std::vector<std::uint8_t> saved = dir_.Read(kListFile);
  const std::vector<std::uint8_t> expected = model_.FileBytes();
  ASSERT_EQ(saved.size(), expected.size());
  const auto [at, unused] = std::mismatch(saved.begin(), saved.end(), expected.begin());
  EXPECT_TRUE(at == saved.end()) << "the file differs from the model first at byte "
                                 << (at - saved.begin()) << " (record "
                                 << (at - saved.begin()) / 24 + 1 << ")";

  // The next run: a sample of the entries, the first stored (the root) and
  // the last among them, are all dupes, and the list is still full.
  auto s = Start();
  std::vector<std::string> sample = {stored_.front(), stored_.back()};
  for (int i = 1; i <= 18; ++i) sample.push_back(stored_[i * kDistinct / 19]);
  for (const std::string& entry : sample) ASSERT_TRUE(ReportsDupe(*s, entry));
  const int bells = s->bells();
  s->SendKeys("W1AW/P-20-CW\r");  // no generated entry has a slash
  ASSERT_TRUE(s->WaitForText(12, 30, kFullText));
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_EQ(s->bells(), bells);
  s->SendKeys("EXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
  EXPECT_EQ(dir_.Read(kListFile), saved);
}

}  // namespace
}  // namespace tarnveld::e2e
