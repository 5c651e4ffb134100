#pragma once

namespace krv99 {

// Loads the word list, makes the access token, prints the access URLs and
// serves until the process ends. Never returns.
[[noreturn]] void startWebServer();

}  // namespace krv99
