// The crash report's preparation, its writer inside the dying thread, and the crash test.

#include "diagnostics/crash_report.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "diagnostics/crash_text.h"
#include "diagnostics/frame_names.h"
#include "diagnostics/session_log.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/symbols.h"
#include "diagnostics/system_summary.h"
#include "diagnostics/thread_registry.h"
#include "runtime/build_info.h"
#include "runtime/cpu/guest_thread.h"
#include "runtime/kernel/guest_memory.h"

// The frame count lives in the GPU component, which builds on this one; programs without it
// report 0 frames.
namespace gpu {
// A weak declaration, so a program linked without a definition gets a null address instead of a
// link error. FillRecord must therefore test the pointer before it calls.
[[gnu::weak]] uint64_t GetFrameCount();
}

namespace diag {
namespace {

constexpr std::size_t kPathCapacity = 1024;  // 1,023 characters and the terminator
constexpr std::size_t kHeaderCapacity = 2048;
constexpr std::size_t kTextCapacity = 24576;

// Both paths sit in plain arrays because the dying thread hands them to rename, where building a
// std::string could allocate inside a signal handler.
char g_pending_path[kPathCapacity];
char g_report_path[kPathCapacity];
// -1 means that no file is prepared. The crash writer then still fills the log and skips the file.
std::atomic<int> g_pending_fd{-1};
char g_header[kHeaderCapacity];
std::size_t g_header_length = 0;
timespec g_time_base{};
// Set by the first thread to enter WriteCrashReport and never cleared. It picks the one writer and
// stops DiscardPendingReport from deleting the file.
std::atomic<bool> g_crash_flag{false};
std::atomic<bool> g_uncaught_exception{false};
char g_text[kTextCapacity];
// Tells a fault inside the writer from a crash in a second thread. The initial-exec model reads
// the variable at a fixed offset from the thread pointer, with no helper call that might allocate
// in the handler.
[[gnu::tls_model("initial-exec")]] thread_local bool t_writing = false;

// The kernel's stack guard gap below the main thread's stack.
constexpr uint64_t kMainStackGuard = 1ull << 20;
// How far below the stack pointer an unregistered thread's overflow is recognised.
constexpr uint64_t kUnregisteredGuard = 64 * 1024;

// Stores the whole path or nothing: 1,023 characters fit, 1,024 are refused and leave the array as
// it was. A shortened path could name a different file.
bool StorePath(char (&to)[kPathCapacity], const std::string& from) {
  if (from.size() > kPathCapacity - 1) return false;
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
  return true;
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Runs before the abort, whose SIGABRT leads FillRecord to read the flag. A terminate with no
// current exception leaves it clear and is reported as a plain abort.
void TerminateHook() {
  // Marks the abort that follows as an uncaught exception's.
  if (std::current_exception()) g_uncaught_exception.store(true);
  std::abort();
}

// Returns null for a thread that isn't registered. Callers must then work from the stack pointer
// alone.
const ThreadSlot* CallingThreadSlot() {
  const pid_t self = gettid();
  ThreadSlot* slots = ThreadSlots();
  for (int i = 0; i < kThreadSlotCount; ++i)
    if (slots[i].used && slots[i].tid == self) return &slots[i];
  return nullptr;
}

// For a thread with known bounds, the address must lie below the stack's lowest byte by at most 1
// MiB: 4,096 bytes below counts, the lowest byte itself doesn't.
bool InStackGuard(uint64_t address, uint64_t sp, const ThreadSlot* slot) {
  if (slot != nullptr && slot->stack_bottom != 0) {
    return address < slot->stack_bottom && slot->stack_bottom - address <= kMainStackGuard;
  }
  // Without known bounds, an overflow is considered only if the thread has an alternate signal
  // stack, since a handler can't run on a stack that is used up. The address must then be within
  // 64 KiB below the stack pointer.
  stack_t own{};
  if (sigaltstack(nullptr, &own) != 0 || (own.ss_flags & SS_DISABLE)) return false;
  return address < sp && sp - address <= kUnregisteredGuard;
}

// The nanosecond difference may be negative and still add up: from 10.9 s to 12.1 s gives 2 s
// minus 0.8 s, so 1,200 ms. A clock that hasn't passed the base gives 0.
uint64_t MillisecondsSinceBase() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t ns = (now.tv_sec - g_time_base.tv_sec) * 1000000000ll +
                     (now.tv_nsec - g_time_base.tv_nsec);
  return ns > 0 ? static_cast<uint64_t>(ns / 1000000) : 0;
}

void FillRecord(int signal, const siginfo_t* info, const ucontext_t* uc, CrashRecord& r) {
  const greg_t* g = uc != nullptr ? uc->uc_mcontext.gregs : nullptr;
  // A missing context reads as zero for every register, so the rest of the function needs no null
  // checks of its own.
  auto reg = [g](int i) { return g != nullptr ? static_cast<uint64_t>(g[i]) : 0; };
  const ThreadSlot* slot = CallingThreadSlot();
  SignalFacts facts{signal, info != nullptr ? info->si_code : 0,
                    info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0,
                    reg(REG_ERR), false, g_uncaught_exception.load()};
  facts.in_stack_guard = signal == SIGSEGV && info != nullptr &&
                         InStackGuard(facts.fault_address, reg(REG_RSP), slot);
  r.cause = CauseOfSignal(facts);
  r.guest_base = reinterpret_cast<uint64_t>(kernel::g_guest_memory.base);
  r.thread_name = CurrentThreadName();
  r.milliseconds = MillisecondsSinceBase();
  r.game_frames = gpu::GetFrameCount != nullptr ? gpu::GetFrameCount() : 0;
  // A thread without a guest context leaves has_guest false, and the text then omits the guest
  // registers.
  if (const PPCContext* ctx = GetPPCContext()) {
    r.has_guest = true;
    r.lr = static_cast<uint32_t>(ctx->lr);
    r.r1 = ctx->r1.u32;
    r.r3 = ctx->r3.u32;
    r.r4 = ctx->r4.u32;
    r.r5 = ctx->r5.u32;
    r.r31 = ctx->r31.u32;
  }
  r.rip = reg(REG_RIP);
  r.rsp = reg(REG_RSP);
  r.rbp = reg(REG_RBP);
  const int general[14] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R8,
                           REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int i = 0; i < 14; ++i) r.general[i] = reg(general[i]);
  r.eflags = reg(REG_EFL);
}

// The unwinder needs no names, so it runs whether or not they could be claimed.
std::size_t WalkCrashedStack(const ucontext_t* uc, uint64_t* frames) {
  std::size_t count = WalkStack(uc, frames, kMaxCrashFrames);
  // The frame-pointer walk is only a fallback for an unwinder that found nothing. It needs the
  // saved registers, so without a context the empty result stands.
  if (count != 0 || uc == nullptr) return count;
  const greg_t* g = uc->uc_mcontext.gregs;
  const uint64_t rsp = static_cast<uint64_t>(g[REG_RSP]);
  const ThreadSlot* slot = CallingThreadSlot();
  // The registered stack limits bound the walk. Where a limit is unknown, it starts from the
  // crashed stack pointer or has no upper end.
  const uint64_t low = slot != nullptr && slot->stack_bottom != 0 ? slot->stack_bottom : rsp;
  const uint64_t high = slot != nullptr && slot->stack_top != 0 ? slot->stack_top : UINT64_MAX;
  return WalkFramePointers(static_cast<uint64_t>(g[REG_RIP]), rsp,
                           static_cast<uint64_t>(g[REG_RBP]), low, high, frames,
                           kMaxCrashFrames);
}

}  // namespace

int OpenPendingReport(const char* path) {
  return ::open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);
}

// Does the work that allocates, locks or formats strings ahead of time, so that WriteCrashReport
// finds an open descriptor, fixed paths and a finished header.
void PrepareCrashReport() {
  BuildFunctionTable();
  clock_gettime(CLOCK_MONOTONIC, &g_time_base);
  // The unwinder's first call sets itself up under a lock: not inside a handler.
  uint64_t warm[4];
  WalkStack(nullptr, warm, 4);
  InstallCaptureSignal();
  std::set_terminate(TerminateHook);

  const int folder_error = MakeLogsFolder();
  const std::string folder = LogsFolder().string();
  // Stands if either path is too long, because the block that replaces it with the result of the
  // open is then skipped.
  int error = ENAMETOOLONG;
  if (StorePath(g_pending_path, folder + "/.crash-pending-" + SessionName()) &&
      StorePath(g_report_path, folder + "/crash-" + SessionName() + ".txt")) {
    const int fd = OpenPendingReport(g_pending_path);
    error = fd < 0 ? errno : 0;
    // A folder that couldn't be made says why (no access, say), not that it's missing.
    if (error == ENOENT && folder_error != 0) error = folder_error;
    // A repeated call swaps in the new descriptor and closes the old one, so none leaks.
    const int earlier = g_pending_fd.exchange(fd);
    if (earlier >= 0) close(earlier);
  }
  if (error != 0) {
    std::fprintf(stderr, "[crash] can't prepare a crash report file in %s: %s\n", folder.c_str(),
                 std::strerror(error));
  }
  const std::string header = std::string("Vantrel (DFM: Kelvane, Xbox 360): crash report\nBuild: Vantrel ") +
                             build::BuildLine() + "\nSession: " + SessionName() + " (log: " +
                             SessionName() + ".log), started " + FormatSessionStamp() + "\n";
  // The header is cut at 2,048 bytes and has no terminator. Its stored length is what the writer
  // relies on.
  g_header_length = std::min(header.size(), kHeaderCapacity);
  std::memcpy(g_header, header.data(), g_header_length);
}

void WriteAll(int descriptor, const void* bytes, std::size_t length) {
  if (descriptor < 0) return;
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const std::size_t chunk = std::min<std::size_t>(length, 1ull << 30);
    const ssize_t n = ::write(descriptor, p, chunk);
    // A write that takes nothing also ends the loop, which would otherwise spin forever.
    if (n <= 0) return;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
}

void RemovePendingReport(int descriptor, const char* path) {
  if (descriptor >= 0) close(descriptor);
  unlink(path);
}

void DiscardPendingReport() {
  // Once a crash has begun, the file belongs to the writer and must stay.
  if (g_crash_flag.load()) return;
  // Taking the descriptor out makes a second call do nothing.
  const int fd = g_pending_fd.exchange(-1);
  if (fd >= 0) RemovePendingReport(fd, g_pending_path);
}

void WriteCrashReport(int signal, const siginfo_t* info, const void* context) {
  // The exchange lets exactly one thread through, even when several crash together.
  if (g_crash_flag.exchange(true)) {
    if (t_writing) return;
    timespec ten_seconds{10, 0};
    // nanosleep puts the remaining time back into the same variable, so a signal doesn't restart
    // the ten seconds. The wait matters because the handler ends the process after this returns,
    // which would cut off the thread still writing.
    while (nanosleep(&ten_seconds, &ten_seconds) != 0 && errno == EINTR) {
    }
    return;
  }
  t_writing = true;
  DrainLog();
  // Whether frames get symbol names; without them the table still names guest functions.
  ClaimSymbolsForCrash(2000);
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);

  // Static storage keeps the record off the handler's stack and starts it zeroed, so fields that
  // aren't filled read as 0, false or null.
  static CrashRecord record;
  FillRecord(signal, info, uc, record);
  record.names_status = SymbolStatus();
  FixedWriter out{g_text, kTextCapacity - 1, 0};
  FormatCrashHead(record, out);

  // In stages, so a fault in the walk still leaves the head in the log and the file.
  const int fd = g_pending_fd.load();
  WriteLogDirect(g_text, out.length);
  WriteAll(fd, g_header, g_header_length);
  // Skips the line end that opens the head. It separates the crash from earlier output in the log,
  // but the file's header already ends its own line.
  WriteAll(fd, g_text + 1, out.length - 1);

  static uint64_t frames[kMaxCrashFrames];
  record.frames = frames;
  record.frame_count = WalkCrashedStack(uc, frames);
  // The frames are appended to the same buffer, so only the text from this offset on is still to
  // be written.
  const uint64_t head_length = out.length;
  FormatCrashFrames(record, out);
  WriteLogDirect(g_text + head_length, out.length - head_length);
  // The log already has the head and the frames. What follows goes to the file.
  if (fd < 0) return;
  WriteAll(fd, g_text + head_length, out.length - head_length);

  WriteText(fd, "\nThe log's last lines:\n");
  WriteRecentLogLines(fd, 300);
  WriteText(fd, "\nSystem (at startup):\n");
  WriteText(fd, StartupSystemText());
  // Flushes the contents before the rename, so the final name is given only after the data was
  // handed to the disk. If the rename fails, the report stays under its pending name and the log
  // line gives that one.
  fsync(fd);
  const char* final_path = rename(g_pending_path, g_report_path) == 0 ? g_report_path
                                                                       : g_pending_path;
  out.length = 0;
  out.Append("[crash] crash report: ").Append(final_path).AppendChar('\n');
  WriteLogDirect(g_text, out.length);
}

// ":abort" is looked for first and wins if both words are present. An unset variable takes the
// write to 0x10.
void TestCrash() {
  const char* setting = std::getenv("DFMNW_TEST_CRASH");
  const std::string mode = setting != nullptr ? setting : "";
  if (mode.find(":abort") != std::string::npos) {
    std::fputs("[test] DFMNW_TEST_CRASH: a failed check, then abort()\n", stderr);
    std::abort();
  }
  if (mode.find(":overflow") != std::string::npos) {
    std::fputs("[test] DFMNW_TEST_CRASH: a stack overflow\n", stderr);
    OverflowStack(0);
  }
  std::fputs("[test] DFMNW_TEST_CRASH: a write to host address 0x10\n", stderr);
  // Held in a volatile variable, so the compiler neither sees the address nor drops the store.
  volatile uint32_t* volatile target = reinterpret_cast<volatile uint32_t*>(0x10);
  *target = 1;
  // Keeps the promise not to return, should execution get past the store.
  __builtin_trap();
}

// Each call keeps its frame: no sibling call or tail recursion turns it into a loop.
[[gnu::noinline, gnu::optimize("no-optimize-sibling-calls")]] int OverflowStack(int depth) {
  // Being volatile, the array's writes can't be optimised away, so each level really uses its
  // stack space.
  volatile uint8_t array[192];
  for (volatile uint8_t& b : array) b = 0;
  array[static_cast<unsigned>(depth) % 192] = static_cast<uint8_t>(depth);
  if (depth < 0) return 0;
  // Adding array[0] after the call keeps this frame alive while the deeper ones run.
  return OverflowStack(depth + 1) + array[0];
}

}  // namespace diag
