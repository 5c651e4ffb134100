// The usage text and the banner (printed by the program's entry, the flows
// and verify).
#pragma once

namespace krv99 {

void printUsage();
void printBanner();

}  // namespace krv99
