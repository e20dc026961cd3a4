// The crash report's text formatted from records, and the signal-to-code table.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "diagnostics/crash_text.h"

namespace {

// Formats hand-built crash records into fixed buffers and compares the text character by
// character, then feeds signal facts to the cause mapping and checks the code and access it picks.
// Most formatting tests start from one baseline record, a write fault at a low host address, and
// change only the fields under test. The text has no terminator, so the tests take its end from
// the writer's length. Expected lines are spelled out in full, so a changed word, space or digit
// in the report fails here.
constexpr uint64_t kGuestBase = 0x100000000ull;

diag::CrashRecord Record() {
  diag::CrashRecord r{};
  r.cause = {SIGSEGV, diag::kCodeAccessViolation, true, diag::kAccessWrite, 0x10};
  r.guest_base = kGuestBase;
  r.thread_name = "dfmnw-main";
  // 83,456 ms must print as 83.4 s: the tenths are cut off, not rounded, since rounding would give
  // 83.5.
  r.milliseconds = 83456;
  r.game_frames = 1234;
  r.names_status = "vantrel";
  return r;
}

std::string Head(const diag::CrashRecord& r) {
  // The buffer is shared by all calls and overwritten by the next one, which is why the result is
  // returned as a copy. The writer gets one byte less than the buffer holds.
  static char buffer[24576];
  diag::FixedWriter w{buffer, sizeof buffer - 1, 0};
  diag::FormatCrashHead(r, w);
  return std::string(buffer, w.length);
}

// The head opens with a newline, so the search starts at index 1 to find the one that ends the
// cause line. For "\nab\n" that is index 3, and substr(1, 2) gives "ab" without either newline.
std::string FirstLine(const std::string& head) { return head.substr(1, head.find('\n', 1) - 1); }

TEST(CrashText, TheCauseLineSaysWhatWhereWhichThreadAndWhen) {
  struct Case {
    const char* name;
    void (*change)(diag::CrashRecord&);
    const char* line;
  };
  const Case cases[] = {
      {"a write at a host address", [](diag::CrashRecord&) {},
       "[crash] EXCEPTION_ACCESS_VIOLATION (invalid memory access) (SIGSEGV), exception 0xC0000005"
       " (a write) at host address 0x10 in thread dfmnw-main, 83.4 s into the session, 1234 game"
       " frames"},
      {"a read in guest memory",
       [](diag::CrashRecord& r) {
         r.cause.access = diag::kAccessRead;
         // An address inside guest memory is printed as its offset from guest_base, in eight
         // upper-case digits without 0x: 0x8216ABC becomes 08216ABC.
         r.cause.address = kGuestBase + 0x8216ABC;
       },
       "[crash] EXCEPTION_ACCESS_VIOLATION (invalid memory access) (SIGSEGV), exception 0xC0000005"
       " (a read) at guest address 08216ABC in thread dfmnw-main, 83.4 s into the session, 1234"
       " game frames"},
      {"an execution at guest memory's last byte",
       [](diag::CrashRecord& r) {
         r.cause.access = diag::kAccessExecute;
         // The guest range is 4 GiB long, so offset 0xFFFFFFFF is the last one printed as a guest
         // address. The next case goes one byte further and has to show the full host address,
         // 0x200000000.
         r.cause.address = kGuestBase + 0xFFFFFFFFull;
       },
       "[crash] EXCEPTION_ACCESS_VIOLATION (invalid memory access) (SIGSEGV), exception 0xC0000005"
       " (an execution) at guest address FFFFFFFF in thread dfmnw-main, 83.4 s into the session,"
       " 1234 game frames"},
      {"just past guest memory is a host address",
       [](diag::CrashRecord& r) { r.cause.address = kGuestBase + 0x100000000ull; },
       "[crash] EXCEPTION_ACCESS_VIOLATION (invalid memory access) (SIGSEGV), exception 0xC0000005"
       " (a write) at host address 0x200000000 in thread dfmnw-main, 83.4 s into the session,"
       " 1234 game frames"},
      {"an unregistered thread at the start",
       [](diag::CrashRecord& r) {
         // With has_access false the line leaves out both the access and the address and goes
         // straight from the code to the thread.
         r.cause = {SIGABRT, diag::kCodeAbort, false, 0, 0};
         r.thread_name = "";
         // 99 ms is still 0.0 s, as the tenths are cut here too.
         r.milliseconds = 99;
         r.game_frames = 0;
       },
       "[crash] abort (a failed check) (SIGABRT), exception 0x40000015 in thread (unnamed), 0.0 s"
       " into the session, 0 game frames"},
      {"a signal outside the table",
       [](diag::CrashRecord& r) {
         // A signal without a code of its own carries its number as the code: SIGSYS is 31 on x86
         // Linux, hence 0x0000001F.
         r.cause = {SIGSYS, static_cast<uint32_t>(SIGSYS), false, 0, 0};
         // A null name has to read the same as the empty name in the case above.
         r.thread_name = nullptr;
       },
       "[crash] an exception (SIGSYS), exception 0x0000001F in thread (unnamed), 83.4 s into the"
       " session, 1234 game frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps one case's changes out of the next.
    diag::CrashRecord r = Record();
    c.change(r);
    EXPECT_EQ(FirstLine(Head(r)), c.line);
  }
}

TEST(CrashText, RegisterLinesAndTheGuestLineOnlyForGuestThreads) {
  diag::CrashRecord r = Record();
  r.rip = 0x5555deadbeef;
  r.rsp = 0x7ffc0;
  r.rbp = 0;
  // A different value in each slot pins the order of the array: slot 1 must print as rbx=0x11 and
  // slot 13 as r15=0xdd, so two swapped registers would show.
  for (int i = 0; i < 14; ++i) r.general[i] = static_cast<uint64_t>(i) * 0x11;
  r.eflags = 0x246;
  const std::string host =
      "[crash] host registers: rip=0x5555deadbeef rsp=0x7ffc0 rbp=0x0\n"
      "[crash]   rax=0x0 rbx=0x11 rcx=0x22 rdx=0x33\n"
      "[crash]   rsi=0x44 rdi=0x55 r8=0x66 r9=0x77\n"
      "[crash]   r10=0x88 r11=0x99 r12=0xaa r13=0xbb\n"
      "[crash]   r14=0xcc r15=0xdd eflags=0x246\n"
      "[crash] names: vantrel\n"
      "[crash] host stack (recompiled guest functions are sub_<guest address>):\n";
  std::string head = Head(r);
  EXPECT_EQ(head.find("guest registers"), std::string::npos);
  // Everything after the cause line is compared, so the head must also end right after the host
  // stack heading.
  EXPECT_EQ(head.substr(head.find('\n', 1) + 1), host);

  r.has_guest = true;
  r.lr = 0x82160120;
  r.r1 = 0x7000FF00;
  r.r3 = 1;
  r.r4 = 0xABC;
  r.r5 = 0;
  r.r31 = 0xFFFFFFFF;
  head = Head(r);
  // Guest registers are padded to eight upper-case digits, unlike the host ones, and their line
  // must come directly before the host registers.
  EXPECT_NE(head.find("\n[crash] guest registers: lr=82160120 r1=7000FF00 r3=00000001 "
                      "r4=00000ABC r5=00000000 r31=FFFFFFFF\n[crash] host registers:"),
            std::string::npos)
      << head;
}

TEST(CrashText, FrameNumbersLineUpPastNine) {
  uint64_t frames[12];
  // Address 0 lies in no module and has no name, so each line ends in a bare "?" and only the
  // numbering differs.
  for (int i = 0; i < 12; ++i) frames[i] = 0;
  diag::CrashRecord r = Record();
  r.frames = frames;
  r.frame_count = 12;
  char buffer[4096];
  diag::FixedWriter w{buffer, sizeof buffer, 0};
  diag::FormatCrashFrames(r, w);
  const std::string text(buffer, w.length);
  EXPECT_EQ(text.find("  #0   0x000000000000  ?\n"), 0u);
  EXPECT_NE(text.find("\n  #9   0x000000000000  ?\n  #10  0x000000000000  ?\n"), std::string::npos)
      << text;
}

TEST(CrashText, TheTextIsCutSilentlyAtTheBuffer) {
  uint64_t frames[64] = {};
  diag::CrashRecord r = Record();
  r.frames = frames;
  r.frame_count = 64;
  std::string status(255, 'n');
  r.names_status = status.c_str();
  char buffer[24576];
  // This byte lies just past the writer's capacity of 24,575, so writing one byte too many would
  // replace the '#'.
  buffer[24575] = '#';
  diag::FixedWriter w{buffer, 24575, 0};
  // Each frame line here is 25 bytes, so 20 rounds of 64 frames come to 32,000 bytes, well over
  // the capacity.
  for (int i = 0; i < 20; ++i) diag::FormatCrashFrames(r, w);
  EXPECT_EQ(w.length, 24575u);
  EXPECT_EQ(buffer[24575], '#');
}

TEST(CrashText, SignalsMapToTheirCodes) {
  struct Case {
    diag::SignalFacts facts;
    uint32_t code;
    bool has_access;
    uint32_t access;
  };
  // For SIGSEGV the fourth fact picks the access: 0x6 gives a write, 0x4 a read and 0x15 an
  // execution. The fifth turns the same fault into a stack overflow, which reports no access, and
  // the sixth turns an abort into a C++ exception. FPE_FLTDIV has no code of its own and falls
  // back to the signal number.
  const Case cases[] = {
      {{SIGSEGV, SEGV_MAPERR, 0x10, 0x6, false, false}, diag::kCodeAccessViolation, true, diag::kAccessWrite},
      {{SIGSEGV, SEGV_MAPERR, 0x10, 0x4, false, false}, diag::kCodeAccessViolation, true, diag::kAccessRead},
      {{SIGSEGV, SEGV_ACCERR, 0x10, 0x15, false, false}, diag::kCodeAccessViolation, true, diag::kAccessExecute},
      {{SIGSEGV, SEGV_MAPERR, 0x10, 0x6, true, false}, diag::kCodeStackOverflow, false, 0},
      {{SIGBUS, BUS_ADRERR, 0x10, 0x4, false, false}, diag::kCodeInPageError, true, diag::kAccessRead},
      {{SIGILL, ILL_ILLOPN, 0, 0, false, false}, diag::kCodeIllegalInstruction, false, 0},
      {{SIGILL, ILL_PRVOPC, 0, 0, false, false}, diag::kCodePrivInstruction, false, 0},
      {{SIGILL, ILL_PRVREG, 0, 0, false, false}, diag::kCodePrivInstruction, false, 0},
      {{SIGFPE, FPE_INTDIV, 0, 0, false, false}, diag::kCodeIntDivideByZero, false, 0},
      {{SIGFPE, FPE_INTOVF, 0, 0, false, false}, diag::kCodeIntOverflow, false, 0},
      {{SIGFPE, FPE_FLTDIV, 0, 0, false, false}, static_cast<uint32_t>(SIGFPE), false, 0},
      {{SIGTRAP, TRAP_BRKPT, 0, 0, false, false}, diag::kCodeBreakpoint, false, 0},
      {{SIGABRT, SI_TKILL, 0, 0, false, false}, diag::kCodeAbort, false, 0},
      {{SIGABRT, SI_TKILL, 0, 0, false, true}, diag::kCodeCppException, false, 0},
      {{SIGSYS, 0, 0, 0, false, false}, static_cast<uint32_t>(SIGSYS), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.facts.signal) + "/" + std::to_string(c.facts.si_code));
    const diag::CrashCause cause = diag::CauseOfSignal(c.facts);
    EXPECT_EQ(cause.code, c.code);
    EXPECT_EQ(cause.has_access, c.has_access);
    // Access and address are compared only where the cause claims to have them; for the other rows
    // their values are left open.
    if (c.has_access) {
      EXPECT_EQ(cause.access, c.access);
      EXPECT_EQ(cause.address, c.facts.fault_address);
    }
  }
  // No row above yields the fail-fast code, so its wording is checked directly, as is the fallback
  // for an unknown code.
  EXPECT_STREQ(diag::ExceptionKind(diag::kCodeFailFast), "STATUS_STACK_BUFFER_OVERRUN (fail fast)");
  EXPECT_STREQ(diag::ExceptionKind(0x12345678), "an exception");
}

}  // namespace
