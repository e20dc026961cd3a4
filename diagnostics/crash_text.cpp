// The crash report's text and the signal-to-code table.

#include "diagnostics/crash_text.h"

#include <signal.h>

namespace diag {
namespace {

struct Kind {
  uint32_t code;
  const char* text;
};
// Searched from the top by ExceptionKind. The codes are distinct, so the order of the rows has no
// effect.
constexpr Kind kKinds[] = {
    {kCodeAbort, "abort (a failed check)"},
    {kCodeBreakpoint, "EXCEPTION_BREAKPOINT (trap)"},
    {kCodeAccessViolation, "EXCEPTION_ACCESS_VIOLATION (invalid memory access)"},
    {kCodeInPageError, "EXCEPTION_IN_PAGE_ERROR (a mapped file couldn't be read)"},
    {kCodeIllegalInstruction, "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)"},
    {kCodeIntDivideByZero, "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic error)"},
    {kCodeIntOverflow, "EXCEPTION_INT_OVERFLOW (arithmetic error)"},
    {kCodePrivInstruction, "EXCEPTION_PRIV_INSTRUCTION (privileged instruction)"},
    {kCodeStackOverflow, "EXCEPTION_STACK_OVERFLOW (stack overflow)"},
    // No road on Linux: a stack-protector failure ends in abort. Kept for the readers.
    {kCodeFailFast, "STATUS_STACK_BUFFER_OVERRUN (fail fast)"},
    {kCodeCppException, "an uncaught C++ exception"},
};

struct Name {
  int signal;
  const char* text;
};
// SIGKILL can't be caught, so its row can serve only lookups made outside a crash handler.
constexpr Name kSignalNames[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"},   {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"},
};

constexpr const char* kGeneralNames[14] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8",
                                           "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

}  // namespace

// Never returns null, so callers can append the result directly. A raw signal number kept as the
// code ends at the general wording.
const char* ExceptionKind(uint32_t code) {
  for (const Kind& k : kKinds)
    if (k.code == code) return k.text;
  return "an exception";
}

// Unlike ExceptionKind this can return null, and FormatCrashHead then leaves out the parentheses.
const char* SignalName(int signal) {
  for (const Name& n : kSignalNames)
    if (n.signal == signal) return n.text;
  return nullptr;
}

// Works only on the plain facts it is given. The code starts as the signal number and is replaced
// where a case knows better, so SIGSYS, which has no case, keeps 31.
CrashCause CauseOfSignal(const SignalFacts& f) {
  CrashCause cause{f.signal, static_cast<uint32_t>(f.signal), false, 0, 0};
  switch (f.signal) {
    case SIGSEGV:
    case SIGBUS:
      cause.code = f.signal == SIGBUS ? kCodeInPageError : kCodeAccessViolation;
      // A stack overflow leaves before the access fields are set, so the report prints neither an
      // access kind nor an address for it.
      if (f.signal == SIGSEGV && f.in_stack_guard) {
        cause.code = kCodeStackOverflow;
        break;
      }
      // The fetch bit is tested before the write bit. An error code of 0x14 gives an execution,
      // 0x6 a write and 0x4, with neither bit set, a read.
      cause.has_access = true;
      // The page-fault error code: bit 4 an instruction fetch, bit 1 a write.
      cause.access = (f.page_fault_error & 0x10) ? kAccessExecute
                     : (f.page_fault_error & 0x2) ? kAccessWrite
                                                  : kAccessRead;
      cause.address = f.fault_address;
      break;
    case SIGILL:
      cause.code = (f.si_code == ILL_PRVOPC || f.si_code == ILL_PRVREG) ? kCodePrivInstruction
                                                                        : kCodeIllegalInstruction;
      break;
    case SIGFPE:
      // Other arithmetic faults, such as a floating-point division by zero, keep the signal number
      // 8 as their code and read "an exception".
      if (f.si_code == FPE_INTDIV) cause.code = kCodeIntDivideByZero;
      else if (f.si_code == FPE_INTOVF) cause.code = kCodeIntOverflow;
      break;
    case SIGTRAP:
      cause.code = kCodeBreakpoint;
      break;
    case SIGABRT:
      cause.code = f.uncaught_exception ? kCodeCppException : kCodeAbort;
      break;
    default:
      break;
  }
  return cause;
}

// Uses nothing of the frames, so it can run and be written out before the stack is walked.
void FormatCrashHead(const CrashRecord& r, FixedWriter& out) {
  out.Append("\n[crash] ").Append(ExceptionKind(r.cause.code));
  if (const char* name = SignalName(r.cause.signal)) out.Append(" (").Append(name).Append(")");
  out.Append(", exception 0x").AppendHex(r.cause.code, 8, true);
  if (r.cause.has_access) {
    out.Append(r.cause.access == kAccessWrite     ? " (a write)"
               : r.cause.access == kAccessExecute ? " (an execution)"
                                                  : " (a read)");
    const uint64_t a = r.cause.address;
    // Guest memory spans 4 GiB from its base, so a fault inside it is shown as the offset the game
    // itself would use: base 0x100000000 and fault 0x182000010 give 82000010. Testing the lower
    // bound first keeps the subtraction from wrapping. A base of 0 means no guest memory, and the
    // address is shown as a host one.
    if (r.guest_base != 0 && a >= r.guest_base && a - r.guest_base < (1ull << 32)) {
      out.Append(" at guest address ").AppendHex(a - r.guest_base, 8, true);
    } else {
      out.Append(" at host address 0x").AppendHex(a, 1, false);
    }
  }
  const char* thread = r.thread_name != nullptr && r.thread_name[0] != '\0' ? r.thread_name
                                                                            : "(unnamed)";
  out.Append(" in thread ").Append(thread).Append(", ");
  // Tenths are cut, not rounded, using integers alone: 83,456 ms gives 83 and 456 / 100 = 4, so
  // "83.4 s".
  out.AppendDecimal(static_cast<int64_t>(r.milliseconds / 1000)).AppendChar('.');
  out.AppendDecimal(static_cast<int64_t>(r.milliseconds % 1000 / 100)).Append(" s into the session, ");
  out.AppendDecimal(static_cast<int64_t>(r.game_frames)).Append(" game frames\n");

  if (r.has_guest) {
    out.Append("[crash] guest registers: lr=").AppendHex(r.lr, 8, true);
    out.Append(" r1=").AppendHex(r.r1, 8, true).Append(" r3=").AppendHex(r.r3, 8, true);
    out.Append(" r4=").AppendHex(r.r4, 8, true).Append(" r5=").AppendHex(r.r5, 8, true);
    out.Append(" r31=").AppendHex(r.r31, 8, true).AppendChar('\n');
  }
  out.Append("[crash] host registers: rip=0x").AppendHex(r.rip, 1, false);
  out.Append(" rsp=0x").AppendHex(r.rsp, 1, false).Append(" rbp=0x").AppendHex(r.rbp, 1, false);
  out.AppendChar('\n');
  for (int i = 0; i < 14; ++i) {
    // Four registers to a row. The fourteen end with r14 and r15 on an unfinished row, which
    // eflags then completes, so the line end after eflags is needed for both.
    if (i % 4 == 0) out.Append("[crash]   ");
    else out.AppendChar(' ');
    out.Append(kGeneralNames[i]).Append("=0x").AppendHex(r.general[i], 1, false);
    if (i % 4 == 3) out.AppendChar('\n');
  }
  out.Append(" eflags=0x").AppendHex(r.eflags, 1, false).AppendChar('\n');
  out.Append("[crash] names: ").Append(r.names_status).AppendChar('\n');
  out.Append("[crash] host stack (recompiled guest functions are sub_<guest address>):\n");
}

void FormatCrashFrames(const CrashRecord& r, FixedWriter& out) {
  for (std::size_t i = 0; i < r.frame_count; ++i) {
    // One space fewer from frame 10 on keeps the column straight. Two digits are enough, as at
    // most 64 frames are collected.
    out.Append("  #").AppendDecimal(static_cast<int64_t>(i)).Append(i < 10 ? "   " : "  ");
    // Frame 0 is where the thread stopped. Later frames are return addresses, which point just
    // past their call, and the flag tells the two apart.
    out.AppendFrame(r.frames[i], i > 0);
    out.AppendChar('\n');
  }
}

}  // namespace diag
