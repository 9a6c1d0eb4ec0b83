/*
 * Printing, moving and colouring change only the Screen in memory; WaitKey, Pause, Show and EndRun
 * hand it to the device. The bell is the exception and goes to the device at once, so it can sound
 * before the text printed with it is seen.
 */
#include "console/console.hpp"

#include <cassert>

namespace tarnveld {

Console::Console(Device& device, Clock& clock) : device_(device), clock_(clock) { screen_.Clear(); }

void Console::SetForeground(int fg) {
  // Checked before narrowing to eight bits, where 256 would become 0.
  assert(fg >= 0 && fg <= 31);
  screen_.fg = static_cast<std::uint8_t>(fg);
}

void Console::SetColours(int fg, int bg, int border) {
  assert(bg >= 0 && bg <= 7 && border >= 0 && border <= 15);
  SetForeground(fg);
  screen_.bg = static_cast<std::uint8_t>(bg);
  screen_.border = static_cast<std::uint8_t>(border);
}

void Console::ClearScreen() { screen_.Clear(); }

void Console::MoveTo(int row, int column) {
  assert(row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns);
  screen_.row = row;
  screen_.column = column;
}

void Console::Print(std::string_view text) {
  for (int bells = screen_.Print(text); bells > 0; --bells) {
    ++bell_characters_;
    device_.Bell();
  }
}

void Console::Write(std::string_view text) {
  // Put takes the codes one by one, so code 7 in the text neither rings nor counts as a bell.
  for (const char c : text) screen_.Put(static_cast<std::uint8_t>(c));
}

void Console::PrintLine(std::string_view text) {
  Print(text);
  screen_.LineEnd();
}

void Console::PrintIntegerLine(int value) {
  // The sign has a place of its own: 1501 gives " 1501 " and -5 gives "-5 ".
  std::string text = value < 0 ? "-" : " ";
  // Widen before negating so the smallest int stays representable.
  const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  text += std::to_string(magnitude);
  text += ' ';
  PrintLine(text);
}

void Console::Beep() {
  ++beeps_;
  device_.Bell();
}

std::string Console::KeyText(const Key& key) {
  // Two characters here, the zero code first, so callers can tell an extended key by its length.
  if (key.code == 0) return std::string{'\0', static_cast<char>(key.scan)};
  return std::string(1, static_cast<char>(key.code));
}

std::string Console::WaitKey() {
  for (;;) {
    device_.Show(screen_);
    if (!watcher_.watch) return KeyText(device_.WaitKey());
    if (const std::optional<Key> key = device_.WaitKeyOr(watcher_.watch())) return KeyText(*key);
    // Goes out of scope at the end of the pass, after woken() has drawn, so the next Show already
    // has the operator's cursor and colours back.
    const KeepCursor keep(*this);
    watcher_.woken();
  }
}

void Console::Pause(std::chrono::milliseconds duration) {
  device_.Show(screen_);
  clock_.Pause(duration);
}

void Console::Show() { device_.Show(screen_); }

void Console::EndRun() {
  screen_.LineEnd();
  device_.Show(screen_);
}

KeepCursor::KeepCursor(Console& console)
    : console_(console),
      row_(console.Row()),
      column_(console.Column()),
      fg_(console.screen().fg),
      bg_(console.screen().bg),
      border_(console.screen().border) {}

KeepCursor::~KeepCursor() {
  console_.SetColours(fg_, bg_, border_);
  console_.MoveTo(row_, column_);
}

}  // namespace tarnveld
