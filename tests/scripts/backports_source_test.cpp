// The backports source that install-deps.sh adds: taken from the machine's own Debian
// sources, in either format; nothing when backports is there; a failure without a source.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/scripts/script_run.h"

namespace {

using script_test::RunShell;
using script_test::TempFolder;
using script_test::WriteText;

// Two stanzas, of which only the first names the plain bookworm suite. It also carries a comment
// between its fields, two URIs and a second suite; the expected output keeps the first URI and the
// key, and replaces the suites with bookworm-backports.
const std::string kDeb822 =
    "Types: deb\n"
    "# a comment inside the stanza\n"
    "URIs: http://mirror.example/debian http://second.example/debian\n"
    "Suites: bookworm bookworm-updates\n"
    "Components: main\n"
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
    "\n"
    "Types: deb\n"
    "URIs: http://mirror.example/debian-security\n"
    "Suites: bookworm-security\n"
    "Components: main\n";

// The exact text the script must print, one field a line. An empty key leaves the Signed-By line
// out altogether; a key given inline starts with a line break, so its field reads "Signed-By: "
// with the blank kept and the key block on the lines below.
std::string Stanza(const std::string& uri, const std::string& key) {
  return "Types: deb\nURIs: " + uri + "\nSuites: bookworm-backports\nComponents: main\n" +
         (key.empty() ? "" : "Signed-By: " + key + "\n");
}

// Each case lays out an apt folder of its own, runs backports-source.sh on it and compares exit
// code and standard output exactly. Nothing printed with exit code 0 means backports is already
// there, while 1 means no usable source was found, so the code tells the two empty outputs apart.
TEST(BackportsSource, TakesTheMachinesOwnBookwormSourceOrNothingWhenBackportsIsThere) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // relative to the apt folder
    int exit_code;
    std::string printed;
  };
  const Case cases[] = {
      {"a deb822 source", {{"sources.list.d/debian.sources", kDeb822}}, 0,
       Stanza("http://mirror.example/debian", "/usr/share/keyrings/debian-archive-keyring.gpg")},
      {"a one-line source with options",
       {{"sources.list", "# deb file:/old bookworm main\n"
                         "deb-src file:/src bookworm main\n"
                         "deb [arch=amd64 signed-by=/k.gpg] file:/srv/debian bookworm main\n"}},
       0, Stanza("file:/srv/debian", "/k.gpg")},
      {"options with blanks inside the brackets",
       {{"sources.list.d/local.list", "deb [ arch=amd64 ] file:/srv/debian bookworm main contrib\n"}},
       0, Stanza("file:/srv/debian", "")},
      {"a key given inline",
       {{"sources.list.d/a.sources", "Types: deb\nURIs: file:/d\nSuites: bookworm\n"
                                     "Components: main\nSigned-By:\n -----BEGIN PGP\n .\n"
                                     " -----END PGP\n"}},
       0, Stanza("file:/d", "\n -----BEGIN PGP\n .\n -----END PGP")},
      {"backports in a deb822 source",
       {{"sources.list.d/debian.sources",
         "Types: deb\nURIs: file:/d\nSuites: bookworm bookworm-backports\nComponents: main\n"}},
       0, ""},
      {"backports in a one-line list beside a deb822 source",
       {{"sources.list.d/debian.sources", kDeb822},
        {"sources.list.d/backports.list", "deb file:/d bookworm-backports main\n"}},
       0, ""},
      {"backports commented out", {{"sources.list.d/debian.sources", kDeb822},
                                   {"sources.list", "# deb file:/d bookworm-backports main\n"}},
       0, Stanza("http://mirror.example/debian", "/usr/share/keyrings/debian-archive-keyring.gpg")},
      {"backports switched off",
       {{"sources.list.d/b.sources", "Types: deb\nURIs: file:/b\nSuites: bookworm-backports\n"
                                     "Components: main\nEnabled: no\n"},
        {"sources.list", "deb file:/d bookworm main\n"}},
       0, Stanza("file:/d", "")},
      {"files of other names are not sources",
       {{"sources.list.d/debian.sources.disabled", "Types: deb\nURIs: file:/x\n"
                                                   "Suites: bookworm-backports\n"},
        {"sources.list", "deb file:/d bookworm main\n"}},
       0, Stanza("file:/d", "")},
      {"only the security suite", {{"sources.list", "deb file:/s bookworm-security main\n"}}, 1,
       ""},
      {"only sources of source packages",
       {{"sources.list.d/s.sources", "Types: deb-src\nURIs: file:/d\nSuites: bookworm\n"}}, 1, ""},
      {"no sources at all", {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::filesystem::path apt = folder.path / "apt";
    // Made for every case, so that "no sources at all" still gives the script an apt folder with
    // an empty sources.list.d rather than a missing path.
    std::filesystem::create_directories(apt / "sources.list.d");
    for (const auto& [name, text] : c.files) WriteText(apt / name, text);
    // The quotes keep each path one shell word. The captured output files land beside the apt
    // folder, not inside it, so they can't be read as sources.
    const auto result =
        RunShell("bash '" + (script_test::ScriptsFolder() / "backports-source.sh").string() + "' '" +
                apt.string() + "'",
            folder.path);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.printed);
    // The message names the temporary folder, so it is built here and not in the table. Standard
    // error is compared only for failing cases; on success it serves just as the failure text of
    // the exit code check.
    if (c.exit_code != 0) {
      EXPECT_EQ(result.err, "backports-source: no Debian bookworm source in " + apt.string() +
                                " to add bookworm-backports from\n");
    }
  }
}

// install-deps.sh names no host of its own: the source it adds comes from the machine.
TEST(BackportsSource, InstallDepsNamesNoHost) {
  const std::string script = script_test::ReadWholeFile(script_test::ScriptsFolder() / "install-deps.sh");
  // Empty text would pass all three scheme searches below, so it has to fail first.
  ASSERT_FALSE(script.empty());
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    EXPECT_EQ(script.find(scheme), std::string::npos) << scheme;
  }
  EXPECT_NE(script.find("backports-source.sh"), std::string::npos);
}

}  // namespace
