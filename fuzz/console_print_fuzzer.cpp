// The console's printing on any texts, positions and colours: the cursor
// never leaves the screen, every cell keeps valid colours, bells are
// counted, and cells change only where the printing rules allow.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/screen.hpp"
#include "fuzz_check.hpp"

namespace tarnveld {
namespace {

class CountingDevice final : public Device, public Clock {
 public:
  void Show(const Screen&) override {}
  Key WaitKey() override { return Key{13, 0}; }
  void Bell() override { ++bells; }
  void Pause(std::chrono::milliseconds) override {}
  int bells = 0;
};

bool Acted(char c) {
  return c == kBellCode || c == kTabCode || c == kLineFeedCode || c == kFormFeedCode ||
         c == kReturnCode || c == kCursorRightCode || c == kCursorLeftCode;
}

bool RowEqual(const Screen& a, const Screen& b, int r) {
  for (int c = 1; c <= kScreenColumns; ++c) {
    if (!(a.at(r, c) == b.at(r, c))) return false;
  }
  return true;
}

void CheckSane(const Screen& s) {
  FUZZ_CHECK(s.row >= 1 && s.row <= kScreenRows);
  FUZZ_CHECK(s.column >= 1 && s.column <= kScreenColumns);
  FUZZ_CHECK(s.fg <= 31 && s.bg <= 7 && s.border <= 15);
  for (const Cell& cell : s.cells) FUZZ_CHECK(cell.fg <= 31 && cell.bg <= 7);
}

// What one Print(text) may do to `before`, giving `after`.
void CheckPrint(const Screen& before, const Screen& after, std::string_view text) {
  const int r = before.row, c = before.column;
  const int length = static_cast<int>(text.size());
  const int room = kScreenColumns - c + 1;

  // The cursor reaches row 25 only by being moved there, by cursor right or
  // by a clear; a line end on row 24 scrolls instead.
  if (r < kScreenRows && text.find(kCursorRightCode) == text.npos &&
      text.find(kFormFeedCode) == text.npos) {
    FUZZ_CHECK(RowEqual(before, after, kScreenRows));
    FUZZ_CHECK(after.row < kScreenRows);
  }

  bool plain = true;
  for (char ch : text) plain = plain && !Acted(ch);
  if (plain && length <= room) {
    // A text that fits is written where the cursor stands, and nowhere else.
    // One that ends in column 80 of row 24 is then scrolled up with it.
    const int written = length == room && r == kScreenRows - 1 ? r - 1 : r;
    for (int k = 0; k < length; ++k) {
      FUZZ_CHECK((after.at(written, c + k) ==
                  Cell{static_cast<std::uint8_t>(text[k]), before.fg, before.bg}));
    }
    if (length < room) {
      FUZZ_CHECK(after.row == r && after.column == c + length);
      for (int row = 1; row <= kScreenRows; ++row) {
        if (row != r) FUZZ_CHECK(RowEqual(before, after, row));
      }
      for (int col = 1; col <= kScreenColumns; ++col) {
        if (col < c || col >= c + length) FUZZ_CHECK(after.at(r, col) == before.at(r, col));
      }
    } else if (length > 0) {
      FUZZ_CHECK(after.column == 1 && after.row == (r < kScreenRows - 1 ? r + 1 : r));
    }
  }

  // A text too long for the rest of the row starts on the next one.
  if (c > 1 && length > room) {
    Screen expected = before;
    expected.LineEnd();
    expected.column = 1;
    // From column 1 the rule cannot fire again.
    expected.Print(text);
    FUZZ_CHECK(expected == after);
  }

  // The bell character writes nothing and moves nothing, as long as the
  // text's length (bells counted) makes the same line-end decision.
  std::string silent;
  for (char ch : text) {
    if (ch != kBellCode) silent.push_back(ch);
  }
  if (c == 1 || (static_cast<int>(silent.size()) > room) == (length > room)) {
    Screen expected = before;
    expected.Print(silent);
    FUZZ_CHECK(expected == after);
  }
}

}  // namespace
}  // namespace tarnveld

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnveld;
  CountingDevice device;
  Console console(device, device);
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  auto text = [&]() {
    const std::size_t n = std::min<std::size_t>(next() % 100, size - std::min(i, size));
    std::string t(reinterpret_cast<const char*>(data + i), n);
    i += n;
    return t;
  };
  while (i < size) {
    const Screen before = console.screen();
    const int bells_before = device.bells;
    const std::uint8_t op = next() % 8;
    switch (op) {
      case 0:
        console.SetForeground(next() % 32);
        FUZZ_CHECK(console.screen().cells == before.cells);
        break;
      case 1: {
        const int fg = next() % 32, bg = next() % 8, border = next() % 16;
        console.SetColours(fg, bg, border);
        FUZZ_CHECK(console.screen().cells == before.cells);
        FUZZ_CHECK(console.screen().fg == fg && console.screen().bg == bg &&
                   console.screen().border == border);
        break;
      }
      case 2: {
        const int row = next() % kScreenRows + 1, column = next() % kScreenColumns + 1;
        console.MoveTo(row, column);
        FUZZ_CHECK(console.Row() == row && console.Column() == column);
        FUZZ_CHECK(console.screen().cells == before.cells);
        break;
      }
      case 3:
      case 4: {
        const std::string t = text();
        if (op == 3) {
          console.Print(t);
          CheckPrint(before, console.screen(), t);
        } else {
          console.PrintLine(t);
          Screen expected = before;
          expected.Print(t);
          expected.LineEnd();
          FUZZ_CHECK(expected == console.screen());
        }
        int bells = 0;
        for (char ch : t) bells += ch == kBellCode;
        FUZZ_CHECK(device.bells - bells_before == bells);
        break;
      }
      case 5: {
        std::uint32_t raw = 0;
        for (int k = 0; k < 4; ++k) raw = raw << 8 | next();
        const auto value = static_cast<std::int32_t>(raw);
        console.PrintIntegerLine(value);
        char formatted[16];
        std::snprintf(formatted, sizeof formatted, "%c%lld ", value < 0 ? '-' : ' ',
                      value < 0 ? -static_cast<long long>(value) : static_cast<long long>(value));
        Screen expected = before;
        expected.Print(formatted);
        expected.LineEnd();
        FUZZ_CHECK(expected == console.screen());
        break;
      }
      case 6:
        console.ClearScreen();
        for (const Cell& cell : console.screen().cells) {
          FUZZ_CHECK((cell == Cell{' ', before.fg, before.bg}));
        }
        FUZZ_CHECK(console.Row() == 1 && console.Column() == 1);
        break;
      case 7:
        console.Beep();
        FUZZ_CHECK(device.bells == bells_before + 1);
        FUZZ_CHECK(console.screen() == before);
        break;
    }
    CheckSane(console.screen());
  }
  return 0;
}
