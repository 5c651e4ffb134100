// Asks the desktop to open a URL in the user's browser.
#pragma once

#include <string>

#include "base/error.h"

namespace krv99 {

// Starts "xdg-open" from the executable search path with `url` as its only
// argument (no shell), its standard streams on /dev/null. Does not wait for
// it: a background thread reaps it, so it never lingers as a zombie. The
// error is that of starting it (not found, not executable).
Status openBrowser(const std::string& url);

}  // namespace krv99
