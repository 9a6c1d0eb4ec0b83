// The floor of any curses program, for the start-up and memory figures:
// start curses, draw one 80x25 screen of coloured text (with a field of 20
// underscores on row 12, where the harness looks for it), wait for a key, end.

#include <curses.h>

#include <clocale>
#include <string>

int main() {
  std::setlocale(LC_ALL, "");
  initscr();
  raw();
  noecho();
  keypad(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    init_pair(1, COLOR_YELLOW, COLOR_BLUE);
    bkgdset(COLOR_PAIR(1));
  }
  erase();
  for (int row = 0; row < 25; ++row) {
    if (row == 11) {
      mvaddstr(row, 29, (">" + std::string(20, '_')).c_str());
      continue;
    }
    // Varied text, so that no row shrinks to one repeated character.
    std::string line;
    for (int column = 0; column < 79; ++column) {
      line += static_cast<char>('a' + (row * 7 + column * 3) % 26);
    }
    mvaddstr(row, 0, line.c_str());
  }
  move(11, 30);
  refresh();
  getch();
  endwin();
  return 0;
}
