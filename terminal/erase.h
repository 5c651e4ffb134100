// Taking a typed line off the screen once it has served. A visible line
// (a mnemonic typed at verify) is echoed by the terminal itself, so only the
// rows it took can tell how far back to erase.
#pragma once

#include <cstddef>
#include <string_view>

namespace krv99 {

// The rows a terminal `columns` wide takes to show `text` from the start of
// a row, as the line discipline echoes it: characters as wide as
// displayColumns says, a wide one moving whole to the next row; a tab runs
// to the next multiple of 8 (never past the last column); other control
// characters show as ^X. At least one row; `columns` 0 counts as unbounded.
std::size_t echoRows(std::string_view text, std::size_t columns);

// The cursor is at the start of the row below `rows` rows just written:
// erases them, leaving the cursor where they began. When they were more than
// the window (`windowRows`) holds, the terminal's saved lines are erased too.
// Writes nothing and returns false where the terminal takes no screen
// control.
bool eraseRowsAbove(std::size_t rows, std::size_t windowRows);

}  // namespace krv99
