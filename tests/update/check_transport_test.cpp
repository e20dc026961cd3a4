// The check's road to the transport: the request as it is built for the built-in endpoint and
// for an address in DFMNW_UPDATE_URL, this build's answer that checking isn't available here,
// a user name and password that never reach the log, the road without a thread, and this
// build's version under DFMNW_TEST_VERSION (fixed at first use, so each value runs in a child
// process of its own).
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/build_info.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/self_child.h"
#include "tests/update/check_support.h"
#include "update/transport.h"

namespace {

using update_test::IsCheckLine;
using update_test::RunOneCheck;
using update_test::UpdateLines;

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kUnavailableToast =
    "Couldn't check for updates: Checking for updates isn't available on Linux yet. The "
    "releases page has every version.";

std::mutex g_requests_lock;
std::vector<update::Request> g_requests;

update::Answer RecordRequest(const update::Request& request) {
  {
    std::lock_guard guard(g_requests_lock);
    g_requests.push_back(request);
  }
  return update::FetchRelease(request);
}

// Runs one check with the recorder in place of the transport; the request it was handed.
update::Request RecordedRequest(update_test::CheckRun* run) {
  {
    std::lock_guard guard(g_requests_lock);
    g_requests.clear();
  }
  update::Hooks().transport.store(RecordRequest);
  *run = RunOneCheck();
  update::Hooks().transport.store(nullptr);
  std::lock_guard guard(g_requests_lock);
  EXPECT_EQ(g_requests.size(), 1u);
  return g_requests.empty() ? update::Request{} : g_requests[0];
}

void ExpectRequest(const update::Request& request, const std::string& url, bool from_environment) {
  EXPECT_EQ(request.url, url);
  EXPECT_EQ(request.from_environment, from_environment);
  EXPECT_EQ(request.user_agent, std::string("Vantrel/") + build::Version());
  EXPECT_EQ(request.headers, (Headers{{"Accept", "application/vnd.github+json"},
                                      {"X-GitHub-Api-Version", "2022-11-28"}}));
  EXPECT_EQ(request.timeout_seconds, 10.0);
  EXPECT_EQ(request.max_bytes, 1'048'576u);
}

void ExpectUnavailable(const update_test::CheckRun& run, const std::string& source) {
  ASSERT_TRUE(run.status.result);
  const update::Result& result = *run.status.result;
  EXPECT_EQ(run.status.phase, update::Phase::Done);
  EXPECT_EQ(result.kind, update::ResultKind::Unavailable);
  EXPECT_EQ(result.title, "Couldn't check for updates");
  EXPECT_EQ(result.message, update::kUnavailableDetail);
  EXPECT_EQ(result.download_page, update::LatestReleasePage());
  const std::vector<std::string> lines = UpdateLines(run.log);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_TRUE(IsCheckLine(lines[0],
                          fmt::format("check failed: not available ({})", update::kUnavailableDetail),
                          source))
      << lines[0];
  ASSERT_EQ(run.toasts.size(), 1u);
  EXPECT_EQ(run.toasts[0].text, kUnavailableToast);
  EXPECT_EQ(run.toasts[0].seconds, 10.0);
}

TEST(UpdateTransport, AnswersUnavailableWhateverTheRequest) {
  update::Request odd = update::BuildRequest("http://127.0.0.1:1/", true);
  odd.max_bytes = 0;
  odd.timeout_seconds = 0;
  for (const update::Request& request :
       {update::Request{}, update::BuildRequest(std::string(update::ReleaseEndpoint()), false), odd}) {
    const update::Answer answer = update::FetchRelease(request);
    EXPECT_EQ(answer.kind, update::AnswerKind::Unavailable);
    EXPECT_EQ(answer.http, update::HttpAnswer{});
    EXPECT_EQ(answer.detail,
              "Checking for updates isn't available on Linux yet. The releases page has every "
              "version.");
  }
}

TEST(UpdateTransport, BuiltInEndpointGoesToTheTransport) {
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  update_test::CheckRun run;
  ExpectRequest(RecordedRequest(&run), std::string(update::ReleaseEndpoint()), false);
  ExpectUnavailable(run, "");

  // An empty value is no value.
  test_support::ScopedEnv empty("DFMNW_UPDATE_URL", "");
  ExpectRequest(RecordedRequest(&run), std::string(update::ReleaseEndpoint()), false);
  ExpectUnavailable(run, "");
}

TEST(UpdateTransport, AddressInTheVariableGoesToTheTransportWithItsSecretMaskedInTheLog) {
  struct Case {
    const char* value;
    const char* shown;
  };
  for (const Case& c : {Case{"https://user:token@example.invalid/x", "https://***@example.invalid/x"},
                        Case{"http://127.0.0.1:9/releases", "http://127.0.0.1:9/releases"},
                        Case{"http://", "http://"}}) {
    SCOPED_TRACE(c.value);
    test_support::ScopedEnv url("DFMNW_UPDATE_URL", c.value);
    update_test::CheckRun run;
    // The transport gets the value whole; only the log masks it.
    ExpectRequest(RecordedRequest(&run), c.value, true);
    ExpectUnavailable(run, std::string(" from DFMNW_UPDATE_URL ") + c.shown);
    EXPECT_EQ(run.log.find("token"), std::string::npos) << run.log;
  }
  // Without the recorder the program's own transport answers the same.
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", "https://user:token@example.invalid/x");
  const update_test::CheckRun run = RunOneCheck();
  ExpectUnavailable(run, " from DFMNW_UPDATE_URL https://***@example.invalid/x");
  EXPECT_EQ(run.log.find("token"), std::string::npos) << run.log;
}

int RefuseThread(platform::ThreadHandle*, std::uint32_t, platform::ThreadFunction, void*) {
  return EAGAIN;
}

TEST(UpdateTransport, NoThreadForTheCheckPublishesUnavailableWithoutToast) {
  update::Hooks().start_thread.store(RefuseThread);
  const update::Status before = update::ReadStatus();
  testing::internal::CaptureStderr();
  update::StartCheck();
  const std::string log = testing::internal::GetCapturedStderr();
  update::Hooks().start_thread.store(nullptr);

  const update::Status status = update::ReadStatus();
  EXPECT_EQ(status.phase, update::Phase::Done);
  EXPECT_EQ(status.generation, before.generation + 1);
  ASSERT_TRUE(status.result);
  EXPECT_EQ(status.result->kind, update::ResultKind::Unavailable);
  EXPECT_EQ(status.result->this_version, update::ThisVersion());
  EXPECT_EQ(status.result->title, "Couldn't check for updates");
  EXPECT_EQ(status.result->message, "The game couldn't start the check. Try again later.");
  EXPECT_EQ(status.result->download_page, update::LatestReleasePage());
  EXPECT_TRUE(status.result->latest_version.empty());
  EXPECT_EQ(UpdateLines(log), std::vector<std::string>{fmt::format(
                                  "[update] check failed: no thread for it ({})", std::strerror(EAGAIN))});
  EXPECT_TRUE(update_test::TakeToasts().empty());

  // The next press starts a check again.
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", nullptr);
  ExpectUnavailable(RunOneCheck(), "");
}

// Child: DFMNW_TEST_VERSION=0.0.1 and DFMNW_UPDATE_URL naming a v9.0.0 release.
TEST(UpdateTransportChild, DISABLED_TestVersionMakesTheReleaseAnUpdate) {
  EXPECT_EQ(update::ThisVersion(), "0.0.1");
  const update_test::CheckRun run = RunOneCheck();
  EXPECT_EQ(run.status.phase, update::Phase::Done);
  EXPECT_EQ(run.status.generation, 1u);
  ASSERT_TRUE(run.status.result);
  const std::string page = std::string(update::ReleasesPage()) + "tag/v9.0.0";
  const std::vector<std::string> lines = UpdateLines(run.log);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_TRUE(IsCheckLine(lines[0], "v9.0.0 is available (running v0.0.1): " + page,
                          std::string(" from the file ") + std::getenv("DFMNW_UPDATE_URL"),
                          ", as DFMNW_TEST_VERSION"))
      << lines[0];
  ASSERT_EQ(run.toasts.size(), 1u);
  EXPECT_EQ(run.toasts[0].text,
            "Vantrel: Kelvane v9.0.0 is available: Settings > Advanced > Check for Updates.");
  EXPECT_EQ(run.toasts[0].seconds, 10.0);

  // The request still names the build's own version.
  test_support::ScopedEnv url("DFMNW_UPDATE_URL", "https://example.invalid/latest");
  update_test::CheckRun second;
  ExpectRequest(RecordedRequest(&second), "https://example.invalid/latest", true);
  EXPECT_EQ(second.status.generation, 2u);
}

// Child: DFMNW_TEST_VERSION set to something that isn't a version, or to this build's version.
TEST(UpdateTransportChild, DISABLED_TestVersionThatChangesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(update::ThisVersion(), build::Version());
  EXPECT_EQ(update::ThisVersion(), build::Version());
  const std::string log = testing::internal::GetCapturedStderr();
  const char* value = std::getenv("DFMNW_TEST_VERSION");
  if (std::string_view(value) == "0.0") {
    EXPECT_EQ(UpdateLines(log),
              std::vector<std::string>{"[update] DFMNW_TEST_VERSION=0.0 isn't a version: ignored"});
  } else {
    EXPECT_TRUE(UpdateLines(log).empty()) << log;
  }
  // No test note: the compared version is the build's.
  const update_test::CheckRun run = RunOneCheck();
  const std::vector<std::string> lines = UpdateLines(run.log);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_EQ(lines[0].find("DFMNW_TEST_VERSION"), std::string::npos) << lines[0];
}

TEST(UpdateTransport, TestVersionInChildProcesses) {
  TempFolder folder;
  const std::string release = (folder / "release_v9.json").string();
  update_test::WriteFile(release, update_test::CannedFile("release_v9.json"));
  struct Child {
    const char* test;
    const char* version;
  };
  const std::string same = std::string("v") + build::Version() + "+local";
  for (const Child& c : {Child{"UpdateTransportChild.DISABLED_TestVersionMakesTheReleaseAnUpdate", "0.0.1"},
                         Child{"UpdateTransportChild.DISABLED_TestVersionMakesTheReleaseAnUpdate", "v0.0.1+b"},
                         Child{"UpdateTransportChild.DISABLED_TestVersionThatChangesNothing", "0.0"},
                         Child{"UpdateTransportChild.DISABLED_TestVersionThatChangesNothing", same.c_str()}}) {
    SCOPED_TRACE(c.version);
    const test_support::ChildOutput out = test_support::RunSelf(
        c.test, {{"DFMNW_TEST_VERSION", c.version}, {"DFMNW_UPDATE_URL", release.c_str()}});
    EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.text;
    EXPECT_NE(out.text.find("[  PASSED  ] 1 test"), std::string::npos) << out.text;
  }
}

}  // namespace
