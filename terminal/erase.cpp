#include "terminal/erase.h"

#include "base/strprintf.h"
#include "base/unicode.h"
#include "terminal/terminal.h"

namespace krv99 {
namespace {

constexpr std::size_t kTabStop = 8;

std::size_t glyphWidth(std::string_view glyph, const Rune& r) {
  if (r.valid && (r.value < 0x20 || r.value == 0x7f)) return 2;  // ^X
  return static_cast<std::size_t>(displayColumns(glyph));
}

}  // namespace

std::size_t echoRows(std::string_view text, std::size_t columns) {
  std::size_t rows = 1;
  std::size_t column = 0;  // may equal `columns`: the wrap waits for the next glyph
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (r.valid && r.value == '\t') {
      if (columns != 0 && column >= columns) {
        ++rows;
        column = 0;
      }
      column = (column / kTabStop + 1) * kTabStop;
      if (columns != 0 && column > columns - 1) column = columns - 1;
    } else if (const std::size_t width = glyphWidth(text.substr(pos, r.size), r); width > 0) {
      if (columns != 0 && column + width > columns) {
        ++rows;
        column = 0;
      }
      column += width;
    }
    pos += r.size;
  }
  return rows;
}

bool eraseRowsAbove(std::size_t rows, std::size_t windowRows) {
  if (!controlEnabled || rows == 0) return false;
  // Rows that scrolled off the top are out of the cursor's reach: they go
  // with the saved lines, where the terminal keeps such a thing.
  const bool scrolledOff = windowRows != 0 && rows >= windowRows;
  writeString(strprintf("\x1b[%zuA\r\x1b[J%s", rows, scrolledOff ? "\x1b[3J" : ""));
  return true;
}

}  // namespace krv99
