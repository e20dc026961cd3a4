// A release's Markdown notes from raw bytes, with the evaluation's limits, and the same bytes
// as one plain line and as a text to cut. Every element and line must be clean and bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/update/text_checks.h"
#include "update/evaluate.h"
#include "update/release_notes.h"

using update_fuzz::IsPlainLine;
using update_fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const update::ReleaseNotes notes =
      update::ParseReleaseNotes(bytes, update::kMaxNotesBytes, update::kMaxNotesLines);
  update_fuzz::CheckNotes(notes.lines, notes.cut, update::kMaxNotesBytes, update::kMaxNotesLines);
  // Tight limits reach the cuts with little input.
  const update::ReleaseNotes tight = update::ParseReleaseNotes(bytes, 64, 5);
  update_fuzz::CheckNotes(tight.lines, tight.cut, 64, 5);

  for (std::size_t limit : {std::size_t{3}, update::kMaxVersionText, update::kMaxErrorMessage}) {
    Require(IsPlainLine(update::PlainLine(bytes, limit), limit));
  }
  // Below 3 bytes a cut is still the three dots.
  Require(update::PlainLine(bytes, 0).size() <= 3);

  // A budget from the first byte, over the cleaned rest: never more, never inside a character.
  if (size > 0) {
    const std::string clean = update::CleanText(bytes.substr(1));
    const std::size_t budget = 3 + data[0];
    const std::string cut = update::CutText(clean, budget);
    Require(cut.size() <= budget && update_fuzz::IsCleanText(cut));
    Require(cut == clean || std::string_view(cut).ends_with("..."));
  }
  return 0;
}
