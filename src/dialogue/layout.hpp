// The screen's layout: the rows, columns and colours the dialogue uses, each
// defined once. Rows and columns count from 1 at the top left of the 80x25
// screen; colours are the console's numbers, a foreground plus kBlink for
// blinking.

#ifndef TARNVELD_DIALOGUE_LAYOUT_HPP_
#define TARNVELD_DIALOGUE_LAYOUT_HPP_

namespace tarnveld::layout {

// Colours.
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kYellow = 14;
inline constexpr int kBrightWhite = 15;
inline constexpr int kBlink = 16;

// The banner.
inline constexpr int kTitleRow = 1;
inline constexpr int kHintRow = 21;
inline constexpr int kExampleRow = 23;
inline constexpr int kBannerColour = kYellow;
inline constexpr int kBackground = kBlue;

// Row 10: the loading, initialising and saving texts, and the count of
// NUMBER IN LIST from the CountSpot.
inline constexpr int kStatusRow = 10;
inline constexpr int kCountColumn = 48;
inline constexpr int kLoadingColour = kYellow + kBlink;
inline constexpr int kSavingColour = kLightRed + kBlink;
inline constexpr int kRecoveredColumn = 31;

// Row 12, the MessageLine: the prompt, then the entry field; the reports
// start where the prompt stands.
inline constexpr int kMessageRow = 12;
inline constexpr int kPromptColumn = 30;
inline constexpr int kFieldColumn = kPromptColumn + 1;
inline constexpr int kPromptColour = kLightCyan + kBlink;
inline constexpr int kFieldColour = kBrightWhite;
inline constexpr int kReportColour = kLightRed + kBlink;

// Rows 5-8 under `tarnveld --known FILE`: the known calls that hold the
// call being typed, the one equal to it, and those one character away,
// in cells as --partial's. Nothing blinks.
inline constexpr int kKnownFirstRow = 5;
inline constexpr int kKnownRows = 4;
inline constexpr int kKnownColour = kLightCyan;
inline constexpr int kKnownExactColour = kBrightWhite;
inline constexpr int kKnownOneAwayColour = kYellow;
inline constexpr int kKnownMoreColour = 7;  // light grey

// Rows 14-19 under `tarnveld --partial`: the entries that begin with what
// is typed, three cells a row, 20 columns each, the middle one under the
// entry field.
inline constexpr int kMatchFirstRow = 14;
inline constexpr int kMatchRows = 6;
inline constexpr int kMatchCellColumns[] = {10, 31, 52};
inline constexpr int kMatchCellWidth = 20;
inline constexpr int kMatchColour = 7;  // light grey
inline constexpr int kExactMatchColour = kLightRed;

// Row 24, which the dialogue uses for nothing else and every window shows:
// the notices of a failed save, the journal, the start and the shared list
// (notice_row.hpp), the most urgent set.
inline constexpr int kNoticeRow = 24;
inline constexpr int kNoticeColour = kLightRed;

// The colours the screen is left in after a save.
inline constexpr int kEndColour = kYellow;
inline constexpr int kEndBackground = kBlack;

}  // namespace tarnveld::layout

#endif  // TARNVELD_DIALOGUE_LAYOUT_HPP_
