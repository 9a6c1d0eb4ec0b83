// The dialogue with --share, against the shared list's double: what the
// start offers and takes in, what Enter offers and shows, entries arriving
// while the operator waits, and row 24 while the position works alone.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "dialogue/driver.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "support/fake_shared_list.hpp"
#include "support/faulty_file_system.hpp"
#include "support/list_file_fixture.hpp"
#include "support/scripted_device.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using testing::Event;
using testing::FakeSharedList;

const std::string kShareNotice = "SHARED LIST: UNREACHABLE - WORKING ALONE";

// `length` cells of `row` from `column`.
std::string At(const Screen& s, int row, int column, int length) {
  return s.Text(row, column, column + length - 1);
}

class ShareDialogue : public ::testing::Test {
 protected:
  RunResult Run(bool partial = false) {
    DialogueOptions options;
    options.partial = partial;
    options.shared = &shared_;
    try {
      return DialogueDriver(console_, fs_, dir_.path(), options);
    } catch (const testing::ScriptEnded&) {
      return {};
    }
  }

  // The entries a start would find: the list file and the journal read.
  std::vector<std::string> Stored() {
    DupeList list;
    const LoadResult load = LoadListFile(fs_, dir_.path(), list);
    if (!load.loaded) list.Initialize();
    Journal journal(fs_, dir_.path(), load.fingerprint, load.mode);
    journal.Recover(list);
    std::vector<std::string> entries;
    for (int slot = 1; slot <= list.EntryCount(); ++slot) {
      entries.emplace_back(list.key(slot).trimmed());
    }
    return entries;
  }

  std::vector<Screen> KeyScreens() const {
    std::vector<Screen> screens;
    for (const Event& e : device_.events()) {
      if (e.kind == Event::Kind::kKeyRead) screens.push_back(e.screen);
    }
    return screens;
  }
  std::vector<Screen> PauseScreens() const {
    std::vector<Screen> screens;
    for (const Event& e : device_.events()) {
      if (e.kind == Event::Kind::kPause) screens.push_back(e.screen);
    }
    return screens;
  }

  testing::TempDir dir_;
  testing::FaultyFileSystem fs_;
  testing::ScriptedDevice device_;
  Console console_{device_, device_};
  FakeSharedList shared_;
};

TEST_F(ShareDialogue, AStartOffersWhatTheListHoldsAndTakesTheSharedListIn) {
  {
    // A list saved by an earlier run, with the empty entry, which cannot
    // be shared.
    device_.Enter("OWN-1");
    device_.Enter("");
    device_.Enter("EXIT AND SAVE");
    FakeSharedList alone;
    alone.down = "UNREACHABLE";
    DialogueOptions options;
    options.shared = &alone;
    DialogueDriver(console_, fs_, dir_.path(), options);
  }
  device_.ClearEvents();
  shared_.entries = {"THERE-1", "OWN-1", "THERE-2"};
  device_.Enter("THERE-2");  // a dupe from the list itself: not offered
  device_.Enter("EXIT ONLY");
  Run();
  EXPECT_EQ(shared_.started_with, std::vector<std::string>{"OWN-1"});
  const std::vector<Screen> pauses = PauseScreens();
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_EQ(At(pauses[0], 10, 31, 42), "RECEIVED 2 ENTRIES FROM THE SHARED LIST   ");
  EXPECT_EQ(At(pauses[1], 12, 30, 31), "THERE-2              is a DUPE!");
  EXPECT_TRUE(shared_.offered.empty());
  // EXIT ONLY takes back the journal, and the received entries with it:
  // they come back from the shared list at the next start.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"OWN-1", ""}));
}

TEST_F(ShareDialogue, OneEntryReceivedIsOneEntryAndNoneShowsNothing) {
  shared_.entries = {"ONLY"};
  device_.Enter("EXIT ONLY");
  Run();
  ASSERT_FALSE(PauseScreens().empty());
  EXPECT_EQ(At(PauseScreens()[0], 10, 31, 40), "RECEIVED 1 ENTRY FROM THE SHARED LIST   ");

  shared_.entries.clear();
  device_.ClearEvents();
  device_.Enter("EXIT ONLY");
  Run();
  EXPECT_TRUE(PauseScreens().empty());
}

TEST_F(ShareDialogue, EnterShowsWhatTheSharedListAnswers) {
  shared_.entries = {"OLD"};
  shared_.unseen = {"NOT YET ARRIVED"};
  shared_.capacity = 3;
  const struct {
    std::string entry;
    std::string message;  // row 12 from column 30 during the pause, "" for none
  } cases[] = {
      {"NEW-1", ""},
      {"NOT YET ARRIVED", "NOT YET ARRIVED      is a DUPE!"},
      // Now in the list too: not offered again.
      {"NOT YET ARRIVED", "NOT YET ARRIVED      is a DUPE!"},
      {"NEW-2", "CAN'T ADD - THE LIST IS FULL!  "},
      // The empty entry stays in this list alone.
      {"", ""},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    device_.Enter(c.entry);
    if (!c.message.empty()) expected.push_back(c.message);
  }
  device_.Enter("EXIT AND SAVE");
  Run();
  EXPECT_EQ(shared_.offered, (std::vector<std::string>{"NEW-1", "NOT YET ARRIVED", "NEW-2"}));
  std::vector<std::string> messages;
  const std::vector<Screen> pauses = PauseScreens();
  // The first pause is the start's count of the one entry received.
  ASSERT_EQ(pauses.size(), expected.size() + 1);
  for (std::size_t i = 1; i < pauses.size(); ++i) messages.push_back(At(pauses[i], 12, 30, 31));
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"OLD", "NEW-1", "NOT YET ARRIVED", ""}));
}

// An entry the shared list stored is settled (through Sentinels, the wait
// for a replica) once it is in the journal, and before the next prompt.
TEST_F(ShareDialogue, AStoredEntryIsSettledOnceTheJournalHoldsItBeforeThePrompt) {
  std::vector<bool> journaled_when_settled;
  std::size_t keys_read_when_settled = 0;
  shared_.settling = [&] {
    const std::vector<std::uint8_t> bytes = dir_.Read("TARNVELD.JNL");
    journaled_when_settled.push_back(std::string(bytes.begin(), bytes.end()).find("SETTLED") !=
                                     std::string::npos);
    keys_read_when_settled = KeyScreens().size();
  };
  device_.Enter("SETTLED");
  device_.Enter("EXIT ONLY");
  Run();
  EXPECT_EQ(journaled_when_settled, std::vector<bool>{true});
  // Settled before the prompt that reads the next key.
  const std::vector<Screen> keys = KeyScreens();
  ASSERT_GT(keys.size(), keys_read_when_settled);
  EXPECT_EQ(At(keys[keys_read_when_settled], 12, 31, 7), std::string(7, '_'));
}

TEST_F(ShareDialogue, EntriesStoredElsewhereArriveWhileTheOperatorTypes) {
  device_.Type("QX");
  device_.WakeOther();
  device_.Type("7");
  device_.Press(Key{13, 0});
  device_.Enter("EXIT AND SAVE");
  shared_.arriving = {"QX7ZRK-80-CW", "DL1ABC"};
  Run(true);
  EXPECT_EQ(shared_.services, 1);
  const std::vector<Screen> screens = KeyScreens();
  // The waits for "Q" and "X", then the one after the wake, which shows
  // the match at once with the field as it was.
  ASSERT_GE(screens.size(), 3u);
  const Screen& woken = screens[2];
  EXPECT_EQ(At(woken, 14, 10, 12), "QX7ZRK-80-CW");
  EXPECT_EQ(At(woken, 12, 30, 21), ">QX" + std::string(18, '_'));
  EXPECT_EQ(woken.row, 12);
  EXPECT_EQ(woken.column, 33);
  EXPECT_EQ(woken.fg, 15);
  // Silent: no bell, no pause; NUMBER IN LIST would count them.
  EXPECT_EQ(device_.bells(), 0);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"QX7ZRK-80-CW", "DL1ABC", "QX7"}));
}

// Entries received cost no flush of their own on the key path: they are in
// the list at once, and reach the journal with the next entry typed, in its
// one flush, in the order stored.
TEST_F(ShareDialogue, EntriesReceivedReachTheJournalInTheNextTypedEntrysFlush) {
  device_.Type("QX");
  device_.WakeOther();
  device_.Type("7");
  device_.Press(Key{13, 0});
  shared_.arriving = {"QX7ZRK-80-CW", "DL1ABC"};
  Run(true);
  int flushes = 0;
  for (const char* name : {"Sync", "DataSync"}) {
    for (const testing::FileCall& call : fs_.CallsNamed(name)) {
      if (call.path.find(kJournalFileName) != std::string::npos) ++flushes;
    }
  }
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"QX7ZRK-80-CW", "DL1ABC", "QX7"}));
}

// The dialogue tells the shared list how many of its entries it cannot
// share, at the start and as they are stored, so that the server stores no
// more than the list has room for.
TEST_F(ShareDialogue, TheSharedListHearsOfEveryEntryThatCannotBeShared) {
  device_.Enter("");
  device_.Enter("SHARED");
  device_.Enter("EXIT AND SAVE");
  Run();
  EXPECT_EQ(shared_.unshared, 1);
  EXPECT_EQ(shared_.offered, (std::vector<std::string>{"SHARED"}));
  shared_ = FakeSharedList{};
  device_.Enter("EXIT ONLY");
  Run();
  EXPECT_EQ(shared_.unshared, 1);
  EXPECT_EQ(shared_.started_with, (std::vector<std::string>{"SHARED"}));
}

TEST_F(ShareDialogue, Row24SaysThePositionWorksAloneUntilItLinksUp) {
  shared_.down = "UNREACHABLE";
  device_.Enter("ALONE");
  device_.WakeOther();
  device_.Enter("EXIT AND SAVE");
  shared_.entries = {"ELSEWHERE"};
  shared_.link_up_next = true;
  Run();
  const std::vector<Screen> screens = KeyScreens();
  ASSERT_GE(screens.size(), 7u);
  EXPECT_EQ(At(screens[0], 24, 1, 41), kShareNotice + " ");
  EXPECT_EQ(screens[0].at(24, 1).fg, 12);
  EXPECT_EQ(screens[0].at(24, 1).bg, 1);
  EXPECT_EQ(At(screens[0], 25, 1, 80), std::string(80, ' '));
  // "ALONE" and Enter, alone: offered, and answered by this list.
  EXPECT_EQ(shared_.offered, std::vector<std::string>{"ALONE"});
  EXPECT_EQ(At(screens[5], 24, 1, 41), kShareNotice + " ");
  // The link is up after the wake, at the next prompt: the row is blank,
  // and what was stored elsewhere meanwhile has come in.
  EXPECT_EQ(At(screens[6], 24, 1, 80), std::string(80, ' '));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"ALONE", "ELSEWHERE"}));
}

TEST_F(ShareDialogue, TheJournalsNoticeWinsOverTheSharedLists) {
  shared_.down = "UNREACHABLE";
  fs_.FailFirst("NewFile", ENOSPC);
  device_.Enter("AA1A");
  device_.Enter("BB2B");
  device_.Enter("EXIT ONLY");
  Run();
  const std::vector<Screen> screens = KeyScreens();
  ASSERT_GE(screens.size(), 11u);
  const std::string journal = "Disk full: CAN'T WRITE TARNVELD.JNL - ENTRIES KEPT IN MEMORY";
  EXPECT_EQ(At(screens[0], 24, 1, 40), kShareNotice);
  EXPECT_EQ(At(screens[5], 24, 1, static_cast<int>(journal.size())), journal);
  EXPECT_EQ(At(screens[10], 24, 1, 41), kShareNotice + " ");
}

// Received entries fill a list one short of full: the first is stored, the
// next is refused for lack of room and ends the batch, closing the list as
// a typed refusal does (NUMBER IN LIST then counts 1501), and the run goes
// on with every entry it stored on the disk. At the start and while the
// operator waits alike.
TEST_F(ShareDialogue, ReceivedEntriesPastAFullListAreLeftOutAndTheRunGoesOn) {
  std::vector<std::string> held;
  for (int n = 1; n < kMaxEntries; ++n) held.push_back(testing::Numbered(n));
  const struct {
    const char* what;
    std::vector<std::string> at_start;  // the shared list's own entries
    std::vector<std::string> arriving;  // stored elsewhere while waiting
    const char* received;               // the start's count, if any
  } cases[] = {
      {"at the start",
       {testing::Numbered(5), "NEW-1", "NEW-2", "NEW-3"},
       {},
       "RECEIVED 1 ENTRY FROM THE SHARED LIST"},
      {"while waiting", {}, {testing::Numbered(5), "NEW-1", "NEW-2", "NEW-3"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    ASSERT_FALSE(SaveList(fs_, dir.path(), *testing::ListOf(held)));
    testing::ScriptedDevice device;
    Console console(device, device);
    FakeSharedList shared;
    shared.entries = c.at_start;
    shared.arriving = c.arriving;
    device.WakeOther();
    device.Enter("NUMBER IN LIST");
    device.Enter("NEW-2");
    device.Enter("NEW-9");
    device.Enter("EXIT AND SAVE");
    DialogueOptions options;
    options.shared = &shared;
    EXPECT_EQ(DialogueDriver(console, fs_, dir.path(), options).end, RunResult::End::kSaved);

    std::vector<std::string> received, counts, messages;
    for (const Event& e : device.events()) {
      if (e.kind != Event::Kind::kPause) continue;
      if (At(e.screen, 10, 31, 9) == "RECEIVED ") received.push_back(At(e.screen, 10, 31, 37));
      counts.push_back(At(e.screen, 10, 48, 6));
      messages.push_back(At(e.screen, 12, 30, 31));
    }
    EXPECT_EQ(received, c.received == nullptr ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.received});
    EXPECT_NE(std::find(counts.begin(), counts.end(), " 1501 "), counts.end());
    // The entry left out of the batch, typed: a dupe, the shared list
    // holding it; a new one is refused for the lack of room.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "NEW-2                is a DUPE!"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "CAN'T ADD - THE LIST IS FULL!  "),
              messages.end());
    DupeList saved;
    ASSERT_TRUE(LoadListFile(fs_, dir.path(), saved).loaded);
    ASSERT_EQ(saved.EntryCount(), kMaxEntries);
    EXPECT_EQ(saved.key(kMaxEntries).trimmed(), "NEW-1");
    EXPECT_FALSE(LookupEntry(saved, MakeEntryKey("NEW-2")).found);
    EXPECT_FALSE(LookupEntry(saved, MakeEntryKey("NEW-3")).found);
  }
}

}  // namespace
}  // namespace tarnveld
