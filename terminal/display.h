// The batched mnemonic display: three words at a time on a fresh screen (the
// alternate screen when colour is on), Enter for the next batch, an 18-second
// idle auto-exit per batch, and a cleaned-up screen at the end in every case.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/modes.h"

namespace krv99 {

// True from the display's start until its end; on an interrupt the display's
// screen step leaves the alternate screen only while it is set.
extern std::atomic<bool> displayActive;

// Opens what the display reads keys from (the controlling terminal when
// standard input is not one but the words go to a terminal), ahead of the
// display: the process may be unable to open files by then.
void prepareKeyReader();

// Shows `mnemonic` (words separated by white space) and returns once the last
// batch was confirmed or a batch timed out; the screen is cleaned up then.
// The header names `mode` in capitals. Reads standard input through the
// terminal layer's shared buffer; the end of input counts as Enter.
void displayMnemonicInteractive(std::string_view mnemonic, Mode mode);

// Held while a batch is drawn, and by the display's interrupt screen step
// (registered with setScreenSteps) from the moment it leaves the
// alternate screen until the process ends: no word can be drawn
// onto the normal screen after the handler has left the alternate one.
std::mutex& screenMutex();

namespace detail {
// The display with a "second" of the countdown and the idle timer lasting
// `second` (tests run the time-out path quickly this way).
void displayMnemonic(std::string_view mnemonic, Mode mode, std::chrono::milliseconds second);
}  // namespace detail

}  // namespace krv99
