// The terminal's rules, in one place:
//
// - Colour and every other control sequence are written only when standard
//   output is a terminal and TERM names a real one (set, not empty, not exactly
//   "dumb"). The decision is made once, before main, and never changes; TERM is
//   looked at only when standard output is a terminal. The alternate screen
//   follows the same decision.
// - With colour off nothing we write holds an escape byte: writeString strips
//   sequences, clearScreen scrolls with 50 line feeds instead of erasing.
//   printColored writes its text unchanged (callers pass plain text to it).
// - Every writeString / printColored call is exactly one write(2) of its whole
//   text, so the display's helper threads and the interrupt thread can print
//   beside the main thread and their texts interleave only between calls.
// - Texts written here may be mnemonic words, so any copy made on the way
//   (stripping, colour framing) lives in a SecretBuffer.
// - Standard input goes through ONE process-wide buffer. A read may take in
//   more than one line from a pipe; what follows the line end stays in the
//   buffer for the next reader (readLine, the hidden read, the display's key
//   reader), so `printf 'secret\npassphrase\n' | krv99 derive` answers each
//   prompt in turn and no byte is lost. The buffer is a SecretBuffer: it may
//   hold a secret typed ahead.
// - The attributes of standard input found at start-up are saved once by main
//   and written back by every exit path (display cleanup, interrupt). The
//   hidden read switches echo off and puts back the attributes it found, then
//   the start-up ones. Changing attributes is serialised with the interrupt
//   handler: once an interrupt has been requested no read switches echo off,
//   so the handler's restore is always the last word.
// - Nothing here reports an error: failed attribute requests are ignored, a
//   failed visible read returns what it read, a failed hidden read falls back
//   to a visible one, failed writes are dropped.
#include "terminal/terminal.h"
#include "terminal/testing.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/interrupt.h"
#include "base/output.h"
#include "base/unicode.h"

namespace krv99 {
namespace {

bool decideColor() { return isTerminal(STDOUT_FILENO) && !isDumbTerminal(); }

// Written once by main before any thread exists, read-only afterwards.
std::optional<termios> savedTerminalState;

// Serialises attribute changes between the hidden read and the interrupt
// handler's restore. Never destroyed: the handler may run during exit.
std::mutex& attributeMutex() {
  static auto* m = new std::mutex;
  return *m;
}

struct InputBuffer {
  std::mutex mutex;
  SecretBuffer pending;  // bytes read from standard input, not yet consumed
};

// Never destroyed: a key reader left blocked in read() after an auto-exit
// still holds the lock while the process runs its exit handlers.
InputBuffer& input() {
  static auto* buffer = new InputBuffer;
  return *buffer;
}

enum class LineEnd { kLineFeed, kEndOfInput, kError };

// Appends bytes up to and including the first line feed to `out`, taking
// them from the shared buffer first and reading more as needed. Bytes after
// the line feed stay buffered for the next reader.
LineEnd readRawLine(SecretBuffer& out) {
  InputBuffer& in = input();
  std::lock_guard lock(in.mutex);
  for (;;) {
    const std::string_view pending = in.pending.view();
    if (const auto pos = pending.find('\n'); pos != std::string_view::npos) {
      out.append(pending.substr(0, pos + 1));
      SecretBuffer rest(pending.substr(pos + 1));
      in.pending = std::move(rest);  // wipes the old block
      return LineEnd::kLineFeed;
    }
    out.append(pending);
    in.pending.wipe();

    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? LineEnd::kEndOfInput : LineEnd::kError;
    in.pending.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    secureWipe(chunk, sizeof chunk);
  }
}

template <class Out>
void stripInto(std::string_view text, Out& out) {
  bool inside = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (r.value == 0x1b) {
      inside = true;
    } else if (inside) {
      if ((r.value >= 'A' && r.value <= 'Z') || (r.value >= 'a' && r.value <= 'z')) inside = false;
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
}

// Start of the last UTF-8 character in `bytes` (a lone or broken byte counts
// as one character).
std::size_t lastCharStart(std::string_view bytes) {
  const std::size_t end = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const auto b = static_cast<unsigned char>(bytes[end - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking
    const std::size_t want = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return want == back ? end - back : end - 1;
  }
  return end - 1;
}

void setAttributes(const termios& attributes) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &attributes); }

}  // namespace

const bool colorEnabled = decideColor();
const bool altScreenEnabled = colorEnabled;

bool isTerminal(int fd) {
  termios attributes;
  return tcgetattr(fd, &attributes) == 0;
}

bool isDumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

std::string stripANSI(std::string_view text) {
  std::string out;
  stripInto(text, out);
  return out;
}

void writeString(std::string_view text) {
  if (colorEnabled || text.find('\x1b') == std::string_view::npos) {
    writeAll(STDOUT_FILENO, text);
    return;
  }
  SecretBuffer plain;
  stripInto(text, plain);
  writeAll(STDOUT_FILENO, plain.view());
}

void printColored(std::string_view text, std::string_view color) {
  if (!colorEnabled) {
    writeAll(STDOUT_FILENO, text);
    return;
  }
  SecretBuffer framed;
  framed.append(color);
  framed.append(text);
  framed.append(colorReset);
  writeAll(STDOUT_FILENO, framed.view());
}

void clearScreen() {
  if (colorEnabled) {
    writeString("\x1b[2J\x1b[H");
    return;
  }
  for (int i = 0; i < 50; ++i) writeString("\n");
}

void resetTerminal() {
  if (colorEnabled) {
    writeString("\x1b[0m");
    writeString("\x1b[?25h");
    writeString("\x1b[?7h");
    writeString("\r");
    writeString("\x1b[K");
  }
  restoreTerminalState();
}

void cleanupScreen() {
  if (altScreenEnabled) {
    writeString("\x1b[?1049l");
    writeString("\x1b[?25h");
  } else {
    clearScreen();
  }
  resetTerminal();
  printColored("✅ Screen cleared - memory zeroed\n", colorGreen);
}

void saveTerminalState() {
  termios attributes;
  if (tcgetattr(STDIN_FILENO, &attributes) == 0) savedTerminalState = attributes;
}

void restoreTerminalState() {
  if (!savedTerminalState || !isTerminal(STDIN_FILENO)) return;
  std::lock_guard lock(attributeMutex());
  setAttributes(*savedTerminalState);
}

SecretBuffer readLine() {
  SecretBuffer raw;
  (void)readRawLine(raw);  // a failed read keeps what came before it
  return nfkd(trimSpace(raw.view()));
}

void skipLine() {
  SecretBuffer raw;
  (void)readRawLine(raw);
}

SecretBuffer readPassword() {
  termios found;
  bool hidden = tcgetattr(STDIN_FILENO, &found) == 0;
  if (hidden) {
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    std::lock_guard lock(attributeMutex());
    // After an interrupt request the handler is restoring the terminal and
    // ending the process; switching echo off now could outlive it.
    if (!interruptRequested()) hidden = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }

  SecretBuffer raw;
  LineEnd end = LineEnd::kError;
  if (hidden) {
    end = readRawLine(raw);
    std::lock_guard lock(attributeMutex());
    setAttributes(found);
  }
  writeString("\n");  // the typed line feed was not echoed
  if (!hidden || (raw.empty() && end == LineEnd::kError)) return readLine();
  // Input ended (Ctrl+D) before any byte: that is the visible read's answer
  // at the end of input too, empty text. Reading again would make the user
  // press Ctrl+D a second time, since a terminal reports the end only once.
  if (raw.empty() && end == LineEnd::kEndOfInput) return SecretBuffer();

  SecretBuffer line;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = static_cast<char>(raw.data()[i]);
    if (c == '\n' && i + 1 == raw.size()) break;
    if (c == '\r') continue;
    if (c == '\b') {
      // Removes the whole character before it, so a corrected multi-byte
      // letter leaves no stray byte in the secret.
      if (!line.empty()) line.resize(lastCharStart(line.view()));
      continue;
    }
    line.push_back(c);
  }
  SecretBuffer result = nfkd(line.view());
  restoreTerminalState();
  return result;
}

void exitWithError(std::string_view redText, std::string_view plainText) {
  printColored(redText, colorRed);
  if (!plainText.empty()) writeString(plainText);
  std::exit(1);
}

}  // namespace krv99
