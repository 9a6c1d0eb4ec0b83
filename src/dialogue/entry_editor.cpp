/*
 * Edits one entry in a field of underscores at the cursor, key by key, changing the text and its
 * cells together, until Enter returns the text or Esc drops it.
 */
#include "dialogue/entry_editor.hpp"

#include "dialogue/layout.hpp"

namespace tarnveld {

namespace {

using layout::kFieldColour;

// Cursor left, an underscore, cursor left: rubs out the cell before the cursor.
constexpr char kEraseSequence[] = {kCursorLeftCode, '_', kCursorLeftCode, '\0'};
constexpr char kBell[] = {kBellCode, '\0'};

}  // namespace

std::string EditEntry(Console& console, int field_width,
                      const std::function<void(std::string_view)>& changed) {
  std::string entry;
  console.SetForeground(kFieldColour);
  // Taken before the underscores move the cursor, so that typing starts on the first cell.
  const int field_row = console.Row();
  const int field_column = console.Column();
  console.Print(std::string(static_cast<std::size_t>(field_width), '_'));
  console.MoveTo(field_row, field_column);
  for (;;) {
    const std::string key = console.WaitKey();
    const auto c = static_cast<unsigned char>(key[0]);
    // The Esc code itself comes back, which tells it from Enter on an empty field.
    if (c == kEscCode) return std::string(1, kEscCode);
    if (c == kEnterCode) return entry;
    if (c == kBackspaceCode) {
      if (entry.empty()) {
        console.Beep();
      } else {
        entry.pop_back();
        console.Print(kEraseSequence);
        if (changed) changed(entry);
      }
    } else if (!IsEntryCharacter(c)) {
      console.Print(kBell);
    } else if (static_cast<int>(entry.size()) + 1 > field_width) {
      // At width 3 a third character fits (2 + 1), a fourth (3 + 1) leaves the entry unchanged.
      console.Beep();
    } else {
      entry.push_back(static_cast<char>(c));
      console.Print(key.substr(0, 1));
      if (changed) changed(entry);
    }
  }
}

}  // namespace tarnveld
