// Test helper: collects what a check writes, as text in which every coloured
// piece is marked "<38;5;N>text</>", and separately as a list of pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/sink.h"

namespace krv99::checktest {

struct Piece {
  bool status;  // written by the live status line, not by the report
  std::string text;
};

struct Collected {
  std::string text;
  std::vector<Piece> pieces;

  TextSink sink() {
    return [this](std::string_view piece, std::string_view color) {
      std::string marked = color.empty() ? std::string(piece)
                                         : "<" + std::string(color.substr(2)) + ">" + std::string(piece) + "</>";
      text += marked;
      pieces.push_back({false, std::move(marked)});
    };
  }
  // A writer for LiveStatus whose pieces land in the same stream.
  auto statusWriter() {
    return [this](std::string_view raw) { pieces.push_back({true, std::string(raw)}); };
  }
};

}  // namespace krv99::checktest
