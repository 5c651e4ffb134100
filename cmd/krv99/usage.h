// The usage text and the banner.
#pragma once

namespace krv99 {

void printUsage();
void printBanner();

}  // namespace krv99
