// The entry line editor against the in-memory screen and scripted keys.

#include "dialogue/entry_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/key_codes.hpp"
#include "console/key_decoder.hpp"
#include "support/entry_characters.hpp"
#include "support/scripted_device.hpp"

namespace tarnveld {
namespace {

// A console as the prompt leaves it: colours 27 on 1, the cursor at row
// 12, column 31; one for each case of a table.
struct FreshField {
  FreshField() {
    // The editor must paint its field in 15 on 1 by itself, so the field starts with a different
    // foreground; a cell or colour left at 27 then shows up in the checks.
    console.SetColours(27, 1, 1);
    console.MoveTo(12, 31);
  }
  // The device has to stay declared above the console: members are built in declaration order, and
  // the console is constructed from the device, which it takes for both of its arguments.
  testing::ScriptedDevice device;
  Console console{device, device};
};

class EntryEditor : public ::testing::Test {
 protected:
  std::string Edit() { return EditEntry(console_, kFieldWidth); }

  // The field's 20 cells as text.
  std::string Field() const { return console_.screen().Text(12, 31, 50); }

  // The two references below bind to members of this object, so it must be declared before them.
  FreshField field_;
  testing::ScriptedDevice& device_ = field_.device;
  Console& console_ = field_.console;
};

TEST_F(EntryEditor, EnterOnAnEmptyFieldGivesAnEmptyEntry) {
  // Keys are queued before the editor runs, and each script has to end in Enter or Esc, the two
  // keys that finish an edit.
  device_.Enter("");
  EXPECT_EQ(Edit(), "");
  EXPECT_EQ(Field(), std::string(20, '_'));
  EXPECT_EQ(console_.Row(), 12);
  EXPECT_EQ(console_.Column(), 31);
  EXPECT_EQ(console_.screen().fg, 15);
  EXPECT_EQ(console_.screen().bg, 1);
  // Blank cells must carry the field's colours too, so each of the twenty, columns 31 to 50, is
  // compared with its attributes and not only as text.
  for (int c = 31; c <= 50; ++c) EXPECT_EQ(console_.screen().at(12, c), (Cell{'_', 15, 1}));
}

TEST_F(EntryEditor, EchoesWhatIsTypedAndReturnsItAsTyped) {
  device_.Enter(" qx7 ZRK-80/cw!");
  EXPECT_EQ(Edit(), " qx7 ZRK-80/cw!");
  EXPECT_EQ(Field(), " qx7 ZRK-80/cw!_____");
  EXPECT_EQ(console_.Column(), 31 + 15);
  EXPECT_EQ(console_.screen().at(12, 32), (Cell{'q', 15, 1}));
  EXPECT_EQ(device_.bells(), 0);
}

TEST_F(EntryEditor, RefusedKeysRingTheBellCharacterAndChangeNothing) {
  struct Refused {
    const char* name;
    Key key;
  };
  // A key is a character code and then a scan code; the function and cursor keys have character
  // code 0 and are told apart by the scan code alone.
  const std::vector<Refused> refused = {
      {"F1", {0, scan::kF1}},
      {"F10", {0, scan::kF10}},
      {"Up", {0, scan::kUp}},
      {"Home", {0, scan::kHome}},
      {"Delete", {0, scan::kDelete}},
      {"Insert", {0, scan::kInsert}},
      {"Tab", {9, 0}},
      {"Ctrl-C", {3, 0}},
      {"line feed", {10, 0}},
      {"colon", {':', 0}},
      {"at sign", {'@', 0}},
      {"question mark", {'?', 0}},
      {"underscore", {'_', 0}},
      {"backslash", {'\\', 0}},
      {"grave accent", {'`', 0}},
      {"brace", {'{', 0}},
      {"tilde", {'~', 0}},
      {"code 127", {127, 0}},
      {"code 130", {130, 0}},
      {"code 255", {255, 0}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // A new console for each key starts both sound counters at zero, so the counts below belong to
    // this key only.
    FreshField field;
    testing::ScriptedDevice& device = field.device;
    Console& console = field.console;
    device.Type("AB");
    device.Press(r.key);
    device.Enter("");
    EXPECT_EQ(EditEntry(console), "AB");
    EXPECT_EQ(console.screen().Text(12, 31, 50), "AB" + std::string(18, '_'));
    // Two letters from column 31 leave the cursor at 33; a refused key must not move it.
    EXPECT_EQ(console.Column(), 33);
    EXPECT_EQ(console.bell_characters(), 1);
    EXPECT_EQ(console.beeps(), 0);
  }
}

// Every character code but the three the editor acts on, against the list
// the README and the man page give: the edges of its ranges ("9" and ":",
// "Z" and "[", "z" and "{") are checked too.
TEST(EntryEditorCodes, OnlyTheDocumentedCharactersAreTakenAndEveryOtherCodeRingsTheBell) {
  for (int code = 0; code <= 255; ++code) {
    const auto c = static_cast<unsigned char>(code);
    EXPECT_EQ(IsEntryCharacter(c), testing::IsDocumentedEntryCharacter(c)) << code;
  }
  // Code 0 is left out here because it marks a key known by its scan code; the loop above still
  // checks it as a character.
  for (int code = 1; code <= 255; ++code) {
    // These three never reach the character test: Enter and Esc would end the edit at once, and
    // Backspace on the empty field would sound the beep operation, not the bell character.
    if (code == kBackspaceCode || code == kEnterCode || code == kEscCode) continue;
    SCOPED_TRACE(code);
    FreshField field;
    testing::ScriptedDevice& device = field.device;
    Console& console = field.console;
    device.Press(Key{static_cast<std::uint8_t>(code), 0});
    device.Enter("");
    const std::string entry = EditEntry(console);
    if (testing::IsDocumentedEntryCharacter(static_cast<unsigned char>(code))) {
      EXPECT_EQ(entry, std::string(1, static_cast<char>(code)));
      EXPECT_EQ(console.screen().at(12, 31), (Cell{static_cast<std::uint8_t>(code), 15, 1}));
      EXPECT_EQ(console.Column(), 32);
      EXPECT_EQ(console.bell_characters(), 0);
    } else {
      EXPECT_EQ(entry, "");
      EXPECT_EQ(console.screen().at(12, 31), (Cell{'_', 15, 1}));
      EXPECT_EQ(console.Column(), 31);
      EXPECT_EQ(console.bell_characters(), 1);
    }
    EXPECT_EQ(console.beeps(), 0);
  }
}

TEST_F(EntryEditor, TheTwentyFirstCharacterSoundsTheBeepOperation) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  device_.Type(twenty);
  device_.Type("U");  // beyond the field: the beep operation
  device_.Type("@");  // refused, even when full: the bell character
  device_.Enter("");
  EXPECT_EQ(Edit(), twenty);
  EXPECT_EQ(Field(), twenty);
  // The cursor rests one past the last cell, 31 + 20 = 51, and the space expected there below
  // shows that the extra letter was not drawn outside the field.
  EXPECT_EQ(console_.Column(), 51);
  EXPECT_EQ(console_.beeps(), 1);
  EXPECT_EQ(console_.bell_characters(), 1);
  EXPECT_EQ(console_.screen().at(12, 51).code, ' ');
}

TEST(EntryEditorBackspace, RubsOutTheLastCellOrBeepsOnAnEmptyField) {
  const struct {
    const char* name;
    std::string before;  // typed before the Backspaces
    int backspaces;
    std::string after;  // typed after them
    std::string entry;
    std::string field;
    int column;
    int beeps;
  } cases[] = {
      {"a full field rubs out its last cell", "ABCDEFGHIJKLMNOPQRST", 1, "Z",
       "ABCDEFGHIJKLMNOPQRSZ", "ABCDEFGHIJKLMNOPQRSZ", 51, 0},
      {"an underscore comes back under the cursor", "ABC", 2, "", "A", "A" + std::string(19, '_'),
       32, 0},
      {"an empty field beeps and changes nothing", "", 1, "", "", std::string(20, '_'), 31, 1},
  };
  // In the first case the Backspace removes T from column 50 and Z takes its place, so the cursor
  // is at 51 again. In the second, two Backspaces take ABC back to A, with the cursor at 32.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshField field;
    testing::ScriptedDevice& device = field.device;
    Console& console = field.console;
    device.Type(c.before);
    for (int i = 0; i < c.backspaces; ++i) device.Press(Key{kBackspaceCode, 0});
    device.Type(c.after);
    device.Enter("");
    EXPECT_EQ(EditEntry(console), c.entry);
    EXPECT_EQ(console.screen().Text(12, 31, 50), c.field);
    EXPECT_EQ(console.Column(), c.column);
    EXPECT_EQ(console.beeps(), c.beeps);
    // Backspace on an empty field uses the beep operation, as an overfull field does; the bell
    // character is kept for refused keys.
    EXPECT_EQ(console.bell_characters(), 0);
  }
}

TEST_F(EntryEditor, EscGivesTheEscEntryAndLeavesTheTypingVisible) {
  device_.Type("W1AW");
  device_.Press(Key{kEscCode, 0});
  // Esc needs no Enter after it, and the result is the Esc character alone: W1AW is dropped from
  // the entry though its cells stay on the screen.
  EXPECT_EQ(Edit(), "\x1b");
  EXPECT_EQ(Field(), "W1AW" + std::string(16, '_'));
  EXPECT_EQ(console_.Row(), 12);
  EXPECT_EQ(console_.Column(), 35);
  EXPECT_EQ(console_.screen().fg, 15);
}

TEST_F(EntryEditor, EveryCallStartsAfresh) {
  device_.Enter("ABC");
  device_.Enter("");
  EXPECT_EQ(Edit(), "ABC");
  // The first edit leaves the cursor after ABC, at column 34. The editor is given no position, so
  // the caller must put the cursor back at the field's start before each call.
  console_.MoveTo(12, 31);
  EXPECT_EQ(Edit(), "");
  EXPECT_EQ(Field(), std::string(20, '_'));
}

}  // namespace
}  // namespace tarnveld
