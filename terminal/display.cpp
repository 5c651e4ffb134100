// Every word shown is shown whole. Where the terminal is large enough the
// layout is the fixed one; where it is not (the size is read before every
// drawing, and a resize redraws), the current batch still appears whole: the
// grid shows fewer rows around it, or the batch is shown in one column, or
// the screen asks for a larger window. Outside the fixed layout automatic
// line wrap is off, so a long line is cut at the edge instead of pushing the
// words off the screen; a word itself is never cut or wrapped.
#include "terminal/display.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "base/secret_buffer.h"
#include "base/strprintf.h"
#include "base/text.h"
#include "base/unicode.h"
#include "terminal/interrupt.h"
#include "terminal/terminal.h"

namespace krv99 {

std::atomic<bool> displayActive{false};

std::mutex& screenMutex() {
  static auto* m = new std::mutex;  // never destroyed: the handler holds it until exit
  return *m;
}

namespace {

constexpr int kWordsPerBatch = 3;
constexpr int kIdleSeconds = 18;
constexpr int kCellWidth = 15;
constexpr std::string_view kMask = "███████████████";
constexpr std::string_view kPlaceholder = "░░░░░░░░░░░░░░░";
constexpr std::string_view kEraseLine =
    "\r                                                                      \r\n";
// Lines of a batch's screen besides the grid rows: the empty first line,
// header, rule, empty line, rule, empty line, prompt, and the line where the
// key prompt and the countdown stand.
constexpr int kFrameLines = 8;
constexpr int kCellColumns = 5 + kCellWidth + 1;  // "%3d. ", the text, one space
constexpr int kGridColumns = kWordsPerBatch * kCellColumns;

enum class LayoutKind { kFixed, kFewerRows, kOneColumn, kTooSmall };

struct Layout {
  LayoutKind kind = LayoutKind::kFixed;
  int firstRow = 0;   // the grid rows drawn: firstRow .. firstRow + rowCount - 1
  int rowCount = 0;
  int columns = 0;    // the window's width; 0 when unknown
  bool splitHeader = false;
};

// A queue of capacity 1 that carries one "true", filled at most once.
class Flag {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  // True when the flag was set before `timeout` passed.
  bool waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
  }
  // Runs fn unless the flag is set; the flag cannot be set while fn runs.
  template <class Fn>
  bool unlessSet(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (set_) return false;
    fn();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// With standard input no terminal (a piped secret) but the words going to
// one, Enter is read from the controlling terminal: the pipe's end would
// otherwise pass every batch at once. -1: read standard input.
int keyTerminalFd() {
  static const int fd = [] {
    if (isTerminal(STDIN_FILENO) || !isTerminal(STDOUT_FILENO)) return -1;
    const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (tty >= 0) setKeyTerminal(tty);
    return tty;
  }();
  return fd;
}

// Reads up to a line end (or the end) from a terminal and drops it.
void skipTerminalLine(int fd) {
  char chunk[256];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const bool lineEnd = std::memchr(chunk, '\n', static_cast<std::size_t>(n)) != nullptr;
    secureWipe(chunk, sizeof chunk);
    if (lineEnd) return;
  }
}

// Reads one line (or the end of input) and reports it as Enter. After an
// auto-exit it stays blocked in the read until the process ends; it touches
// only objects that outlive it (the flag it shares, the never-destroyed input
// buffer).
void keyReader(std::shared_ptr<Flag> enter) {
  if (controlEnabled) writeString("\x1b[?25h");
  writeString("> ");
  if (const int fd = keyTerminalFd(); fd >= 0) {
    skipTerminalLine(fd);
  } else {
    skipLine();
  }
  enter->set();
}

// Counts down from `counter`, one line per second, until it reaches 0 or the
// display sets `stop`. A line is written only while `stop` is unset, so no
// countdown line follows the display's erasing of it, and under the screen
// lock, so none lands in the middle of a redraw (after a resize or Ctrl+Z).
void countdown(std::shared_ptr<Flag> stop, int counter, bool finalBatch, std::chrono::milliseconds second) {
  for (; counter > 0; --counter) {
    std::unique_lock screen(screenMutex());
    const bool written = stop->unlessSet([&] {
      writeString(finalBatch
                      ? strprintf("\r   \x1b[38;5;226m⏱  Auto-exit in %d seconds... (Enter to exit now)\x1b[0m   ",
                                  counter)
                      : strprintf("\r   \x1b[38;5;226m⏱  Auto-exit in %d seconds if idle...\x1b[0m   ", counter));
    });
    screen.unlock();
    if (!written || stop->waitFor(second)) return;
  }
}

std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += decodeRune(text, pos).size;
  return n;
}

// The mode the header names: set by the display's thread before its first
// draw, read by it and, under the screen lock, by the signal thread's redraw.
Mode shownMode = Mode::krv99;

std::string header(int total, int batch, int batches) {
  return strprintf("🔐 YOUR MNEMONIC (%d WORDS) [Mode: %s] - Batch %d/%d", total,
                   upperAscii(modeName(shownMode)).c_str(), batch + 1, batches);
}

// The emoji at the header's start takes two columns.
int headerColumns(const std::string& text) { return static_cast<int>(codePoints(text)) + 1; }

Layout chooseLayout(const std::vector<std::string_view>& words, int batch, int batches) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return {LayoutKind::kFixed, 0, batches, 0, false};
  }
  const int rows = size.ws_row;
  const int columns = size.ws_col;
  if (columns >= kGridColumns && rows >= batches + kFrameLines) return {LayoutKind::kFixed, 0, batches, columns, false};
  const bool split = headerColumns(header(static_cast<int>(words.size()), batch, batches)) > columns;
  const int frame = kFrameLines + (split ? 1 : 0);
  if (columns >= kGridColumns && rows > frame) {
    // The row before the current one too, so the user sees where they are.
    const int count = std::min(batches, rows - frame);
    return {LayoutKind::kFewerRows, std::clamp(batch - 1, 0, batches - count), count, columns, split};
  }
  std::size_t longest = 0;
  for (const std::string_view word : words) longest = std::max(longest, codePoints(word));
  if (columns >= 5 + static_cast<int>(longest) && rows >= frame + kWordsPerBatch) {
    return {LayoutKind::kOneColumn, 0, 0, columns, split};
  }
  return {LayoutKind::kTooSmall, 0, 0, columns, split};
}

struct Size {
  int columns;
  int rows;
};

// The smallest window that shows the batch, for a window now `columns` wide:
// the one-column layout's (the header takes a second line when it does not
// fit the width).
Size smallestSize(const std::vector<std::string_view>& words, int batch, int batches, int columns) {
  std::size_t longest = 0;
  for (const std::string_view word : words) longest = std::max(longest, codePoints(word));
  const int need = 5 + static_cast<int>(longest);
  const bool split = headerColumns(header(static_cast<int>(words.size()), batch, batches)) > std::max(columns, need);
  return {need, kFrameLines + (split ? 1 : 0) + kWordsPerBatch};
}

// The position number before a cell's text, and the text's colour.
void appendNumber(SecretBuffer& out, int position, std::string_view color) {
  if (colorEnabled) {
    out.append(colorYellow);
    out.append(strprintf("%3d.", position));
    out.append(colorReset);
    out.append(" ");
    out.append(color);
  } else {
    out.append(strprintf("%3d. ", position));
  }
}

// One grid cell, number and text; built in a SecretBuffer because the text
// may be a word.
void writeCell(int position, std::string_view color, std::string_view text) {
  SecretBuffer cell;
  appendNumber(cell, position, color);
  cell.append(text);
  for (std::size_t n = codePoints(text); n < kCellWidth; ++n) cell.push_back(' ');
  if (colorEnabled) cell.append(colorReset);
  cell.push_back(' ');
  writeString(cell.view());
}

void writeRule(const Layout& layout) {
  if (layout.kind == LayoutKind::kFixed) {
    printColored(rule("═"), colorPurple);
  } else {
    printColored(repeated("═", std::min(kRuleWidth, static_cast<std::size_t>(layout.columns))), colorPurple);
  }
  writeString("\n");
}

// One word of the current batch on a line of its own, without padding.
void writeWordLine(int position, std::string_view word) {
  SecretBuffer line;
  appendNumber(line, position, colorWhite);
  line.append(word);
  if (colorEnabled) line.append(colorReset);
  line.push_back('\n');
  writeString(line.view());
}

void drawBatch(const std::vector<std::string_view>& words, int batch, int batches, const Layout& layout) {
  const int total = static_cast<int>(words.size());
  const int start = batch * kWordsPerBatch;
  const int end = std::min(total, start + kWordsPerBatch);
  clearScreen();
  if (layout.kind != LayoutKind::kFixed && controlEnabled) writeString("\x1b[?7l");  // line wrap off
  writeString("\n");
  if (layout.kind == LayoutKind::kTooSmall) {
    const Size need = smallestSize(words, batch, batches, layout.columns);
    printColored(wrapWords(strprintf("⚠️  Enlarge the window to at least %d columns and %d rows", need.columns, need.rows),
                           layout.columns),
                 colorYellow);
    writeString("\n");
    return;
  }
  const std::string title = header(total, batch, batches);
  if (layout.splitHeader) {
    const std::size_t cut = title.rfind(" - ");
    printColored(title.substr(0, cut), colorCyan);
    writeString("\n");
    printColored("   " + title.substr(cut + 3), colorCyan);
  } else {
    printColored(title, colorCyan);
  }
  writeString("\n");
  writeRule(layout);
  if (layout.kind == LayoutKind::kOneColumn) {
    for (int i = start; i < end; ++i) writeWordLine(i + 1, words[static_cast<std::size_t>(i)]);
  }
  for (int row = layout.firstRow; row < layout.firstRow + layout.rowCount; ++row) {
    for (int column = 0; column < kWordsPerBatch; ++column) {
      const int i = row * kWordsPerBatch + column;
      if (i >= total) continue;
      if (i < start) {
        writeCell(i + 1, colorGreen, kMask);
      } else if (i < end) {
        writeCell(i + 1, colorWhite, words[static_cast<std::size_t>(i)]);
      } else {
        writeCell(i + 1, colorGray, kPlaceholder);
      }
    }
    writeString("\n");
  }
  writeString("\n");
  writeRule(layout);
}

// The batch on screen, for the signal thread's redraw after a resize or a
// continue. Guarded by screenMutex(); `words` is null while no batch waits.
struct ShownBatch {
  const std::vector<std::string_view>* words = nullptr;
  int batch = 0;
  int batches = 0;
};
ShownBatch shown;

// The whole screen of the shown batch, up to its prompt line. A window too
// small for the words offers no Enter: they would be passed over unseen.
void drawShown() {
  const bool finalBatch = shown.batch == shown.batches - 1;
  const Layout layout = chooseLayout(*shown.words, shown.batch, shown.batches);
  drawBatch(*shown.words, shown.batch, shown.batches, layout);
  if (layout.kind == LayoutKind::kTooSmall) return;
  writeString("\n");
  if (finalBatch) {
    printColored("⚠️  Final batch - Press ENTER to clear and exit", colorYellow);
  } else {
    printColored(strprintf("👉 Press ENTER for next %d words", kWordsPerBatch), colorYellow);
  }
  writeString("\n");
}

// The screen steps run by the signal thread (see interrupt.h). Once an
// interrupt is requested the handler owns the screen.
// Counts the stops (Ctrl+Z) of the display, so a batch's wait can tell that
// its idle time ran out while the user was away from it.
std::atomic<unsigned> stops{0};

void suspendScreen() {
  std::lock_guard lock(screenMutex());
  ++stops;
  if (interruptRequested() || !displayActive) return;
  if (altScreenEnabled) {
    writeString("\x1b[?1049l");
  } else {
    clearScreen();  // no alternate screen: scroll the words away
  }
  if (controlEnabled) writeString("\x1b[?25h\x1b[?7h");
}

void redrawShown() {
  if (interruptRequested() || shown.words == nullptr) return;
  drawShown();
  if (controlEnabled) writeString("\x1b[?25h");
  writeString("> ");
}

void resumeScreen() {
  std::lock_guard lock(screenMutex());
  if (interruptRequested() || !displayActive) return;
  if (altScreenEnabled) writeString("\x1b[?1049h");
  if (controlEnabled) writeString("\x1b[?25l");
  redrawShown();
}

void resizeScreen() {
  std::lock_guard lock(screenMutex());
  redrawShown();
}

// Writes under the screen lock; once an interrupt is requested nothing more
// is written (the handler may already have left the alternate screen and
// shown the cursor) and the caller waits for the handler to end the process.
template <class Fn>
void drawLocked(Fn&& fn) {
  std::unique_lock lock(screenMutex());
  if (interruptRequested()) {
    lock.unlock();
    awaitInterruptExit();
  }
  fn();
}

// Waits for Enter or the idle time-out, then stops the countdown; true for
// Enter.
// Starts a detached thread. Under a low limit on processes the threads of
// the batch before may still be ending: a start is tried for a while before
// its failure (std::system_error) is let through.
template <class... Args>
void startDetached(Args&&... args) {
  for (int attempt = 1;; ++attempt) {
    try {
      std::thread(args...).detach();
      return;
    } catch (const std::system_error&) {
      if (attempt == 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

bool waitForEnter(bool finalBatch, std::chrono::milliseconds second) {
  auto enter = std::make_shared<Flag>();
  // Detached: after a time-out the reader stays blocked on standard input
  // and must neither keep the process alive nor be joined. Without it no
  // Enter can be read: its failure ends the run (see endOnFailure).
  startDetached(keyReader, enter);
  for (;;) {
    const unsigned stopsBefore = stops;
    auto stop = std::make_shared<Flag>();
    try {
      startDetached(countdown, stop, kIdleSeconds, finalBatch, second);
    } catch (const std::system_error&) {
      // The idle time-out still runs; only its countdown line is missing.
    }
    const bool pressed = enter->waitFor(second * kIdleSeconds);
    stop->set();
    // Stopped (Ctrl+Z) meanwhile: the time away is no idle time, so the
    // batch gets its whole idle time again instead of ending unseen.
    if (pressed || stops == stopsBefore) return pressed;
  }
}

// The handler's screen step: the screen lock for good, so no batch is drawn
// after the alternate screen is left.
void leaveScreenOnInterrupt() {
  screenMutex().lock();
  if (altScreenEnabled && displayActive) writeString("\x1b[?1049l");
}

// Registered from before the alternate screen is entered until after it is
// left, so an interrupt at any point between leaves it; the other steps act
// only while the display is up.
constexpr ScreenSteps kScreenSteps{suspendScreen, resumeScreen, resizeScreen, leaveScreenOnInterrupt};

void finish() {
  cleanupScreen();
  displayActive = false;
}

// How a batch ended: Enter pressed; its idle time ran out, with its words
// on the screen or (a window too small for them) never shown; or nobody
// sees it (a failed write).
enum class BatchEnd { kConfirmed, kTimedOut, kTimedOutHidden, kOutputFailed };

// One batch on the screen until Enter or its idle time-out.
BatchEnd showBatch(const std::vector<std::string_view>& words, int batch, int batches, bool keysTyped,
                   std::chrono::milliseconds second) {
  const bool finalBatch = batch == batches - 1;
  drawLocked([&] {
    shown = {&words, batch, batches};
    drawShown();
  });
  if (outputFailed()) return BatchEnd::kOutputFailed;
  // Enter typed while the window is too small for the batch moves nowhere:
  // its words were never on the screen.
  bool pressed = false;
  bool hidden = false;
  for (;;) {
    pressed = waitForEnter(finalBatch, second);
    hidden = chooseLayout(words, batch, batches).kind == LayoutKind::kTooSmall;
    if (!pressed || !hidden || !keysTyped) break;
    drawLocked(drawShown);
  }
  drawLocked([&] {
    shown.words = nullptr;
    writeString(kEraseLine);
    if (!pressed) writeString("\n⏱  Auto-exit for security\n");
    // After a time-out before the last batch the cursor stays visible:
    // the cleanup follows at once.
    if (controlEnabled && (pressed || finalBatch)) writeString("\x1b[?25l");
  });
  if (pressed) return BatchEnd::kConfirmed;
  return hidden ? BatchEnd::kTimedOutHidden : BatchEnd::kTimedOut;
}

// After an auto-exit: which words the user never saw (status 1).
void reportUnshownWords(int firstUnshown, int total) {
  markRunIncomplete();
  const std::string which = firstUnshown + 1 == total
                                ? strprintf("Word %d was not shown", total)
                                : strprintf("Words %d-%d were not shown", firstUnshown + 1, total);
  printColored("❌ " + which + " (auto-exit) - run the command again to see them\n", colorRed);
}

}  // namespace

namespace detail {

void displayMnemonic(std::string_view mnemonic, Mode mode, std::chrono::milliseconds second) {
  const std::vector<std::string_view> words = splitFields(mnemonic);
  const int total = static_cast<int>(words.size());
  const int batches = (total + kWordsPerBatch - 1) / kWordsPerBatch;

  setScreenSteps(&kScreenSteps);
  drawLocked([mode] {
    shownMode = mode;
    displayActive = true;
    if (altScreenEnabled) writeString("\x1b[?1049h");
    clearScreen();
    if (controlEnabled) writeString("\x1b[?25l");
  });

  int firstUnshown = total;  // position (from 0) of the first word never shown
  // Keys from a pipe cannot wait for a larger window: their end would be
  // read again at once.
  const bool keysTyped = keyTerminalFd() >= 0 || isTerminal(STDIN_FILENO);
  for (int batch = 0; batch < batches; ++batch) {
    const BatchEnd end = showBatch(words, batch, batches, keysTyped, second);
    if (end == BatchEnd::kOutputFailed) {
      // Nobody sees these words; main reports the failed write.
      markRunIncomplete();
      break;
    }
    if (end != BatchEnd::kConfirmed) {  // auto-exit: later batches are never shown, nor this one if hidden
      firstUnshown = std::min(total, (end == BatchEnd::kTimedOutHidden ? batch : batch + 1) * kWordsPerBatch);
      break;
    }
  }
  drawLocked([&] {
    shown.words = nullptr;
    finish();
  });
  setScreenSteps(nullptr);
  if (firstUnshown < total) reportUnshownWords(firstUnshown, total);
}

}  // namespace detail

void prepareKeyReader() { (void)keyTerminalFd(); }

void displayMnemonicInteractive(std::string_view mnemonic, Mode mode) {
  detail::displayMnemonic(mnemonic, mode, std::chrono::seconds(1));
}

}  // namespace krv99
