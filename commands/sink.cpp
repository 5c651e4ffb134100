/*
 * Builds the sink that writes each piece of text to the terminal, plain or coloured.
 */
#include "commands/sink.h"

#include "terminal/terminal.h"

namespace krv99 {

TextSink terminalSink() {
  return [](std::string_view text, std::string_view color) {
    if (color.empty()) {
      writeString(text);
    } else {
      printColored(text, color);
    }
  };
}

}  // namespace krv99
