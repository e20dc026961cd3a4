// Copying and verifying: the read order, the copy-and-verify of one file over a source that
// records its reads (block lengths, cancels, sources cut short, a full disk), the write-error
// table, verifying whole sources, and reading the install marker back.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/core/sha256.h"
#include "runtime/install/copy.h"
#include "runtime/install/copy_blocks.h"
#include "runtime/install/verify.h"
#include "runtime/paths.h"
#include "tests/runtime/install/install_test_util.h"
#include "tests/runtime/install/made_game.h"
#include "tests/support/program_child.h"
#include "tests/support/scoped_env.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using install_test::Open;
using install_test::SampleBuild;
using install_test::TempFolder;

// A source held in memory whose readers log every read and can stop delivering.
class MemorySource : public DiscSource {
 public:
  // Borrows both pointers, so a reader must not outlive its source. The string sits in a std::map
  // node, which later calls to Add don't move.
  struct Reader : FileReader {
    Reader(MemorySource* owner, const std::string* bytes) : owner(owner), bytes(bytes) {}
    bool Read(std::uint64_t offset, void* buffer, std::uint64_t length,
              std::string* error) override {
      // Logged before the range check, so a read that fails still counts. With deliver at kBlock +
      // 7, the first block passes, the second would end at 2 * kBlock and fails, and the log holds
      // two entries.
      owner->reads.push_back(length);
      // A read that crosses either limit is refused whole; nothing is copied, not even the bytes
      // before the limit.
      if (offset + length > owner->deliver || offset + length > bytes->size()) {
        *error = "the device went away";
        return false;
      }
      std::memcpy(buffer, bytes->data() + offset, length);
      return true;
    }
    MemorySource* owner;
    const std::string* bytes;
  };

  void Add(const std::string& name, std::string bytes, std::uint64_t offset) {
    // The size has to be taken before the next line moves the bytes out.
    files.push_back({name, bytes.size(), offset});
    data[name] = std::move(bytes);
  }
  std::unique_ptr<FileReader> OpenFile(const SourceFile& file, std::string* error) override {
    if (refuse_open) {
      *error = "No such device";
      return nullptr;
    }
    // at() throws for a name that was never added, so a test that asks for the wrong file fails
    // loudly rather than reading an empty one.
    return std::make_unique<Reader>(this, &data.at(file.name));
  }

  std::map<std::string, std::string> data;
  std::vector<std::uint64_t> reads;
  // A limit on offset plus length, not a count of bytes handed out. The default sets no limit
  // beyond the file's own size.
  std::uint64_t deliver = UINT64_MAX;
  bool refuse_open = false;
};

TEST(ReadOrder, ImageFrontToBackTiesByPathBytesFolderByPath) {
  MemorySource image;
  image.Add("b", "", 4096);
  image.Add("a/z", "", 8192);
  image.Add("A", "", 4096);
  image.Add("c", "", 0);
  // The rows stand in path order and the files were added in another, so the expected result can
  // come from neither. Offset 0 puts c first, A and b tie at 4096 and fall back to their paths,
  // and a/z at 8192 comes last.
  const ManifestFile rows[] = {{"A", 0, {}}, {"a/z", 0, {}}, {"b", 0, {}}, {"c", 0, {}}};
  std::vector<std::string> order;
  for (const ReadOrderEntry& pair : ReadOrder(image, rows)) order.emplace_back(pair.row->path);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "A", "b", "a/z"}));

  // The prefix first.
  MemorySource folder;
  // Every offset is 0 here, so the path alone decides, and the rows are given in the wrong order
  // on purpose.
  folder.Add("ab", "", 0);
  folder.Add("a", "", 0);
  const ManifestFile folder_rows[] = {{"ab", 0, {}}, {"a", 0, {}}};
  order.clear();
  for (const ReadOrderEntry& pair : ReadOrder(folder, folder_rows)) {
    order.emplace_back(pair.row->path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "ab"}));
}

// One run of CopyAndVerifyFile over a MemorySource: how the source and the cancel flag behave,
// then what must come back. The message may also use {2}, the digest the manifest row expects.
struct CopyCase {
  const char* name;
  std::uint64_t size;
  std::uint64_t deliver;       // bytes the source delivers before failing
  bool refuse_open;
  bool cancel_before;
  int cancel_after_reports;    // set the flag from the callback after this many (0: never)
  bool flip_expected;          // the manifest's digest is of other bytes
  ResultKind kind;
  // Lengths asked of the source, in order, including a read that then fails.
  std::vector<std::uint64_t> reads;
  const char* message;  // {0} the file's name, {1} the digest found; empty: not checked
};

TEST(CopyAndVerifyFile, BlocksCancelsAndFailures) {
  constexpr std::uint64_t kBlock = kCopyBufferSize;
  const CopyCase cases[] = {
      {"last block has exactly the remaining bytes", 2 * kBlock + 5, UINT64_MAX, false, false,
       0, false, ResultKind::none, {kBlock, kBlock, 5}, ""},
      {"empty file matches at once, even with the flag set", 0, UINT64_MAX, false, true, 0,
       false, ResultKind::none, {}, ""},
      {"flag set before: nothing is read", kBlock, UINT64_MAX, false, true, 0, false,
       ResultKind::cancelled, {}, "Installation cancelled."},
      {"flag set from the callback: at most one more block", 4 * kBlock, UINT64_MAX, false,
       false, 1, false, ResultKind::cancelled, {kBlock}, "Installation cancelled."},
      {"source cut short inside the file", 2 * kBlock, kBlock + 7, false, false, 0, false,
       ResultKind::read_error, {kBlock, kBlock},
       "Cannot read {0} from the source: the device went away. If the disc image is on a "
       "removable drive, check that it is still connected."},
      {"source can't open the file", 10, UINT64_MAX, true, false, 0, false,
       ResultKind::read_error, {}, "Cannot open {0} in the source: No such device."},
      {"digest differs", kBlock + 1, UINT64_MAX, false, false, 0, true, ResultKind::corrupt_file,
       {kBlock, 1},
       "{0} does not match the original disc: its SHA-256 is {1}, expected {2}. The dump is "
       "damaged; dump the disc again."},
  };
  // One buffer serves all the cases, so each also runs over whatever the case before left in it.
  CopyBuffer buffer = MakeCopyBuffer();
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % 32, 0u);
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    // i * 131 alone would repeat every 256 bytes. The shifted term moves the pattern on by one
    // every 8192 bytes, so neighbouring stretches of that length differ and a stretch read from
    // the wrong place changes the digest.
    for (std::uint64_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 13));
    MemorySource source;
    source.Add("DFM/DATA.BIN", bytes, 0);
    source.deliver = c.deliver;
    source.refuse_open = c.refuse_open;
    // The wrong digest is still a well-formed one, taken over one byte more, so the case fails on
    // the comparison and not on the digest's form.
    const std::string expected = c.flip_expected ? install_test::Sha256Of(bytes + "x") : install_test::Sha256Of(bytes);
    const ManifestFile row{"DFM/DATA.BIN", c.size, expected};
    std::atomic<bool> cancel{c.cancel_before};
    Progress progress;
    int reports = 0;
    std::vector<std::uint64_t> done_at_report;
    ProgressCallback callback = [&](const Progress& p) {
      done_at_report.push_back(p.bytes_done);
      // The count is raised before it is compared, so it starts at 1 and a setting of 0 never
      // matches. With 1, the flag goes up in the report of the first block, and three of the four
      // blocks are never asked for.
      if (++reports == c.cancel_after_reports) cancel = true;
    };
    // With -1 for the descriptor there is no target: the file is read and hashed but not written,
    // which is how this table tests the reading side alone.
    Result result = CopyAndVerifyFile(source, source.files[0], row, -1, {}, buffer.get(),
                                      progress, callback, &cancel);
    // Comparing the names instead of the enum values makes a mismatch readable in the test's
    // output.
    EXPECT_EQ(ResultKindName(result.kind), ResultKindName(c.kind)) << result.message;
    EXPECT_EQ(source.reads, c.reads);
    if (c.message[0] != '\0') {
      // The pattern comes from the table, so fmt can't check it at compile time and needs
      // fmt::runtime. Arguments a pattern doesn't use are ignored, which lets one call serve every
      // message.
      EXPECT_EQ(result.message, fmt::format(fmt::runtime(c.message), "DFM/DATA.BIN",
                                            install_test::Sha256Of(bytes), expected));
    }
    if (c.kind == ResultKind::corrupt_file) {
      // The digest that was found is also given on its own, so a caller needn't pick it out of the
      // message.
      EXPECT_EQ(result.detail, install_test::Sha256Of(bytes));
    }
    if (c.kind == ResultKind::none) {
      EXPECT_EQ(progress.bytes_done, c.size);
      // One report for each block read, hence none at all for the empty file.
      EXPECT_EQ(done_at_report.size(), c.reads.size());
    }
  }
}

TEST(CopyAndVerifyFile, WritesExactlyTheBytesAndFillsUpOnAFullDisk) {
  TempFolder temp;
  std::string bytes(kCopyBufferSize + 99, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i ^ (i >> 9));
  MemorySource source;
  source.Add("default.xex", bytes, 0);
  const std::string digest = install_test::Sha256Of(bytes);
  const ManifestFile row{"default.xex", bytes.size(), digest};
  CopyBuffer buffer = MakeCopyBuffer();

  const fs::path target = temp / "default.xex";
  // O_EXCL makes the open fail if the target already exists. The descriptor stays the test's own:
  // CopyAndVerifyFile writes through it, and the test closes it afterwards.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  Progress progress;
  // An empty callback and a null cancel flag are both accepted, meaning no reports and no way to
  // cancel.
  Result result = CopyAndVerifyFile(source, source.files[0], row, fd, target.string(),
                                    buffer.get(), progress, {}, nullptr);
  ::close(fd);
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_EQ(test_support::ReadWholeFile(target), bytes);

  // Linux lets this device be opened for writing but fails each write with ENOSPC, which gives a
  // full disk without filling one.
  fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Progress is passed by reference and still holds the first copy's counts.
  progress = {};
  result = CopyAndVerifyFile(source, source.files[0], row, fd, "/dev/full", buffer.get(),
                             progress, {}, nullptr);
  ::close(fd);
  EXPECT_EQ(result.kind, ResultKind::not_enough_space);
  EXPECT_EQ(result.message,
            "The disk filled up while installing (/dev/full). Free some space and try again.");
  EXPECT_EQ(result.subject, "/dev/full");
}

// Holds the ring's writer before each block until the test opens the gate, and counts the
// blocks it was let through to write.
struct WriterGate {
  // Guards open and written, which the ring's writer thread and the test's threads share.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::vector<std::uint64_t> written;  // offsets, in the order the writer reached them

  // The hook is a plain function that gets only an offset, so it finds its gate through this
  // static pointer. Returning a reference lets the test assign it. Hook doesn't check for null:
  // set the pointer before installing the hook, and remove the hook before clearing it.
  static WriterGate*& Current() {
    static WriterGate* gate = nullptr;
    return gate;
  }
  static void Hook(std::uint64_t offset) {
    WriterGate& gate = *Current();
    std::unique_lock lock(gate.mutex);
    // The predicate covers spurious wake-ups and a gate that is already open. Once opened the gate
    // stays open, so later blocks pass straight through and are only recorded.
    gate.opened.wait(lock, [&] { return gate.open; });
    gate.written.push_back(offset);
  }
  void Open() {
    {
      // Setting the flag under the mutex keeps the writer from missing the wake-up between testing
      // the flag and going to sleep.
      const std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

TEST(CopyAndVerifyFile, RingWritesBehindTheReadsAndStopsAtACancel) {
  constexpr std::uint64_t kBlock = kCopyBufferSize;
  TempFolder temp;
  // Ten blocks, the last of 77 bytes. The cancel part expects kCopyRingBlocks reads of full
  // length, so the file must keep at least that many full blocks if its size is changed.
  std::string bytes(9 * kBlock + 77, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
  MemorySource source;
  source.Add("DFM/DATA.BIN", bytes, 0);
  const std::string digest = install_test::Sha256Of(bytes);
  const ManifestFile row{"DFM/DATA.BIN", bytes.size(), digest};
  // All three parts share this ring, so each also checks that the one before left it fit for use.
  const std::unique_ptr<CopyBlocks> ring = StartCopyRing();
  // The parts below need writes to happen on a thread of their own; the gate holds that thread
  // while the reads go on.
  ASSERT_TRUE(ring->has_writer);
  const fs::path target = temp / "DATA.BIN";

  {
    SCOPED_TRACE("a whole file goes through the ring byte for byte");
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    Progress progress;
    Result result = CopyAndVerifyFile(source, source.files[0], row, fd, target.string(), *ring,
                                      progress, {}, nullptr);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(progress.bytes_done, bytes.size());
    // FlushAndClose takes the descriptor over, so there is no close here, unlike in the parts that
    // end in a cancel or a failure. The flush may still be waiting when it returns; FinishBlocks
    // sees it through and reports how it went.
    EXPECT_EQ(FlushAndClose(*ring, fd, target.string()).error, 0);
    EXPECT_EQ(FinishBlocks(*ring).error, 0);
    EXPECT_EQ(test_support::ReadWholeFile(target), bytes);
  }
  {
    SCOPED_TRACE("a cancel seen with the ring full: at most one more block is written");
    // The open below uses O_EXCL and would fail on the file left by the first part.
    fs::remove(target);
    WriterGate gate;
    WriterGate::Current() = &gate;
    SetBeforeBlockWriteForTesting(&WriterGate::Hook);
    // Drops the first part's reads, so that the log compared below holds only this copy's.
    source.reads.clear();
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    std::atomic<bool> cancel{false};
    int reports = 0;
    // The writer waits at the first block, so the reads fill every block of the ring and the
    // cancel comes with the last of them. The gate opens once the caller has seen the cancel
    // and dropped what was queued (nothing else empties the queue while the writer waits).
    ProgressCallback callback = [&](const Progress&) {
      if (++reports == static_cast<int>(kCopyRingBlocks)) cancel = true;
    };
    // The gate needs a thread of its own: the test's thread is inside CopyAndVerifyFile, which
    // can't settle the block in flight while the writer is held.
    std::thread opener([&] {
      for (;;) {
        {
          const std::lock_guard lock(ring->mutex);
          // Both conditions matter. The queue is also empty before the first block arrives, and
          // opening on the cancel alone could let the writer reach blocks that are about to be
          // dropped. The lock ends with this scope, so the copying thread can take the mutex and
          // empty the queue.
          if (cancel && ring->queued == 0) break;
        }
        std::this_thread::yield();
      }
      gate.Open();
    });
    Progress progress;
    Result result = CopyAndVerifyFile(source, source.files[0], row, fd, target.string(), *ring,
                                      progress, callback, &cancel);
    // The copy may return while the opener is still inside Open, so the gate must not go out of
    // scope before this join.
    opener.join();
    ::close(fd);
    // The hook goes before the pointer it reads, the reverse of the order in which they were set
    // up.
    SetBeforeBlockWriteForTesting(nullptr);
    WriterGate::Current() = nullptr;
    EXPECT_EQ(result.kind, ResultKind::cancelled);
    // As many reads as the ring has blocks and not one more: the cancel raised in the last report
    // is seen before another block is asked for.
    EXPECT_EQ(source.reads, std::vector<std::uint64_t>(kCopyRingBlocks, kBlock));
    // Only the block already being written when the cancel was seen reaches the file.
    EXPECT_EQ(gate.written, std::vector<std::uint64_t>{0});
    EXPECT_EQ(fs::file_size(target), kBlock);
  }
  {
    SCOPED_TRACE("the writer's failure is the file's result, and the ring serves on after it");
    // The first block fails, so the fifth can't be had before the failure shows.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Progress progress;
    Result result = CopyAndVerifyFile(source, source.files[0], row, fd, "/dev/full", *ring,
                                      progress, {}, nullptr);
    ::close(fd);
    // The write failed on the writer's thread, yet it comes back as the result of the copy that
    // queued it, with the same kind and subject as a copy without the ring.
    EXPECT_EQ(result.kind, ResultKind::not_enough_space);
    EXPECT_EQ(result.subject, "/dev/full");
    // Clears away the single block the cancelled copy left, again for the sake of O_EXCL.
    fs::remove(target);
    const int again = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(again, 0);
    progress = {};
    // Same ring, same source, a good target: an error that stuck to the ring would show up here as
    // this file's failure.
    result = CopyAndVerifyFile(source, source.files[0], row, again, target.string(), *ring,
                               progress, {}, nullptr);
    EXPECT_TRUE(result.ok()) << result.message;
    FlushAndClose(*ring, again, target.string());
    EXPECT_EQ(FinishBlocks(*ring).error, 0);
    EXPECT_EQ(test_support::ReadWholeFile(target), bytes);
  }
}

// Flushes wait behind newer files; a flush that fails still names its own file, and every
// file handed over is closed whether it was finished or dropped. A pipe's write end stands in
// for a file whose flush fails (fsync refuses pipes), and its read end shows when it closes.
TEST(CopyBlocksFlushes, LaterFlushesNameTheirFileAndEveryFileIsClosed) {
  // The read ends are non-blocking, so a pipe whose write end is still open gives -1 at once
  // instead of hanging the test.
  const auto closed = [](int read_end) {
    char byte;
    return ::read(read_end, &byte, 1) == 0;  // end of file, not EAGAIN: the write end is closed
  };
  const std::unique_ptr<CopyBlocks> ring = StartCopyRing();
  ASSERT_TRUE(ring->has_writer);
  {
    SCOPED_TRACE("finished: the first failure, with its file, once every flush is done");
    std::vector<int> reads;
    // Two files more than the lag, so the run goes past the number of flushes that may wait.
    for (std::size_t i = 0; i < kFlushLag + 2; ++i) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
      reads.push_back(ends[0]);
      // The write end now belongs to the ring, and closing it here as well could hit a descriptor
      // number already reused. Only the read end stays with the test.
      EXPECT_EQ(FlushAndClose(*ring, ends[1], "pipe " + std::to_string(i)).error, 0) << "nothing failed yet";
    }
    const BlockFailure failed = FinishBlocks(*ring);
    // fsync on a pipe gives EINVAL. Every flush here fails the same way, so the name pipe 0 shows
    // that the first failure is kept and later ones don't replace it.
    EXPECT_EQ(failed.error, EINVAL);
    EXPECT_EQ(failed.path, "pipe 0");
    for (int read_end : reads) {
      // Covers the files that came after the first failure too; an early return on an error would
      // leave their descriptors open.
      EXPECT_TRUE(closed(read_end));
      ::close(read_end);
    }
  }
  {
    SCOPED_TRACE("dropped: what waits for its flush is closed, and no failure is left over");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    FlushAndClose(*ring, ends[1], "pipe");
    DropBlocks(*ring);
    // Checked straight after DropBlocks with no waiting, so the close must be done by the time it
    // returns.
    EXPECT_TRUE(closed(ends[0]));
    ::close(ends[0]);
    // Neither the dropped pipe's flush nor the EINVAL reported by the part above may turn up in a
    // later finish.
    EXPECT_EQ(FinishBlocks(*ring).error, 0);
  }
}

TEST(ResultForWriteError, EachErrorItsKindAndText) {
  struct Case {
    int error;
    ResultKind kind;
    std::string message;
  };
  // Every message must carry this path, and so must the subject, which callers can use without
  // parsing the text.
  const std::string p = "/games/x/DFM/A.BIN";
  // Three kinds of outcome: errors that another folder may cure, a full disk or quota, which share
  // one text, and EIO, which gets the general write error with the system's wording.
  const Case cases[] = {
      {EPERM, ResultKind::destination_not_writable,
       "Cannot write " + p + ": Operation not permitted. Choose another folder."},
      {EACCES, ResultKind::destination_not_writable,
       "Cannot write " + p + ": Permission denied. Choose another folder."},
      {EROFS, ResultKind::destination_not_writable,
       "Cannot write " + p + ": Read-only file system. Choose another folder."},
      {ENOSPC, ResultKind::not_enough_space,
       "The disk filled up while installing (" + p + "). Free some space and try again."},
      {EDQUOT, ResultKind::not_enough_space,
       "The disk filled up while installing (" + p + "). Free some space and try again."},
      {EIO, ResultKind::write_error, "Cannot write " + p + ": Input/output error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Result result = ResultForWriteError(c.error, p);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.subject, p);
  }
}

class SampleVerification : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = SampleBuild() / "folder";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing sample gives this
    // one message instead of a string of unrelated ones.
    ASSERT_TRUE(fs::exists(folder_ / "default.xex")) << "the sample game isn't built";
  }
  fs::path folder_;
};

TEST_F(SampleVerification, FolderAndImageMatchWithProgressFromCheckingToDone) {
  // The same game as a folder and as a disc image, both held to the same manifest.
  for (const fs::path& path : {folder_, SampleBuild() / "sample.iso"}) {
    SCOPED_TRACE(path.string());
    std::unique_ptr<DiscSource> source;
    ASSERT_TRUE(Open(path, &source).ok());
    std::vector<Progress> reports;
    // Keeps a copy of every report, so the whole sequence can be checked once the verification is
    // over.
    Result result = VerifyAgainstManifest(
        *source, [&](const Progress& p) { reports.push_back(p); }, nullptr, &SupportedManifest());
    ASSERT_TRUE(result.ok()) << result.message;
    const Manifest& manifest = SupportedManifest();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().phase, kPhaseChecking);
    EXPECT_EQ(reports.front().bytes_total, manifest.total_bytes);
    EXPECT_EQ(reports.front().files_total, manifest.files.size());
    EXPECT_TRUE(reports.front().current_file.empty());
    EXPECT_EQ(reports.back().phase, kPhaseDone);
    EXPECT_EQ(reports.back().bytes_done, manifest.total_bytes);
    EXPECT_EQ(reports.back().files_done, manifest.files.size());
    EXPECT_TRUE(reports.back().current_file.empty());
    std::vector<std::string> files;
    // Leaves out the first and last reports, checked above. The byte count may stand still between
    // two reports but never fall, and the first step compares against the opening report.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
      EXPECT_EQ(reports[i].phase, kPhaseVerifying);
      EXPECT_GE(reports[i].bytes_done, reports[i - 1].bytes_done);
      // Folds a run of reports on one file into a single entry. A file returned to later would be
      // listed twice and break the comparison with the read order.
      if (files.empty() || files.back() != reports[i].current_file) {
        files.emplace_back(reports[i].current_file);
      }
    }
    std::vector<std::string> order;
    // Asking ReadOrder for the expected list lets one check serve both sources, although a folder
    // and an image may be read in different orders.
    for (const ReadOrderEntry& pair : ReadOrder(*source, manifest.files)) {
      order.emplace_back(pair.row->path);
    }
    EXPECT_EQ(files, order);
  }
}

TEST_F(SampleVerification, DamagedFileIsNamedAndCancelStops) {
  TempFolder temp;
  const fs::path copy = temp / "disc";
  // The damage is done to a copy, because the sample build is shared with other tests.
  fs::copy(folder_, copy, fs::copy_options::recursive);
  const ManifestFile& victim = SupportedManifest().files[1];
  ASSERT_GT(victim.size, 0u);
  const fs::path victim_path = copy / std::string(victim.path);
  std::string bytes = test_support::ReadWholeFile(victim_path);
  // Flips one bit in the middle and leaves the size alone, so only the digest can give the damage
  // away. The size check above keeps the index valid.
  bytes[bytes.size() / 2] ^= 0x40;
  install_test::WriteText(victim_path, bytes);
  // Taken after the damage is written and before the verification, so a changed time could only
  // mean that verifying wrote to the file.
  const auto before = fs::last_write_time(victim_path);

  std::unique_ptr<DiscSource> source;
  ASSERT_TRUE(Open(copy, &source).ok());
  Result result = VerifyAgainstManifest(*source, {}, nullptr, &SupportedManifest());
  EXPECT_EQ(result.kind, ResultKind::corrupt_file);
  EXPECT_EQ(result.subject, victim.path);
  EXPECT_NE(result.message.find(std::string(victim.path) + " does not match the original disc"),
            std::string::npos)
      << result.message;
  EXPECT_EQ(result.detail, install_test::Sha256Of(bytes));
  EXPECT_EQ(fs::last_write_time(victim_path), before);
  // Counts everything in both trees: verifying must leave no extra file behind and remove none,
  // even when it finds damage.
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(copy); it != fs::end(it); ++it) ++entries;
  std::size_t original = 0;
  for (auto it = fs::recursive_directory_iterator(folder_); it != fs::end(it); ++it) ++original;
  EXPECT_EQ(entries, original);

  // The flag is up from the start and the source is undamaged, so cancelling is the only outcome
  // that can stop this run.
  std::atomic<bool> cancel{true};
  std::unique_ptr<DiscSource> intact;
  ASSERT_TRUE(Open(folder_, &intact).ok());
  EXPECT_EQ(VerifyAgainstManifest(*intact, {}, &cancel, &SupportedManifest()).kind,
            ResultKind::cancelled);
}

TEST(InstallMarker, ReadsTheFirstVersionLineWithinItsHead) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> version;
  };
  // The value runs from the line's first quote to its last, so "a"b" gives a"b, and a lone quote
  // gives nothing. The first line with the key decides: a good second line isn't tried. In the
  // last case the key starts at offset 4091, after 4090 characters and a line feed, so only five
  // of its bytes lie within the first 4096.
  const Case cases[] = {
      {"as the installer writes it",
       "# comment\nmanifest_version = \"5a3e1c0d9b7f2468\"\nfiles = 8\n", "5a3e1c0d9b7f2468"},
      {"CR LF line ends", "# c\r\nmanifest_version = \"abc\"\r\n", "abc"},
      {"last line without LF", "manifest_version=\"v\"", "v"},
      {"three quotes keep the middle one", "manifest_version = \"a\"b\"\n", "a\"b"},
      {"a single quote gives nothing", "manifest_version = \"abc\nmanifest_version = \"x\"\n",
       std::nullopt},
      {"no such line", "files = 8\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"too short a key", "manifest_versio\"x\"\n", std::nullopt},
      {"what follows the key isn't checked", "manifest_versionXYZ \"q\"\n", "q"},
      {"the line lies beyond 4096 bytes",
       std::string(4090, '#') + "\nmanifest_version = \"late\"\n", std::nullopt},
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_test::WriteText(temp / kInstallMarkerName, c.text);
    EXPECT_EQ(ReadInstallMarker(temp.path()), c.version);
  }
  fs::remove(temp / kInstallMarkerName);
  // No marker, or something other than a regular file under its name, reads as no version rather
  // than as an error.
  EXPECT_EQ(ReadInstallMarker(temp.path()), std::nullopt);
  fs::create_directory(temp / kInstallMarkerName);
  EXPECT_EQ(ReadInstallMarker(temp.path()), std::nullopt);
  // The directory has to go first, since mkfifo fails when the name is taken.
  fs::remove(temp / kInstallMarkerName);
  // A named pipe in its place must not block the reader.
  ASSERT_EQ(::mkfifo((temp / kInstallMarkerName).c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that blocks would hang the test instead of failing it.
  EXPECT_EQ(ReadInstallMarker(temp.path()), std::nullopt);
}

TEST(DefaultGameFolder, FollowsTheDataFolderInForce) {
  TempFolder temp;
  test_support::ScopedEnv data("XDG_DATA_HOME", (temp / "data").c_str());
  // Clears any portable folder set earlier in this process, so that XDG_DATA_HOME decides.
  paths::Portable({});
  EXPECT_EQ(DefaultGameFolder(), temp / "data" / "Vantrel Kelvane" / "game");
  // Asking for the default folder must not create anything on disk.
  EXPECT_FALSE(fs::exists(temp / "data"));
  install_test::WriteText(temp / "app" / "portable.txt", "");
  paths::Portable(temp / "app");
  // XDG_DATA_HOME is still set, so this also shows that the portable folder takes precedence.
  EXPECT_EQ(DefaultGameFolder(), temp / "app" / "data" / "game");
  // The portable setting belongs to the process, not to this test, and would carry over into later
  // ones. The checks above are EXPECTs, so a failed one still reaches this line.
  paths::Portable({});
}

}  // namespace
}  // namespace install
