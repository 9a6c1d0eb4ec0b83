/*
 * Keeps one text per notice and draws the first that is set, in enum order; drawn_ holds what the
 * row shows, so changing a notice hidden behind a more urgent one draws nothing.
 */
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
  // The row may change while an entry is typed.
  const KeepCursor keep(console_);
  console_.MoveTo(kNoticeRow, 1);
  console_.Print(kRowClearing);
  // Recorded even when empty, so that Set compares against the row as it now stands.
  drawn_ = Shown();
  if (!drawn_.empty()) {
    console_.MoveTo(kNoticeRow, 1);
    console_.SetForeground(kNoticeColour);
    console_.Print(drawn_);
  }
}

const std::string& NoticeRow::Shown() const {
  for (const std::string& text : texts_) {
    if (!text.empty()) return text;
  }
  // Every text is empty here, so this returns a lasting empty string to refer to.
  return texts_.back();
}

}  // namespace tarnveld
