// The installer's command-line matching under libFuzzer: the input is the arguments after the
// program, separated by NUL bytes. Whatever they are, the option word found is the first one,
// a source is always the argument after it, and "--dest" is taken only in pairs after
// "--install <source>".
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/install/command_line.h"

namespace {

bool IsOptionWord(std::string_view word) {
  return word == "--where" || word == "--verify" || word == "--install" || word == "--portable" ||
         word == "--find-images";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"vantrel"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::size_t first = 1;
  while (first < words.size() && !IsOptionWord(words[first])) ++first;
  const std::optional<install::InstallerCommand> command =
      install::ParseInstallerCommand(argc, argv.data());
  assert(command.has_value() == (first < words.size()));
  if (!command) return 0;
  using Option = install::InstallerCommand::Option;
  const bool has_next = first + 1 < words.size();
  if ((command->option == Option::verify || command->option == Option::install) &&
      command->usage_error.empty()) {
    assert(has_next && command->source == words[first + 1]);
  }
  if (command->dest && command->usage_error.empty()) {
    assert(command->option == Option::install && (words.size() - first) % 2 == 0);
    assert(*command->dest == words.back());
  }
  if (command->option == Option::find_images) {
    assert(command->usage_error.empty() && command->folders.size() == words.size() - first - 1);
  }
  if (command->option == Option::portable && command->usage_error.empty()) {
    assert(words.size() == first + 2 && command->portable_on == (words[first + 1] == "on"));
  }
  return 0;
}
