#include "dialogue/notice_row.hpp"

#include <cassert>
#include <string_view>

#include "dialogue/layout.hpp"

namespace tarnveld {

namespace {

using namespace layout;

constexpr std::string_view kRowClearing =
    "                                                                               ";
static_assert(kRowClearing.size() == 79);

}  // namespace

void NoticeRow::Set(Notice notice, std::string text) {
  assert(text.size() <= kRowClearing.size());
  texts_[static_cast<std::size_t>(notice)] = std::move(text);
  if (Shown() != drawn_) Redraw();
}

void NoticeRow::Redraw() {
  // The cursor and the colour back as they were, so that the row may change
  // while an entry is typed.
  const int row = console_.Row();
  const int column = console_.Column();
  const int foreground = console_.screen().fg;
  console_.MoveTo(kNoticeRow, 1);
  console_.Print(kRowClearing);
  drawn_ = Shown();
  if (!drawn_.empty()) {
    console_.MoveTo(kNoticeRow, 1);
    console_.SetForeground(kNoticeColour);
    console_.Print(drawn_);
  }
  console_.SetForeground(foreground);
  console_.MoveTo(row, column);
}

const std::string& NoticeRow::Shown() const {
  for (const std::string& text : texts_) {
    if (!text.empty()) return text;
  }
  return texts_.back();
}

}  // namespace tarnveld
