// A stand-in for the desktop portal's file chooser on the session bus that
// DBUS_SESSION_BUS_ADDRESS names, for the dialog tests:
//   fake_file_portal <ready file> <log file> <answer>...
// It takes the name org.freedesktop.portal.Desktop, then writes the ready file. Call k of
// OpenFile gets answer k (the last one again when there are fewer): "uri:<uri>" answers
// response 0 with that URI, "cancel" response 1, "end" response 2. The Response signal is sent
// right after the call's reply, as a portal does, to the request path made from the caller's
// name and handle token. Each call appends a line to the log file:
//   title=<title> directory=<0|1> folder=<current_folder> filters=<name:glob ...>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_answers;
std::string g_log;
size_t g_calls = 0;

int ReadOptions(sd_bus_message* m, std::string* token, std::string* line) {
  int directory = 0;
  std::string folder, filters;
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
    const std::string name = key;
    if (name == "handle_token") {
      const char* value = nullptr;
      r = sd_bus_message_read(m, "v", "s", &value);
      if (r >= 0) *token = value;
    } else if (name == "directory") {
      r = sd_bus_message_read(m, "v", "b", &directory);
    } else if (name == "current_folder") {
      r = sd_bus_message_enter_container(m, 'v', "ay");
      const void* bytes = nullptr;
      size_t size = 0;
      if (r >= 0) r = sd_bus_message_read_array(m, 'y', &bytes, &size);
      if (r >= 0 && size > 0) folder.assign(static_cast<const char*>(bytes), size - 1);
      if (r >= 0) r = sd_bus_message_exit_container(m);
    } else if (name == "filters") {
      r = sd_bus_message_enter_container(m, 'v', "a(sa(us))");
      if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(sa(us))");
      while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "sa(us)")) > 0) {
        const char* filter = nullptr;
        r = sd_bus_message_read(m, "s", &filter);
        if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(us)");
        uint32_t kind = 0;
        const char* glob = nullptr;
        while (r >= 0 && (r = sd_bus_message_read(m, "(us)", &kind, &glob)) > 0) {
          filters += std::string(filters.empty() ? "" : " ") + filter + ":" + glob;
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r >= 0) r = sd_bus_message_exit_container(m);
      }
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r >= 0) r = sd_bus_message_exit_container(m);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  *line += " directory=" + std::to_string(directory) + " folder=" + folder + " filters=" + filters;
  return r;
}

int OpenFile(sd_bus_message* m, void*, sd_bus_error*) {
  const char* parent = nullptr;
  const char* title = nullptr;
  int r = sd_bus_message_read(m, "ss", &parent, &title);
  if (r < 0) return r;
  std::string token, line = std::string("title=") + title;
  if ((r = ReadOptions(m, &token, &line)) < 0) return r;
  std::ofstream(g_log, std::ios::app) << line << "\n";

  std::string sender = sd_bus_message_get_sender(m) + 1;  // without the ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  if ((r = sd_bus_reply_method_return(m, "o", path.c_str())) < 0) return r;

  const std::string& answer = g_answers[std::min(g_calls++, g_answers.size() - 1)];
  sd_bus_message* signal = nullptr;
  r = sd_bus_message_new_signal(sd_bus_message_get_bus(m), &signal, path.c_str(), "org.freedesktop.portal.Request",
                                "Response");
  if (r < 0) return r;
  const uint32_t response = answer == "cancel" ? 1 : answer == "end" ? 2 : 0;
  r = sd_bus_message_append(signal, "u", response);
  if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
  if (r >= 0 && answer.rfind("uri:", 0) == 0) {
    r = sd_bus_message_append(signal, "{sv}", "uris", "as", 1, answer.c_str() + 4);
  }
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_send(nullptr, signal, nullptr);
  sd_bus_message_unref(signal);
  return r < 0 ? r : 1;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", OpenFile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fake_file_portal <ready file> <log file> <answer>...\n");
    return 2;
  }
  g_log = argv[2];
  for (int i = 3; i < argc; ++i) g_answers.emplace_back(argv[i]);
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
                               kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0) {
    std::fprintf(stderr, "fake_file_portal: the session bus can't be used\n");
    return 1;
  }
  std::ofstream(argv[1]) << "ready\n";
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
