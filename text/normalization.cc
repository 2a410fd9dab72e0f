#include "text/normalization.h"

#include <unicode/normalizer2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orvane::text::detail {
namespace {

thread_local std::size_t steps = 0;

struct Mark {
  UChar32 c;
  std::uint8_t ccc;  // canonical combining class; 0 for a starter
};

const icu::Normalizer2* nfdData() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

const icu::Normalizer2* nfcData() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

// Short runs, the usual case, by insertion; at most kShortRun^2 / 2 steps.
constexpr std::size_t kShortRun = 8;

// Stable sort of one run of non-starters by combining class: the canonical
// ordering. A long run is sorted by counting, linear in its length.
void orderRun(std::vector<Mark>& text, std::size_t begin, std::size_t end,
              std::vector<Mark>& scratch) {
  if (end - begin <= kShortRun) {
    for (std::size_t i = begin + 1; i < end; ++i) {
      const Mark m = text[i];
      std::size_t j = i;
      for (; j > begin && text[j - 1].ccc > m.ccc; --j) {
        text[j] = text[j - 1];
        ++steps;
      }
      text[j] = m;
      ++steps;
    }
    return;
  }
  std::array<std::size_t, 257> start{};
  for (std::size_t i = begin; i < end; ++i) ++start[text[i].ccc + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  scratch.resize(end - begin);
  for (std::size_t i = begin; i < end; ++i) scratch[start[text[i].ccc]++] = text[i];
  std::copy(scratch.begin(), scratch.end(), text.begin() + static_cast<std::ptrdiff_t>(begin));
  steps += 2 * (end - begin) + start.size();
}

icu::UnicodeString toString(const std::vector<Mark>& text) {
  icu::UnicodeString out;
  for (const Mark& m : text) out.append(m.c);
  steps += text.size();
  return out;
}

std::vector<Mark> decomposed(const icu::UnicodeString& s) {
  std::vector<Mark> text;
  const icu::Normalizer2* nfd = nfdData();
  if (nfd == nullptr) return text;
  text.reserve(static_cast<std::size_t>(s.length()));
  icu::UnicodeString mapping;
  auto append = [&](UChar32 c) {
    text.push_back({c, nfd->getCombiningClass(c)});
    ++steps;
  };
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    if (!nfd->getDecomposition(c, mapping)) {
      append(c);
      continue;
    }
    for (int32_t k = 0; k < mapping.length();) {
      const UChar32 d = mapping.char32At(k);
      k += U16_LENGTH(d);
      append(d);
    }
  }
  std::vector<Mark> scratch;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i].ccc == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && text[end].ccc != 0) ++end;
    if (end - i > 1) orderRun(text, i, end, scratch);
    i = end;
  }
  return text;
}

}  // namespace

icu::UnicodeString decomposeCanonically(const icu::UnicodeString& s) {
  return toString(decomposed(s));
}

// The canonical composition algorithm over the decomposed text: a character
// joins the last starter into their composite unless a character between
// them blocks it (one of the same or a higher class, or a starter).
icu::UnicodeString composeCanonically(const icu::UnicodeString& s) {
  std::vector<Mark> text = decomposed(s);
  const icu::Normalizer2* nfc = nfcData();
  if (nfc == nullptr || text.empty()) return toString(text);
  constexpr std::size_t kNoStarter = static_cast<std::size_t>(-1);
  std::size_t starter = text[0].ccc == 0 ? 0 : kNoStarter;
  std::uint8_t lastClass = text[0].ccc;  // of the last character kept
  std::size_t kept = 1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const Mark m = text[i];
    ++steps;
    const bool blocked = kept - 1 != starter && lastClass >= m.ccc;
    if (starter != kNoStarter && !blocked) {
      const UChar32 composite = nfc->composePair(text[starter].c, m.c);
      if (composite >= 0) {
        text[starter].c = composite;
        continue;
      }
    }
    if (m.ccc == 0) starter = kept;
    lastClass = m.ccc;
    text[kept++] = m;
  }
  text.resize(kept);
  return toString(text);
}

std::size_t normalizationSteps() { return steps; }

}  // namespace orvane::text::detail
