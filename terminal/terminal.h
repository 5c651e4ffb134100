// The bottom terminal layer: colour decision, output, terminal attributes and
// line input. (Rules of the terminal are written once at the top of
// terminal.cpp.)
#pragma once

#include <string>
#include <string_view>

#include "base/secret_buffer.h"

namespace krv99 {

// Decided once before main: standard output is a terminal and TERM is set,
// not empty and not "dumb". Never changed afterwards.
extern const bool colorEnabled;
extern const bool altScreenEnabled;

inline constexpr std::string_view colorRed = "\x1b[38;5;196m";
inline constexpr std::string_view colorGreen = "\x1b[38;5;46m";
inline constexpr std::string_view colorYellow = "\x1b[38;5;226m";
inline constexpr std::string_view colorBlue = "\x1b[38;5;39m";
inline constexpr std::string_view colorPurple = "\x1b[38;5;141m";
inline constexpr std::string_view colorCyan = "\x1b[38;5;51m";
inline constexpr std::string_view colorGray = "\x1b[38;5;244m";
inline constexpr std::string_view colorWhite = "\x1b[38;5;15m";
inline constexpr std::string_view colorReset = "\x1b[0m";

// One write(2) per call. writeString strips escape sequences when colour is off.
void writeString(std::string_view text);
void printColored(std::string_view text, std::string_view color);
std::string stripANSI(std::string_view text);

void clearScreen();
void resetTerminal();
void cleanupScreen();
void saveTerminalState();
void restoreTerminalState();

// One visible line, trimmed of white space, in NFKD form.
SecretBuffer readLine();
// One hidden line in NFKD form (spaces kept); falls back to readLine when
// standard input is no terminal.
SecretBuffer readPassword();

bool isTerminal(int fd);
bool isDumbTerminal();

}  // namespace krv99
