// Seams into the terminal layer for its tests and fuzz targets; the program
// itself never calls them.
#pragma once

#include <string>
#include <string_view>

namespace krv99 {

// `text` without escape sequences, as writeString writes it with colour off:
// ESC starts one, the next ASCII letter ends it.
std::string stripANSI(std::string_view text);
// `text` without its colour sequences (those ending in "m"), the others kept
// whole, as writeString writes it with screen control but no colour.
std::string stripColor(std::string_view text);

}  // namespace krv99
