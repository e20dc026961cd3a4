#pragma once
// The desktop's own file chooser, for the SDL adapter's file and folder dialogs (SDL 2 has
// none): the XDG desktop portal's org.freedesktop.portal.FileChooser on the session bus, else
// zenity, else kdialog. Each Ask blocks its caller until the player answers, so the adapter
// calls them on a thread of its own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_chooser {

struct Request {
  bool folder = false;
  std::string title;
  std::string location;  // the folder it opens in; empty for the chooser's own choice
  // name and SDL's pattern ("iso", "png;jpg", "*"), in order.
  std::vector<std::pair<std::string, std::string>> filters;
  std::string parent_window;  // the portal's form ("x11:1a00003"), or empty
};

struct Answer {
  enum Kind { kPicked, kCancelled, kFailed, kUnavailable } kind = kUnavailable;
  std::string path;   // kPicked: byte for byte as the chooser named it
  std::string error;  // kFailed: why
};

// kUnavailable when no session bus or no portal answers the call.
Answer AskPortal(const Request& request);
// kUnavailable when the command isn't on PATH.
Answer AskZenity(const Request& request);
Answer AskKdialog(const Request& request);

// The portal first, then zenity, then kdialog; kFailed with the reason when none is there.
Answer Ask(const Request& request);

// The path a file:// URI names, its percent escapes decoded byte for byte; nothing for another
// scheme, a host other than none or "localhost", a query or fragment, a bad escape or a NUL
// (escaped or not).
std::optional<std::string> PathFromFileUri(std::string_view uri);

// A zenity or kdialog answer: its exit code and what it printed (one line, the path).
Answer AnswerFromCommand(std::string_view command, int exit_code, std::string_view output);

// SDL's pattern as glob patterns: "iso;png" gives "*.iso" and "*.png", "*" gives "*".
std::vector<std::string> GlobPatterns(std::string_view pattern);

}  // namespace file_chooser
