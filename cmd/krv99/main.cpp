#include "wordlist/wordlist.h"

int main() { return krv99::loadWordlist() ? 0 : 1; }
