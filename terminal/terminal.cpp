// The terminal's rules, in one place:
//
// - Control sequences are written only when standard output is a terminal
//   and TERM names a real one (set, not empty, not exactly "dumb"); colour in
//   addition only when NO_COLOR is unset or empty. The decisions are made
//   once, before main, and never change; TERM and NO_COLOR are looked at only
//   when standard output is a terminal. The alternate screen follows the
//   control decision: NO_COLOR leaves it, so the words never reach the
//   scrollback whatever the colour.
// - Without control nothing we write holds an escape byte: writeString strips
//   sequences, clearScreen scrolls with 50 line feeds instead of erasing.
//   With control but no colour writeString strips the colour sequences
//   alone. printColored writes its text unchanged when colour is off
//   (callers pass plain text to it).
// - Every writeString / printColored call is exactly one write(2) of its whole
//   text, so the display's helper threads and the interrupt thread can print
//   beside the main thread and their texts interleave only between calls.
// - Texts written here may be mnemonic words, so any copy made on the way
//   (stripping, colour framing) lives in a SecretBuffer.
// - Standard input goes through ONE process-wide buffer. A read may take in
//   more than one line from a pipe; what follows the line end stays in the
//   buffer for the next reader (readLine, the hidden read, the display's key
//   reader), so `printf 'secret\npassphrase\n' | krv99 derive` answers each
//   prompt in turn and no byte is lost. The hidden read at a terminal is the
//   exception: what arrived after its line end, with it, was never seen by
//   the user, so it is dropped (and said so) rather than answer the next
//   prompt. The buffer is a SecretBuffer: it may hold a secret typed ahead.
// - The attributes of standard input found at start-up are saved once by main
//   and written back by every exit path (display cleanup, interrupt). The
//   hidden read switches echo off and puts back the attributes it found, then
//   the start-up ones. Changing attributes is serialised with the interrupt
//   handler: once an interrupt has been requested no read switches echo off,
//   so the handler's restore is always the last word.
// - Nothing here reports an error at once: failed attribute requests are
//   ignored, a failed visible read returns what it read, a failed hidden read
//   falls back to a visible one. A failed write is dropped but remembered, so
//   that main can end a command whose output did not get out with status 1.
// - One refusal here ends the run (the flows ask again after theirs): a line longer than kMaxLineBytes (or one that
//   a terminal's line editing may have cut) is wiped and reported, status 1.
// - The hidden read at a terminal runs in non-canonical mode and does the
//   line editing itself: canonical mode silently drops what is typed beyond
//   4095 bytes, so a long secret typed would give other words than the same
//   secret piped.
#include "terminal/terminal.h"
#include "terminal/testing.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/interrupt.h"
#include "base/output.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "base/unicode.h"

namespace krv99 {
namespace {

bool decideControl() { return isTerminal(STDOUT_FILENO) && !isDumbTerminal(); }

std::atomic<int> outputError{0};  // errno of the first failed write to standard output
std::atomic<bool> runIncomplete{false};
std::atomic<int> keyTerminal{-1};
std::atomic<bool> lastReadEnded{false};  // the last line read ended at the end of input
std::atomic<void (*)()> outputFailureHook{nullptr};

void recordOutputFailure(int error) noexcept {
  int none = 0;
  if (outputError.compare_exchange_strong(none, error)) {
    if (const auto hook = outputFailureHook.load()) hook();
  }
}

void writeOut(std::string_view text) noexcept {
  if (const int error = writeAll(STDOUT_FILENO, text); error != 0) recordOutputFailure(error);
}

// Written once by main before any thread exists, read-only afterwards.
std::optional<termios> savedTerminalState;

// The hidden read in progress: the attributes it found and those it set, so
// that a stop (Ctrl+Z) can give echo back and a continue can take it away
// again. Guarded by attributeMutex().
struct HiddenRead {
  termios found;
  termios quiet;
};
std::optional<HiddenRead> hiddenRead;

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

enum class LineEnd { kLineFeed, kEndOfInput, kError, kTooLong };

// Reads what standard input has into the buffer; the end or an error when
// nothing came (an interrupted read is tried again).
std::optional<LineEnd> readMore(InputBuffer& in) {
  char chunk[4096];
  ssize_t n = 0;
  do {
    n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n == 0 ? LineEnd::kEndOfInput : LineEnd::kError;
  in.pending.append(std::string_view(chunk, static_cast<std::size_t>(n)));
  secureWipe(chunk, sizeof chunk);
  return std::nullopt;
}

// Appends bytes up to and including the first line feed to `out`, taking
// them from the shared buffer first and reading more as needed. Bytes after
// the line feed stay buffered for the next reader. Stops with kTooLong once
// `out` holds more than kMaxLineBytes bytes without a line feed.
LineEnd readRawLine(SecretBuffer& out) {
  InputBuffer& in = input();
  std::lock_guard lock(in.mutex);
  for (;;) {
    const std::string_view pending = in.pending.view();
    if (const auto pos = pending.find('\n'); pos != std::string_view::npos && out.size() + pos <= kMaxLineBytes) {
      out.append(pending.substr(0, pos + 1));
      SecretBuffer rest(pending.substr(pos + 1));
      in.pending = std::move(rest);  // wipes the old block
      return LineEnd::kLineFeed;
    }
    if (out.size() + pending.size() > kMaxLineBytes) {
      const std::size_t take = kMaxLineBytes + 1 - out.size();
      out.append(pending.substr(0, take));
      SecretBuffer rest(pending.substr(take));
      in.pending = std::move(rest);
      return LineEnd::kTooLong;
    }
    out.append(pending);
    in.pending.wipe();

    if (const auto end = readMore(in)) return *end;
  }
}

// With `colourOnly`, a sequence is dropped only when it ends in "m" (a
// select-graphic-rendition: colour or attributes); the others are kept whole.
template <class Out>
void stripInto(std::string_view text, Out& out, bool colourOnly = false) {
  bool inside = false;
  std::size_t begin = 0;  // where the sequence being scanned starts
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (r.value == 0x1b) {
      if (inside && colourOnly) out.append(text.substr(begin, pos - begin));
      inside = true;
      begin = pos;
    } else if (inside) {
      if ((r.value >= 'A' && r.value <= 'Z') || (r.value >= 'a' && r.value <= 'z')) {
        inside = false;
        if (colourOnly && r.value != 'm') out.append(text.substr(begin, pos + r.size - begin));
      }
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
  if (inside && colourOnly) out.append(text.substr(begin));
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

bool isKey(char c, const termios& keys, int index) {
  const cc_t key = keys.c_cc[index];
  return key != _POSIX_VDISABLE && static_cast<cc_t>(c) == key;
}

void eraseWord(SecretBuffer& line) {
  std::size_t end = line.size();
  const std::string_view text = line.view();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  while (end > 0 && text[end - 1] != ' ' && text[end - 1] != '\t') --end;
  line.resize(end);
}

// Escape sequences that reach the hidden prompt: arrow, Home, function keys
// and Alt+key send them, and so does a terminal around a pasted text.
// Nothing is echoed there, so the user cannot see that Left did not move the
// cursor but put "ESC [ D" into the secret.
class EscapeScanner {
 public:
  enum class Step { kOutside, kInside, kPasteMarker, kKey };

  bool unfinished() const { return state_ != State::kNone; }

  // Feeds one byte; kOutside when the byte belongs to no sequence.
  Step feed(char c) {
    switch (state_) {
      case State::kNone:
        if (c != '\x1b') return Step::kOutside;
        state_ = State::kEscape;
        return Step::kInside;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kControl;
          params_.clear();
          return Step::kInside;
        }
        if (c == 'O') {  // SS3: one more byte names the key
          state_ = State::kSingleShift;
          return Step::kInside;
        }
        state_ = State::kNone;  // Alt+key, or a lone Escape key
        return Step::kKey;
      case State::kSingleShift:
        state_ = State::kNone;
        return Step::kKey;
      case State::kControl: {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x3f) {  // parameters and intermediates
          if (params_.size() < 8) params_.push_back(c);
          return Step::kInside;
        }
        state_ = State::kNone;
        // Bracketed paste: the terminal marks the start and the end of a
        // pasted text; the text between is what the user meant.
        if (c == '~' && (params_ == "200" || params_ == "201")) return Step::kPasteMarker;
        return Step::kKey;
      }
    }
    return Step::kOutside;
  }

 private:
  enum class State { kNone, kEscape, kSingleShift, kControl };
  State state_ = State::kNone;
  std::string params_;  // a few digits of a key's sequence; never secret
};

// A control character that the hidden prompt's editing does not handle (tab
// is typed text).
bool unhandledControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b < 0x20 && c != '\t') || b == 0x7f;
}

// A C1 control character (U+0080-U+009F) in the UTF-8 text: a terminal reads
// one as a control sequence's start (U+009B is CSI), so it never stands for a
// letter typed.
bool holdsC1Control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (r.valid && r.value >= 0x80 && r.value <= 0x9f) return true;
    pos += r.size;
  }
  return false;
}

// One line typed at the hidden prompt, edited here the way the terminal's
// canonical mode would (the terminal is in non-canonical mode, see the rules
// above), with the keys of `keys`: erase and backspace remove the last
// character, kill the line, word-erase the last word, literal-next takes the
// next byte as it is, and end-of-file ends the input when nothing was typed
// since the line began or since the previous end-of-file. Bracketed-paste
// markers are dropped; any other escape sequence, unhandled control character
// (literal-next's too) or C1 control character sets `refused` (the caller
// throws the line away). Bytes that arrived after the line end with it (a
// paste of more than one line, keys typed ahead) are dropped: unseen, they
// would answer the next prompt; `afterEnd` tells the caller to say so.
LineEnd readEditedLine(SecretBuffer& line, const termios& keys, bool& refused, bool& afterEnd) {
  InputBuffer& in = input();
  std::lock_guard lock(in.mutex);
  bool literal = false;
  EscapeScanner escapes;
  std::size_t sinceFlush = 0;  // bytes a canonical read would not have delivered yet
  for (;;) {
    const std::string_view pending = in.pending.view();
    std::size_t used = 0;
    std::optional<LineEnd> end;
    while (used < pending.size() && !end) {
      const char c = pending[used++];
      if (literal) {
        literal = false;
        // Escape (and with it an arrow key or a paste marker), a line feed, a
        // backspace: bytes the user took for editing or for the line's end,
        // kept unseen. Only printable text is taken literally.
        if (unhandledControl(c) || c == '\n' || c == '\b') {
          refused = true;
        } else {
          line.push_back(c);
          ++sinceFlush;
        }
        continue;
      }
      if (c == '\n') {
        if (escapes.unfinished()) refused = true;  // a lone Escape key
        if (holdsC1Control(line.view())) refused = true;
        end = LineEnd::kLineFeed;
        continue;
      }
      if (const auto step = escapes.feed(c); step != EscapeScanner::Step::kOutside) {
        if (step == EscapeScanner::Step::kKey) refused = true;
        continue;
      }
      if (c == '\r') {
        continue;
      } else if (c == '\b' || isKey(c, keys, VERASE)) {
        // A whole character, so a corrected multi-byte letter leaves no
        // stray byte in the secret.
        if (!line.empty()) line.resize(lastCharStart(line.view()));
      } else if (isKey(c, keys, VKILL)) {
        line.wipe();
      } else if (isKey(c, keys, VWERASE)) {
        eraseWord(line);
      } else if (isKey(c, keys, VLNEXT)) {
        literal = true;
      } else if (isKey(c, keys, VEOF)) {
        if (sinceFlush == 0) end = LineEnd::kEndOfInput;
        sinceFlush = 0;
      } else if (unhandledControl(c)) {
        refused = true;
      } else {
        line.push_back(c);
        ++sinceFlush;
      }
      sinceFlush = std::min(sinceFlush, line.size());
      if (line.size() > kMaxLineBytes) end = LineEnd::kTooLong;
    }
    if (end == LineEnd::kLineFeed) {
      // A pasted line ends with the paste's end marker: nothing the user
      // would miss.
      const std::string_view rest = pending.substr(used);
      afterEnd = !rest.empty() && rest != "\x1b[201~";
      in.pending.wipe();
    } else {
      SecretBuffer rest(pending.substr(used));
      in.pending = std::move(rest);
    }
    if (end) return *end;

    if (const auto ended = readMore(in)) return *ended;
  }
}

// Refuses a line that is too long to take whole: nothing of it is kept,
// and the run ends (InputRefused unwinds to main).
[[noreturn]] void refuseLongLine(std::size_t limit) {
  {
    InputBuffer& in = input();
    std::lock_guard lock(in.mutex);
    in.pending.wipe();
  }
  writeString("\n");
  printWrapped(strprintf("❌ Input line too long: more than %zu bytes - nothing was kept", limit), colorRed);
  throw InputRefused();
}

// Linux's canonical mode takes at most 4095 bytes of a line (the line feed
// makes 4096) and drops the rest without a word.
constexpr std::size_t kCanonicalLineBytes = 4095;

bool canonicalTerminal() {
  termios attributes;
  return tcgetattr(STDIN_FILENO, &attributes) == 0 && (attributes.c_lflag & ICANON) != 0;
}

void warnAboutEdgeSpaces(std::string_view typed) {
  if (typed.empty() || trimSpace(typed).size() == typed.size()) return;
  printWrapped("⚠️  It begins or ends with spaces: they are part of it - type them the same way every time",
               colorYellow);
}

// One visible line: `raw` holds it as it came, without its line end; the
// result is the piece of `raw` left once white space is trimmed from both
// ends (not normalised).
std::string_view readVisibleLine(SecretBuffer& raw) {
  const LineEnd end = readRawLine(raw);  // a failed read keeps what came before it
  if (end == LineEnd::kTooLong) {
    raw.wipe();
    refuseLongLine(kMaxLineBytes);
  }
  lastReadEnded = end == LineEnd::kEndOfInput;
  const std::size_t length = raw.size() - (end == LineEnd::kLineFeed ? 1 : 0);
  if (length >= kCanonicalLineBytes && canonicalTerminal()) {
    raw.wipe();
    refuseLongLine(kCanonicalLineBytes - 1);
  }
  raw.resize(length);
  return trimSpace(raw.view());
}

// Warnings on standard error for a hidden answer read from a pipe or file,
// where the same keys would give other words typed at a terminal: its end
// spaces, trimmed here and kept there (the CR of a CR LF line end aside,
// which a terminal drops too), and a byte-order mark, which an editor writes
// unseen at the start of a file and the engine takes as part of the text.
void warnAboutPipedAnswer(std::string_view what, std::string_view line, std::string_view kept) {
  if (what.empty()) return;
  const std::string name(what);
  if (kept.starts_with("\xEF\xBB\xBF")) {
    writeAll(STDERR_FILENO, "⚠️  The piped " + name +
                                " starts with a byte-order mark (U+FEFF), which is part of it: a file saved with one "
                                "gives other words than the same text typed\n");
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (kept.size() != line.size()) {
    writeAll(STDERR_FILENO, "⚠️  White space at the start or end of the piped " + name +
                                " was dropped: typed at a terminal it is kept and gives other words\n");
  }
}

}  // namespace

const bool controlEnabled = decideControl();
const bool colorEnabled = controlEnabled && !noColorRequested();
const bool altScreenEnabled = controlEnabled;

int displayColumns(std::string_view text) {
  int columns = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    pos += r.size;
    const char32_t c = r.value;
    // A variation selector is counted as one column: after the warning sign it
    // asks for the two-column emoji form, and a break too early harms nothing.
    if ((c >= 0x300 && c <= 0x36f) || (c >= 0xfe00 && c <= 0xfe0e) || c == 0x200d) continue;
    const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
                      (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xff60) || (c >= 0x1f300 && c <= 0x1faff) ||
                      (c >= 0x20000 && c <= 0x3fffd) || (c >= 0x2600 && c <= 0x27bf) || c == 0x23f1;
    columns += wide ? 2 : 1;
  }
  return columns;
}

int windowColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int windowRows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

namespace {

// wrapWords into `out` (a std::string, or a SecretBuffer for a text that
// may hold typed words).
template <class Out>
void wrapInto(std::string_view text, int columns, int column, Out& out) {
  if (columns <= 0) {
    out.append(text);
    return;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n') {
      out.append(std::string_view("\n"));
      column = 0;
      ++pos;
      continue;
    }
    const std::size_t wordStart = text.find_first_not_of(' ', pos);
    const std::string_view spaces = text.substr(pos, std::min(wordStart, text.size()) - pos);
    if (wordStart == std::string_view::npos || text[wordStart] == '\n') {
      // Spaces at a line's end (a prompt's) stay where they fit.
      if (column + displayColumns(spaces) <= columns) out.append(spaces);
      column += displayColumns(spaces);
      pos += spaces.size();
      continue;
    }
    const std::size_t wordEnd = std::min(text.find_first_of(" \n", wordStart), text.size());
    const std::string_view word = text.substr(wordStart, wordEnd - wordStart);
    const int width = displayColumns(word);
    if (column > 0 && column + displayColumns(spaces) + width > columns) {
      out.append(std::string_view("\n"));
      column = 0;
    } else {
      out.append(spaces);
      column += displayColumns(spaces);
    }
    out.append(word);
    column += width;
    pos = wordEnd;
  }
}

}  // namespace

std::string wrapWords(std::string_view text, int columns, int column) {
  std::string out;
  wrapInto(text, columns, column, out);
  return out;
}

SecretBuffer wrapToWindow(std::string_view text) {
  SecretBuffer wrapped;
  wrapInto(text, windowColumns(), 0, wrapped);
  return wrapped;
}

std::string windowRule(std::string_view glyph) {
  const int columns = windowColumns();
  return repeated(glyph, columns > 0 ? std::min(static_cast<std::size_t>(columns), kRuleWidth) : kRuleWidth);
}

void printWrapped(std::string_view text, std::string_view color) {
  SecretBuffer wrapped = wrapToWindow(text);
  if (color.empty()) {
    wrapped.append(std::string_view("\n"));
    writeString(wrapped.view());
    return;
  }
  printColored(wrapped.view(), color);  // the colour ends before the line end, as for every line
  writeString("\n");
}

bool isTerminal(int fd) {
  termios attributes;
  return tcgetattr(fd, &attributes) == 0;
}

bool noColorRequested() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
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

std::string stripColor(std::string_view text) {
  std::string out;
  stripInto(text, out, true);
  return out;
}

void writeString(std::string_view text) {
  if (colorEnabled || text.find('\x1b') == std::string_view::npos) {
    writeOut(text);
    return;
  }
  SecretBuffer plain;
  stripInto(text, plain, controlEnabled);
  writeOut(plain.view());
}

void printColored(std::string_view text, std::string_view color) {
  if (!colorEnabled) {
    writeOut(text);
    return;
  }
  SecretBuffer framed;
  framed.append(color);
  framed.append(text);
  framed.append(colorReset);
  writeOut(framed.view());
}

void clearScreen() {
  if (controlEnabled) {
    writeString("\x1b[2J\x1b[H");
    return;
  }
  for (int i = 0; i < 50; ++i) writeString("\n");
}

void resetTerminal() {
  if (controlEnabled) {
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
  discardTypeAhead();
  if (!controlEnabled && isTerminal(STDOUT_FILENO)) {
    // Line feeds move the words up; a terminal keeps them in its scrollback.
    const char* term = std::getenv("TERM");
    printWrapped(strprintf("⚠️  This terminal cannot clear the screen (%s) - the words may still be in its "
                           "scrollback; memory zeroed",
                           term == nullptr || *term == '\0' ? "TERM is not set" : "TERM=dumb"),
                 colorYellow);
    return;
  }
  printWrapped("✅ Screen cleared - memory zeroed", colorGreen);
}

void saveTerminalState() {
  termios attributes;
  if (tcgetattr(STDIN_FILENO, &attributes) == 0) savedTerminalState = attributes;
  std::atexit(discardTypeAhead);
}

void discardTypeAhead() {
  (void)tcflush(STDIN_FILENO, TCIFLUSH);  // fails harmlessly when it is no terminal
  if (const int fd = keyTerminal.load(); fd >= 0) (void)tcflush(fd, TCIFLUSH);
}

void setKeyTerminal(int fd) { keyTerminal = fd; }

namespace {
std::optional<termios> heldAttributes;  // guarded by attributeMutex()
}  // namespace

SecretBuffer holdInputAfterLine() {
  SecretBuffer arrived;
  termios found;
  if (tcgetattr(STDIN_FILENO, &found) != 0) return arrived;
  termios quiet = found;
  // Out of canonical mode a partly typed line is readable too; no wait.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  {
    std::lock_guard lock(attributeMutex());
    // After an interrupt request the handler's restore is the last word.
    if (heldAttributes || interruptRequested() || tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return arrived;
    heldAttributes = found;
  }
  // Echo is off from here: every byte echoed so far is in the buffer or the
  // terminal's queue, and nothing that comes later is shown.
  InputBuffer& in = input();
  std::lock_guard lock(in.mutex);
  arrived.append(in.pending.view());
  in.pending.wipe();
  while (arrived.size() <= kMaxLineBytes && !readMore(in)) {
    arrived.append(in.pending.view());
    in.pending.wipe();
  }
  return arrived;
}

void releaseInput() {
  std::lock_guard lock(attributeMutex());
  if (!heldAttributes) return;
  if (!interruptRequested()) (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &*heldAttributes);
  heldAttributes.reset();
}

void suspendTerminalModes() {
  std::lock_guard lock(attributeMutex());
  if (savedTerminalState) {
    setAttributes(*savedTerminalState);
  } else if (hiddenRead) {
    setAttributes(hiddenRead->found);
  }
}

void resumeTerminalModes() {
  std::lock_guard lock(attributeMutex());
  if (hiddenRead && !interruptRequested()) setAttributes(hiddenRead->quiet);
}

bool outputFailed() { return outputError.load() != 0; }

bool outputGone() {
  if (outputFailed()) return true;
  pollfd watch{.fd = STDOUT_FILENO, .events = 0, .revents = 0};
  if (::poll(&watch, 1, 0) != 1) return false;
  if ((watch.revents & POLLERR) != 0) {
    recordOutputFailure(EPIPE);  // a pipe whose reader has gone
  } else if ((watch.revents & POLLHUP) != 0) {
    recordOutputFailure(EIO);  // a terminal that hung up
  }
  return outputFailed();
}

void setOutputFailureHook(void (*hook)()) { outputFailureHook = hook; }

void markRunIncomplete() { runIncomplete = true; }

int commandExitStatus() {
  if (const int error = outputError.load(); error != 0) {
    // Once, though main and the signal thread may both get here. Whoever
    // comes second waits until the line is written: its return may end the
    // process, and with it the other thread's write.
    static std::once_flag reported;
    std::call_once(reported, [error] {
      writeAll(STDERR_FILENO, strprintf("❌ Could not write the output: %s\n", std::strerror(error)));
    });
    return 1;
  }
  return runIncomplete ? 1 : 0;
}

void restoreTerminalState() {
  if (!savedTerminalState || !isTerminal(STDIN_FILENO)) return;
  std::lock_guard lock(attributeMutex());
  setAttributes(*savedTerminalState);
}

SecretBuffer readLine() {
  SecretBuffer echoed;
  return readLine(echoed);
}

SecretBuffer readLine(SecretBuffer& echoed) { return nfkd(readVisibleLine(echoed)); }

bool inputEnded() { return lastReadEnded.load(); }

void skipLine() {
  SecretBuffer raw;
  while (readRawLine(raw) == LineEnd::kTooLong) raw.wipe();  // memory stays bounded
}

namespace {

// Keys in the terminal's queue that no read has taken yet.
bool keysWaiting() {
  int count = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 && count > 0;
}

enum class HiddenAnswer { kTaken, kRefused, kVisible };

// One attempt at the hidden read. Keys typed before echo goes off were echoed
// by the terminal in clear: they are dropped (as getpass does), said so, and
// the answer is typed again.
HiddenAnswer readHiddenOnce(SecretBuffer& line, LineEnd& end, std::string_view label, std::string_view labelColor) {
  termios found;
  bool hidden = tcgetattr(STDIN_FILENO, &found) == 0;
  bool dropped = false;
  if (hidden) {
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_lflag |= ISIG;
    quiet.c_iflag |= ICRNL;
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    std::lock_guard lock(attributeMutex());
    // After an interrupt request the handler is restoring the terminal and
    // ending the process; switching echo off now could outlive it.
    if (!interruptRequested()) {
      dropped = keysWaiting();
      hidden = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    if (hidden) hiddenRead = HiddenRead{found, quiet};
  }
  if (dropped) {
    writeString("\n");
    printWrapped("⚠️  Keys typed before this prompt were shown on the screen and dropped - type the answer now",
                 colorYellow);
    if (!label.empty()) printColored(label, labelColor);
  }

  bool refused = false;
  bool afterEnd = false;
  end = LineEnd::kError;
  if (hidden) {
    end = readEditedLine(line, found, refused, afterEnd);
    std::lock_guard lock(attributeMutex());
    hiddenRead.reset();
    setAttributes(found);
  }
  writeString("\n");  // the typed line feed was not echoed
  if (afterEnd) {
    printWrapped("⚠️  Text that came after the line end (a paste of more than one line?) was dropped - type the "
                 "next answer at its prompt",
                 colorYellow);
  }
  if (!hidden || (line.empty() && end == LineEnd::kError)) return HiddenAnswer::kVisible;
  if (refused && end != LineEnd::kTooLong) return HiddenAnswer::kRefused;
  return HiddenAnswer::kTaken;
}

}  // namespace

SecretBuffer readPassword(std::string_view label, std::string_view labelColor, std::string_view what) {
  SecretBuffer line;
  LineEnd end = LineEnd::kError;
  for (;;) {
    const HiddenAnswer answer = readHiddenOnce(line, end, label, labelColor);
    if (answer == HiddenAnswer::kVisible) {
      SecretBuffer raw;
      SecretBuffer kept(readVisibleLine(raw));
      warnAboutPipedAnswer(what, raw.view(), kept.view());
      return kept;
    }
    if (answer == HiddenAnswer::kTaken) break;
    line.wipe();
    printWrapped("❌ Arrow keys and other control keys cannot edit a hidden answer - nothing of it was kept, "
                 "type it again",
                 colorRed);
    if (!label.empty()) printColored(label, labelColor);
  }
  if (end == LineEnd::kTooLong) {
    line.wipe();
    refuseLongLine(kMaxLineBytes);
  }
  // Input ended (Ctrl+D) before any byte: that is the visible read's answer
  // at the end of input too, empty text. Reading again would make the user
  // press Ctrl+D a second time, since a terminal reports the end only once.
  lastReadEnded = end == LineEnd::kEndOfInput;
  if (line.empty() && end == LineEnd::kEndOfInput) return SecretBuffer();

  restoreTerminalState();
  // The same keys piped would be trimmed: say so rather than let an
  // invisible space decide the words.
  warnAboutEdgeSpaces(line.view());
  return line;
}

void printFailure(std::string_view redText, std::string_view plainText, ErrorStream stream) {
  if (stream == ErrorStream::standardError) {
    writeAll(STDERR_FILENO, std::string(redText) + std::string(plainText));
  } else {
    printColored(redText, colorRed);
    if (!plainText.empty()) writeString(plainText);
  }
}

}  // namespace krv99
