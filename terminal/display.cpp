#include "terminal/display.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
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

std::string currentMode{"krv99"};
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

// Reads one line (or the end of input) and reports it as Enter. After an
// auto-exit it stays blocked in the read until the process ends; it touches
// only objects that outlive it (the flag it shares, the never-destroyed input
// buffer).
void keyReader(std::shared_ptr<Flag> enter) {
  if (colorEnabled) writeString("\x1b[?25h");
  writeString("> ");
  skipLine();
  enter->set();
}

// Counts down from `counter`, one line per second, until it reaches 0 or the
// display sets `stop`. A line is written only while `stop` is unset, so no
// countdown line follows the display's erasing of it.
void countdown(std::shared_ptr<Flag> stop, int counter, bool finalBatch, std::chrono::milliseconds second) {
  for (; counter > 0; --counter) {
    const bool written = stop->unlessSet([&] {
      writeString(finalBatch
                      ? strprintf("\r   \x1b[38;5;226m⏱  Auto-exit in %d seconds... (Enter to exit now)\x1b[0m   ",
                                  counter)
                      : strprintf("\r   \x1b[38;5;226m⏱  Auto-exit in %d seconds if idle...\x1b[0m   ", counter));
    });
    if (!written || stop->waitFor(second)) return;
  }
}

std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += decodeRune(text, pos).size;
  return n;
}

// One grid cell, number and text; built in a SecretBuffer because the text
// may be a word.
void writeCell(int position, std::string_view color, std::string_view text) {
  SecretBuffer cell;
  if (colorEnabled) {
    cell.append(colorYellow);
    cell.append(strprintf("%3d.", position));
    cell.append(colorReset);
    cell.append(" ");
    cell.append(color);
  } else {
    cell.append(strprintf("%3d. ", position));
  }
  cell.append(text);
  for (std::size_t n = codePoints(text); n < kCellWidth; ++n) cell.push_back(' ');
  if (colorEnabled) cell.append(colorReset);
  cell.push_back(' ');
  writeString(cell.view());
}

void drawBatch(const std::vector<std::string_view>& words, int batch, int batches) {
  const int total = static_cast<int>(words.size());
  const int start = batch * kWordsPerBatch;
  const int end = std::min(total, start + kWordsPerBatch);
  clearScreen();
  writeString("\n");
  printColored(strprintf("🔐 YOUR MNEMONIC (%d WORDS) [Mode: %s] - Batch %d/%d", total, upperAscii(currentMode).c_str(),
                         batch + 1, batches),
               colorCyan);
  writeString("\n");
  printColored(rule("═"), colorPurple);
  writeString("\n");
  for (int row = 0; row < batches; ++row) {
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
  printColored(rule("═"), colorPurple);
  writeString("\n");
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
bool waitForEnter(bool finalBatch, std::chrono::milliseconds second) {
  auto enter = std::make_shared<Flag>();
  auto stop = std::make_shared<Flag>();
  // Detached: after a time-out the reader stays blocked on standard input
  // and must neither keep the process alive nor be joined.
  std::thread(keyReader, enter).detach();
  std::thread(countdown, stop, kIdleSeconds, finalBatch, second).detach();
  const bool pressed = enter->waitFor(second * kIdleSeconds);
  stop->set();
  return pressed;
}

// The handler's screen step: the screen lock for good, so no batch is drawn
// after the alternate screen is left.
void leaveScreenOnInterrupt() {
  screenMutex().lock();
  if (altScreenEnabled && displayActive) writeString("\x1b[?1049l");
}

void finish() {
  cleanupScreen();
  displayActive = false;
}

}  // namespace

namespace detail {

void displayMnemonic(std::string_view mnemonic, std::chrono::milliseconds second) {
  const std::vector<std::string_view> words = splitFields(mnemonic);
  const int total = static_cast<int>(words.size());
  const int batches = (total + kWordsPerBatch - 1) / kWordsPerBatch;

  setInterruptScreenStep(leaveScreenOnInterrupt);
  drawLocked([] {
    displayActive = true;
    if (altScreenEnabled) writeString("\x1b[?1049h");
    clearScreen();
    if (colorEnabled) writeString("\x1b[?25l");
  });

  for (int batch = 0; batch < batches; ++batch) {
    const bool finalBatch = batch == batches - 1;
    drawLocked([&] {
      drawBatch(words, batch, batches);
      writeString("\n");
      if (finalBatch) {
        printColored("⚠️  Final batch - Press ENTER to clear and exit", colorYellow);
      } else {
        printColored(strprintf("👉 Press ENTER for next %d words", kWordsPerBatch), colorYellow);
      }
      writeString("\n");
    });
    const bool pressed = waitForEnter(finalBatch, second);
    drawLocked([&] {
      writeString(kEraseLine);
      if (!pressed) writeString("\n⏱  Auto-exit for security\n");
      // After a time-out before the last batch the cursor stays visible:
      // the cleanup follows at once.
      if (colorEnabled && (pressed || finalBatch)) writeString("\x1b[?25l");
    });
    if (!pressed) break;  // auto-exit: later batches are never shown
  }
  drawLocked(finish);
}

}  // namespace detail

void displayMnemonicInteractive(std::string_view mnemonic) {
  detail::displayMnemonic(mnemonic, std::chrono::seconds(1));
}

}  // namespace krv99
