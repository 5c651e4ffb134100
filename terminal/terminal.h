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

// One write(2) per call, so texts from different threads never mix inside a
// call. writeString strips escape sequences when colour is off; printColored
// writes colour + text + reset when colour is on and the text unchanged when
// it is off. Neither adds a line end, and neither copies the text into memory
// that is not wiped (the text may be a mnemonic word).
void writeString(std::string_view text);
void printColored(std::string_view text, std::string_view color);
// The program's one way to end on a failure: `redText` through printColored
// in red, then `plainText` through writeString, then exit status 1.
[[noreturn]] void exitWithError(std::string_view redText, std::string_view plainText = {});

void clearScreen();
void resetTerminal();
void cleanupScreen();
// Called once by main, before any thread starts.
void saveTerminalState();
void restoreTerminalState();

// Standard input is read through one process-wide buffer shared by every
// reader below, so bytes read ahead of a line end (from a pipe or file) are
// kept for the next read and piped answers feed each prompt in turn.

// One visible line, trimmed of white space, in NFKD form.
SecretBuffer readLine();
// One hidden line in NFKD form (spaces kept); falls back to readLine when
// standard input is no terminal or ends before the first byte.
SecretBuffer readPassword();
// Consumes the next line (or the rest of the input) and wipes it.
void skipLine();

bool isTerminal(int fd);
bool isDumbTerminal();

}  // namespace krv99
