// The XDG desktop portal's file chooser over sd-bus: OpenFile on
// org.freedesktop.portal.FileChooser, whose answer comes as the Response signal of a request
// object. The object's path is made from our unique bus name and a handle token of our own, and
// the signal is subscribed to before the call, so that an answer sent right after the call's
// reply is never missed.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "runtime/file_chooser.h"

namespace file_chooser {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr uint64_t kCallMicroseconds = 60'000'000;  // the portal may be started for the call

// Shared by all threads that ask, so two requests of this process never get the same token.
std::atomic<uint32_t> g_tokens{0};

// The owners below release their sd-bus object when they leave scope, on early returns too; the
// release calls accept null. AskPortal declares its Bus first, so the bus is the last to go, after
// the messages and slots that belong to it.
struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
  sd_bus_message* message = nullptr;
  ~Message() { sd_bus_message_unref(message); }
};
struct Slot {
  sd_bus_slot* slot = nullptr;
  ~Slot() { sd_bus_slot_unref(slot); }
};
struct Error {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&error); }
};

// Filled by OnResponse and read by AskPortal. It needs no lock, because the callback runs inside
// AskPortal's own sd_bus_process call, on the same thread.
struct Pending {
  bool done = false;
  Answer answer;
};

Answer Failed(std::string error) {
  Answer answer;
  answer.kind = Answer::kFailed;
  answer.error = std::move(error);
  return answer;
}

// The Response signal: (u response, a{sv} results), its uris an array of file:// URIs.
int OnResponse(sd_bus_message* message, void* user_data, sd_bus_error*) {
  Pending& pending = *static_cast<Pending*>(user_data);
  // Set before anything is read, so that each way out below, failures included, ends the wait in
  // AskPortal.
  pending.done = true;
  uint32_t response = 2;
  if (sd_bus_message_read(message, "u", &response) < 0) {
    pending.answer = Failed("the desktop portal's answer can't be read");
    return 0;
  }
  // In the portal's interface 0 means success, 1 that the player cancelled, and other values that
  // the dialog ended in another way.
  if (response == 1) {
    pending.answer.kind = Answer::kCancelled;
    return 0;
  }
  if (response != 0) {
    pending.answer = Failed(fmt::format("the desktop portal ended the dialog (response {})", response));
    return 0;
  }
  std::string uri;
  bool found = false;
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
    pending.answer = Failed("the desktop portal's answer can't be read");
    return 0;
  }
  // Walks the results one dictionary entry at a time. Each entry entered must have its value read
  // or skipped and then be left again, or the next enter would start in the wrong place.
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0) break;
    if (std::string_view(key) == "uris" && sd_bus_message_enter_container(message, 'v', "as") > 0) {
      char** uris = nullptr;
      if (sd_bus_message_read_strv(message, &uris) >= 0 && uris != nullptr) {
        // One file was asked for, so only the first URI counts. It is copied into uri before the
        // array is freed.
        if (uris[0] != nullptr) {
          uri = uris[0];
          found = true;
        }
        // sd_bus_message_read_strv hands over ownership of the array and of each string in it, so
        // both are freed here.
        for (char** each = uris; *each != nullptr; ++each) free(*each);
        free(uris);
      }
      sd_bus_message_exit_container(message);
    } else {
      sd_bus_message_skip(message, "v");
    }
    sd_bus_message_exit_container(message);
  }
  if (!found) {
    pending.answer = Failed("the desktop portal answered without a file");
    return 0;
  }
  const std::optional<std::string> path = PathFromFileUri(uri);
  // PathFromFileUri refuses other schemes and remote hosts, so the caller gets only a path it can
  // open as a local file name.
  if (!path) {
    pending.answer = Failed(fmt::format("the desktop portal answered {}, which isn't a local file", uri));
    return 0;
  }
  pending.answer.kind = Answer::kPicked;
  pending.answer.path = *path;
  return 0;
}

// The request object's path for a token: our unique name without its ':' and with '_' for '.'.
std::string RequestPath(const char* unique_name, const std::string& token) {
  std::string sender = unique_name[0] == ':' ? unique_name + 1 : unique_name;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

// Appends the a{sv} options of OpenFile. The first negative result stays in r and skips each later
// step, so a caller need only check the value returned; the message is then incomplete and mustn't
// be sent.
int AppendOptions(sd_bus_message* m, const Request& request, const std::string& token) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "directory", "b", request.folder ? 1 : 0);
  // Filters have no use when a folder is picked, and an empty list is left out rather than sent.
  if (r >= 0 && !request.filters.empty() && !request.folder) {
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
    // The variant holds an array of (name, array of (kind, pattern)). Each container opened must
    // be closed in reverse order: two closes per filter inside the loop, then three for the array,
    // the variant and the dictionary entry.
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
    for (const auto& [name, pattern] : request.filters) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
      if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
      for (const std::string& glob : GlobPatterns(pattern)) {
        // Kind 0 marks the string as a glob pattern; the portal's other kind is a MIME type.
        if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, glob.c_str());
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0 && !request.location.empty()) {
    // A path as bytes with its terminating NUL.
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "current_folder");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
    // size() + 1 takes in the NUL that c_str() guarantees: "/a" is sent as three bytes.
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', request.location.c_str(), request.location.size() + 1);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

Answer AskPortal(const Request& request) {
  Bus bus;
  // An empty Answer is kUnavailable, which makes Ask try the next chooser. Failed is used once the
  // portal should have taken the request, or when the call can't be built.
  if (sd_bus_open_user(&bus.bus) < 0) return Answer{};
  const char* unique_name = nullptr;
  if (sd_bus_get_unique_name(bus.bus, &unique_name) < 0) return Answer{};
  // The process number and a counter that starts at 1 keep the token distinct. It holds only
  // letters, digits and '_', as part of an object path must.
  const std::string token = fmt::format("vantrel{}_{}", getpid(), g_tokens.fetch_add(1) + 1);
  std::string path = RequestPath(unique_name, token);

  // Declared before the slot, so it is destroyed after it: the match is gone before the Pending it
  // points to.
  Pending pending;
  Slot match;
  if (sd_bus_match_signal(bus.bus, &match.slot, nullptr, path.c_str(), kRequest, "Response", &OnResponse,
                          &pending) < 0) {
    return Answer{};
  }
  Message call;
  if (sd_bus_message_new_method_call(bus.bus, &call.message, kPortal, kPortalPath, kFileChooser, "OpenFile") < 0 ||
      sd_bus_message_append(call.message, "ss", request.parent_window.c_str(), request.title.c_str()) < 0 ||
      AppendOptions(call.message, request, token) < 0) {
    return Failed("the desktop portal's call can't be made");
  }
  Error error;
  Message reply;
  // The time limit covers only the reply that names the request object, not the time the player
  // takes. A Response that comes in during this call stays queued until sd_bus_process below hands
  // it to OnResponse.
  if (sd_bus_call(bus.bus, call.message, kCallMicroseconds, &error.error, &reply.message) < 0) {
    // No portal (or no file chooser in it) answers: the next chooser is tried.
    return Answer{};
  }
  const char* handle = nullptr;
  if (sd_bus_message_read(reply.message, "o", &handle) < 0) return Failed("the desktop portal's reply can't be read");
  if (path != handle) {
    // An older portal names the request object itself: listen there instead.
    path = handle;
    Slot other;
    if (sd_bus_match_signal(bus.bus, &other.slot, nullptr, path.c_str(), kRequest, "Response", &OnResponse,
                            &pending) < 0) {
      return Failed("the desktop portal's answer can't be listened for");
    }
    // match now owns the new subscription and lives until the return; other takes the old one and
    // drops it at the end of this block.
    std::swap(match.slot, other.slot);
  }
  while (!pending.done) {
    const int processed = sd_bus_process(bus.bus, nullptr);
    if (processed < 0) return Failed("the session bus closed before the desktop portal answered");
    // More messages may already be queued, so waiting starts only when sd_bus_process finds
    // nothing to do. Waiting sooner could sleep with the answer already read in.
    if (processed > 0) continue;
    // UINT64_MAX means no time limit: the dialog may stay open as long as the player likes.
    if (sd_bus_wait(bus.bus, UINT64_MAX) < 0) return Failed("the session bus closed before the desktop portal answered");
  }
  return pending.answer;
}

}  // namespace file_chooser
