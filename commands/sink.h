// Where the checking commands write their output: one call per piece of text,
// coloured when `color` is not empty. The commands write to the terminal;
// tests collect the pieces and compare them.
#pragma once

#include <functional>
#include <string_view>

namespace krv99 {

using TextSink = std::function<void(std::string_view text, std::string_view color)>;

// printColored for coloured pieces, writeString for plain ones.
TextSink terminalSink();

}  // namespace krv99
