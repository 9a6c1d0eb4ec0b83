// The entry field typed into as the dialogue types into it, for the tests
// of what is drawn while an entry is typed: the field at row 12, column 31
// of a blue screen, and a call after every key that changes EntryText.

#ifndef TARNVELD_TESTS_SUPPORT_TYPED_FIELD_HPP_
#define TARNVELD_TESTS_SUPPORT_TYPED_FIELD_HPP_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/screen.hpp"
#include "dialogue/entry_editor.hpp"
#include "support/scripted_device.hpp"

namespace tarnveld::testing {

// What was left once the keys ran out.
struct TypedField {
  Screen screen;
  std::string entry;  // EntryText
  int row = 0, column = 0;
};

// Types `keys`, calling `changed` with the console and EntryText after
// every key that changed it.
inline TypedField TypeIntoField(std::string_view keys,
                                const std::function<void(Console&, std::string_view)>& changed) {
  ScriptedDevice device;
  Console console{device, device};
  console.SetColours(27, 1, 1);
  console.MoveTo(12, 31);
  device.Type(keys);
  TypedField field;
  EXPECT_THROW(EditEntry(console, kFieldWidth,
                         [&](std::string_view typed) {
                           field.entry = typed;
                           changed(console, typed);
                         }),
               ScriptEnded);
  field.screen = console.screen();
  field.row = console.Row();
  field.column = console.Column();
  return field;
}

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_TYPED_FIELD_HPP_
