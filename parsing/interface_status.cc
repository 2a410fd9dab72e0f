// SPDX-License-Identifier: Apache-2.0
#include "parsing/interface_status.h"

#include <cstddef>

#include "text/unicode_text.h"

namespace orvane {

std::optional<std::string> interfaceValue(std::string_view key, std::string_view configuration) {
  for (std::string_view line : text::splitLines(configuration)) {
    const auto words = text::splitWords(text::trimWhitespace(line));
    if (words.size() >= 2 && words[0] == key) return std::string(words[1]);
  }
  return std::nullopt;
}

bool isLinkActive(std::string_view configuration) {
  for (std::string_view line : text::splitLines(configuration)) {
    if (text::trimWhitespace(line) == "status: active") return true;
  }
  return false;
}

namespace {

bool isIndented(std::string_view line) {
  return !line.empty() && (line.front() == '\t' || line.front() == ' ');
}

// The name of a block's first line "NAME: flags=...": a word of its own,
// from the line's start. Nothing for any other line.
std::optional<std::string_view> blockName(std::string_view line) {
  if (line.empty() || isIndented(line)) return std::nullopt;
  const std::size_t colon = line.find(": flags=");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  if (text::splitWords(name).size() != 1 || text::trimWhitespace(name) != name) return std::nullopt;
  return name;
}

}  // namespace

std::vector<InterfaceBlock> splitInterfaceBlocks(std::string_view allInterfaces) {
  std::vector<InterfaceBlock> blocks;
  bool inBlock = false;
  text::LineReader lines(allInterfaces);
  while (const std::optional<std::string_view> line = lines.next()) {
    // Empty lines (one between the CR and LF of a line end) neither end a
    // block nor extend it.
    if (line->empty()) continue;
    if (inBlock && isIndented(*line)) {
      // Extends the block to the end of this line; lines are views into
      // the text, so the block stays one contiguous view.
      const char* start = blocks.back().configuration.data();
      blocks.back().configuration =
          std::string_view(start, static_cast<std::size_t>(line->data() + line->size() - start));
      continue;
    }
    const std::optional<std::string_view> name = blockName(*line);
    inBlock = name.has_value();
    if (inBlock) blocks.push_back({*name, *line});
  }
  return blocks;
}

std::optional<std::string_view> interfaceBlock(std::string_view device,
                                               std::string_view allInterfaces) {
  std::optional<std::string_view> found;
  for (const InterfaceBlock& block : splitInterfaceBlocks(allInterfaces)) {
    if (block.name != device) continue;
    if (found) return std::nullopt;
    found = block.configuration;
  }
  return found;
}

}  // namespace orvane
