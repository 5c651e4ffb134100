// Placeholder until the terminal layer lands.
#include "terminal/terminal.h"

#include <unistd.h>

#include "base/output.h"

namespace krv99 {
const bool colorEnabled = false;
const bool altScreenEnabled = false;
void writeString(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void printColored(std::string_view text, std::string_view) { writeAll(STDOUT_FILENO, text); }
std::string stripANSI(std::string_view text) { return std::string(text); }
void clearScreen() {}
void resetTerminal() {}
void cleanupScreen() {}
void saveTerminalState() {}
void restoreTerminalState() {}
SecretBuffer readLine() { return {}; }
SecretBuffer readPassword() { return {}; }
bool isTerminal(int) { return false; }
bool isDumbTerminal() { return true; }
}  // namespace krv99
