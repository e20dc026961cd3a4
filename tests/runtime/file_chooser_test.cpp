// What the desktop's file choosers answer, as the SDL adapter's dialogs read it: file:// URIs
// decoded byte for byte, a zenity or kdialog exit code and line, and SDL's filter patterns as
// the choosers' globs.
#include "runtime/file_chooser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(FileChooser, FileUrisAreDecodedByteForByte) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/p/kelvane.iso", "/home/p/kelvane.iso"},
      {"file:///home/p/My%20Games/100%25%20%C3%BCber.iso", "/home/p/My Games/100% \xC3\xBC" "ber.iso"},
      {"file:///a%0Ab", "/a\nb"},                      // a line break comes back whole
      {"file:///a/%ff%FE", "/a/\xFF\xFE"},             // bytes that aren't UTF-8, either case of hex
      {"FILE:///x", "/x"},                             // the scheme in any case
      {"file://localhost/srv/x.iso", "/srv/x.iso"},
      {"file:///", "/"},
      {"file://host/x.iso", std::nullopt},             // another machine's file
      {"http:///x.iso", std::nullopt},
      {"file:/x.iso", std::nullopt},
      {"file://", std::nullopt},
      {"file:///a%2", std::nullopt},                   // an escape cut short
      {"file:///a%", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a%00b", std::nullopt},                 // a NUL can't be a path's byte
      {std::string("file:///a\0b", 11), std::nullopt},
      {"file:///a?b", std::nullopt},
      {"file:///a#b", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(file_chooser::PathFromFileUri(c.uri), c.path);
  }
}

TEST(FileChooser, ACommandsExitCodeAndLineGiveTheAnswer) {
  using Kind = file_chooser::Answer::Kind;
  struct Case {
    const char* what;
    int code;
    std::string output;
    Kind kind;
    std::string path_or_error;
  };
  const Case cases[] = {
      {"a path and its line end", 0, "/home/p/a b.iso\n", Kind::kPicked, "/home/p/a b.iso"},
      {"a path without a line end", 0, "/home/p/a.iso", Kind::kPicked, "/home/p/a.iso"},
      {"a name holding a line break", 0, "/home/p/two\nlines.iso\n", Kind::kFailed,
       "the name picked in zenity holds a line break, which zenity can't pass on"},
      {"nothing printed", 0, "", Kind::kFailed, "zenity named no file"},
      {"cancel", 1, "", Kind::kCancelled, ""},
      {"a time-out", 5, "", Kind::kFailed, "zenity ended with code 5"},
      {"an error", 255, "", Kind::kFailed, "zenity ended with code 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const file_chooser::Answer answer = file_chooser::AnswerFromCommand("zenity", c.code, c.output);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(c.kind == Kind::kPicked ? answer.path : answer.error, c.path_or_error);
  }
}

TEST(FileChooser, SdlPatternsBecomeGlobs) {
  EXPECT_EQ(file_chooser::GlobPatterns("iso"), (std::vector<std::string>{"*.iso"}));
  EXPECT_EQ(file_chooser::GlobPatterns("iso;ISO"), (std::vector<std::string>{"*.iso", "*.ISO"}));
  EXPECT_EQ(file_chooser::GlobPatterns("*"), (std::vector<std::string>{"*"}));
  EXPECT_EQ(file_chooser::GlobPatterns(";iso;"), (std::vector<std::string>{"*.iso"}));
  EXPECT_TRUE(file_chooser::GlobPatterns("").empty());
}

}  // namespace
