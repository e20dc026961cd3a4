/*
 * Runs the platform file calls on real files in temporary folders and checks both the result and
 * the reported error. Two error styles meet here: Open, Read, StatPath and Remove give -1 with the
 * reason in errno, while Rename and WriteFileWhole return the errno value itself, with 0 for
 * success. WriteText and ReadText go through standard streams, so contents are prepared and
 * checked independently of the calls under test. The full-disk case runs in a forked child, which
 * keeps its file size limit away from the test process.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "tests/platform/temp_folder.h"

namespace {

// Replaces earlier contents. The temporary stream closes at the end of the statement, so the bytes
// are in the file when this returns.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened also reads as an empty string, so an empty result alone doesn't
// prove that the file exists.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A folder gives EISDIR even for O_RDONLY, which a plain POSIX open would accept. With O_CREAT and
// O_EXCL the existing name decides first, so the same folder gives EEXIST.
TEST(File, OpenFollowsTheTableOfFlags) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "folder");
  WriteText(temp / "file", "0123456789");
  struct Case {
    const char* name;
    int flags;
    int expected_errno;  // 0: the open succeeds
  } cases[] = {
      {"folder", O_RDONLY, EISDIR},
      {"folder", O_WRONLY, EISDIR},
      {"folder", O_RDWR | O_CREAT, EISDIR},
      {"folder", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"file", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"file", O_RDONLY, 0},
      {"file", O_RDONLY | platform::kOpenSequential | O_CLOEXEC, 0},
      {"missing", O_RDONLY, ENOENT},
      {"file/under-a-file", O_RDONLY, ENOTDIR},
      {"new", O_WRONLY | O_CREAT | O_EXCL, 0},
  };
  for (const Case& c : cases) {
    errno = 0;
    // The mode matters only to a row that creates its file, here "new".
    const int fd = platform::Open(temp / c.name, c.flags, 0644);
    if (c.expected_errno == 0) {
      EXPECT_GE(fd, 0) << c.name << " " << c.flags << " errno " << errno;
      if (fd >= 0) close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.name << " " << c.flags;
      EXPECT_EQ(errno, c.expected_errno) << c.name << " " << c.flags;
    }
  }

  // O_CLOEXEC keeps the descriptor from programs started later.
  const int fd = platform::Open(temp / "file", O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
}

TEST(File, CreatedFileTakesTheModeAndTruncateEmpties) {
  TempFolder temp;
  // The mode governs later opens, so a file created as 0444 can still be opened for writing by the
  // call that creates it.
  int fd = platform::Open(temp / "read-only", O_WRONLY | O_CREAT | O_EXCL, 0444);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat info {};
  ASSERT_EQ(stat((temp / "read-only").c_str(), &info), 0);
  // Only the write bits are compared, because the process's umask may take away read bits.
  EXPECT_EQ(info.st_mode & 0222, 0u);

  WriteText(temp / "full", "contents");
  fd = platform::Open(temp / "full", O_WRONLY | O_TRUNC, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ReadText(temp / "full"), "");
}

TEST(File, PositionedReadsAndWritesLeaveTheFilePosition) {
  TempFolder temp;
  const int fd = platform::Open(temp / "data", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::Write(fd, "abcdef", 6, 0), 6);
  // The file ends at 6, so bytes 6 to 9 become zeros and the size becomes 10 + 2 = 12.
  EXPECT_EQ(platform::Write(fd, "XY", 2, 10), 2);  // leaves a hole of zeros
  // Still 0 after two writes: each call carries its own offset and must not move the descriptor's
  // shared position.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);

  char buffer[16] = {};
  EXPECT_EQ(platform::Read(fd, buffer, 3, 2), 3);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  // Sixteen bytes are asked for, but only 12 - 8 = 4 remain, and a short read is a success.
  EXPECT_EQ(platform::Read(fd, buffer, sizeof buffer, 8), 4);
  // The length is given because the text starts with zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(std::string(buffer, 4), std::string("\0\0XY", 4));
  EXPECT_EQ(platform::Read(fd, buffer, sizeof buffer, 12), 0);   // at the end
  EXPECT_EQ(platform::Read(fd, buffer, sizeof buffer, 1000), 0);  // past it
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);

  // The second argument is the new size: 4 cuts the file to "abcd", and 100 below extends it.
  EXPECT_EQ(platform::SetFileInformation(fd, 4), 0);
  EXPECT_EQ(ReadText(temp / "data"), "abcd");
  EXPECT_EQ(platform::SetFileInformation(fd, 100), 0);
  platform::FileStat status;
  ASSERT_EQ(platform::StatDescriptor(fd, &status), 0);
  EXPECT_EQ(status.size, 100u);
  EXPECT_TRUE(status.is_regular);
  close(fd);

  // Nothing has been opened since the close, so the old number is still an invalid descriptor.
  errno = 0;
  EXPECT_EQ(platform::Read(fd, buffer, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(platform::StatDescriptor(fd, &status), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(File, StatPathDescribesFilesAndFolders) {
  TempFolder temp;
  std::filesystem::create_directory(temp / "folder");
  WriteText(temp / "folder" / "file", "12345");
  std::filesystem::create_directory_symlink(temp / "folder", temp / "link");

  platform::FileStat folder, linked, file;
  ASSERT_EQ(platform::StatPath(temp / "folder", &folder), 0);
  // A folder's size is given as 0, whatever st_size the file system keeps for it.
  EXPECT_EQ(folder.size, 0u);
  EXPECT_TRUE(folder.is_folder);
  EXPECT_FALSE(folder.is_regular);
  // Two paths to one folder give one identity.
  ASSERT_EQ(platform::StatPath(temp / "link", &linked), 0);
  EXPECT_EQ(linked.volume_serial, folder.volume_serial);
  EXPECT_EQ(linked.file_index, folder.file_index);

  ASSERT_EQ(platform::StatPath(temp / "folder" / "file", &file), 0);
  EXPECT_EQ(file.size, 5u);
  EXPECT_FALSE(file.is_folder);
  EXPECT_TRUE(file.is_regular);
  // The index has to tell entries apart as well as match for the same one, or comparing identities
  // would mean nothing.
  EXPECT_NE(file.file_index, folder.file_index);
  struct stat info {};
  ASSERT_EQ(stat((temp / "folder" / "file").c_str(), &info), 0);
  EXPECT_EQ(file.write_time_seconds, info.st_mtim.tv_sec);
  EXPECT_EQ(file.write_time_nanoseconds, info.st_mtim.tv_nsec);

  // A device is neither kind, so callers can't take "not a folder" to mean a regular file.
  platform::FileStat device;
  ASSERT_EQ(platform::StatPath("/dev/null", &device), 0);
  EXPECT_FALSE(device.is_regular);
  EXPECT_FALSE(device.is_folder);

  errno = 0;
  EXPECT_EQ(platform::StatPath(temp / "missing", &file), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(File, RenameReplacesAndReportsTheErrnoValue) {
  TempFolder temp;
  WriteText(temp / "new", "new contents");
  WriteText(temp / "target", "old");
  EXPECT_EQ(platform::Rename(temp / "new", temp / "target"), 0);
  EXPECT_EQ(ReadText(temp / "target"), "new contents");
  EXPECT_FALSE(std::filesystem::exists(temp / "new"));

  EXPECT_EQ(platform::Rename(temp / "missing", temp / "target"), ENOENT);
  // The target is a regular file, so no path can lead below it. The read that follows shows that
  // both failed renames left it untouched.
  EXPECT_EQ(platform::Rename(temp / "target", temp / "target" / "under"), ENOTDIR);
  EXPECT_EQ(ReadText(temp / "target"), "new contents");
}

// WriteFileWhole in a child whose files may grow to `limit` bytes at most (a full disk without
// privileges); gives the call's result, or -1 when the child didn't end normally.
int WriteWholeUnderLimit(const std::filesystem::path& path, const std::string& bytes, rlim_t limit) {
  // Lowering the hard limit can't be undone without privileges and would affect later tests, so
  // only the child does it.
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // The errno value travels as the exit status, which keeps 8 bits. _exit also skips the exit
    // handlers and stream buffers copied from the parent.
    _exit(platform::WriteFileWhole(path, bytes));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(File, WriteFileWholeReplacesTheFileOrLeavesTheEarlierOne) {
  struct Case {
    const char* name;
    // A function instead of a path, because each case gets its own TempFolder after the table is
    // built.
    std::filesystem::path (*where)(const TempFolder&);
    size_t size;
    rlim_t limit;
    int result;
    bool replaced;
  } cases[] = {
      {"written and moved over the earlier file", [](const TempFolder& t) { return t / "picture"; }, 100'000,
       RLIM_INFINITY, 0, true},
      {"cut by a full disk: the earlier file stays", [](const TempFolder& t) { return t / "picture"; }, 100'000,
       2048, EFBIG, false},
      {"a folder that can't be opened", [](const TempFolder& t) { return t / "plain" / "picture"; }, 10,
       RLIM_INFINITY, ENOTDIR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    WriteText(temp / "plain", "a file");
    const std::filesystem::path path = c.where(temp);
    // In the last case the parent is the file "plain", so no earlier file can exist there and the
    // contents check is skipped too.
    if (path.parent_path() == temp.path()) WriteText(path, "earlier");
    const std::string bytes(c.size, 'x');
    EXPECT_EQ(WriteWholeUnderLimit(path, bytes, c.limit), c.result);
    if (path.parent_path() == temp.path()) EXPECT_EQ(ReadText(path), c.replaced ? bytes : "earlier");
    // += extends the file name itself, giving "picture.tmp" beside "picture"; /= would have made a
    // path below it.
    std::filesystem::path partial = path;
    partial += ".tmp";
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(partial, error)) << "no partial file left";
  }
}

TEST(File, RemoveFlushAndFreeSpace) {
  TempFolder temp;
  WriteText(temp / "file", "x");
  // A folder is accepted as well as a file; on POSIX systems syncing the folder is what makes a
  // new or renamed entry durable.
  EXPECT_EQ(platform::FlushFile(temp.path()), 0);
  EXPECT_EQ(platform::FlushFile(temp / "file"), 0);
  EXPECT_EQ(platform::Remove(temp / "file"), 0);
  EXPECT_FALSE(std::filesystem::exists(temp / "file"));
  errno = 0;
  EXPECT_EQ(platform::Remove(temp / "file"), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(platform::FlushFile(temp / "file"), -1);
  EXPECT_EQ(errno, ENOENT);

  const auto free_bytes = platform::FreeSpace(temp.path());
  // Has to stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(free_bytes.has_value());
  EXPECT_GT(*free_bytes, 0u);
  EXPECT_FALSE(platform::FreeSpace(temp / "missing").has_value());
}

TEST(File, OpenStreamTakesShortModesOnly) {
  TempFolder temp;
  std::FILE* stream = platform::OpenStream(temp / "stream", "wb");
  ASSERT_NE(stream, nullptr);
  std::fputs("line", stream);
  std::fclose(stream);
  EXPECT_EQ(ReadText(temp / "stream"), "line");
  EXPECT_EQ(platform::OpenStream(temp / "missing", "rb"), nullptr);
  errno = 0;
  // The file exists and can be read, so the refusal can only come from the mode string.
  EXPECT_EQ(platform::OpenStream(temp / "stream", "rbbbbbbbbbbbbbbb"), nullptr);  // 16
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
