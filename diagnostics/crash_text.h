#pragma once

// The crash report's text, formatted from a plain record so that the signal path only fills
// the record: what the fault was (one signal-to-code table shared by the report's readers and
// the next start), the registers, the thread, the time and the frames.

#include <cstddef>
#include <cstdint>

#include "diagnostics/fixed_writer.h"

namespace diag {

inline constexpr uint32_t kCodeAbort = 0x40000015;
inline constexpr uint32_t kCodeBreakpoint = 0x80000003;
inline constexpr uint32_t kCodeAccessViolation = 0xC0000005;
inline constexpr uint32_t kCodeInPageError = 0xC0000006;
inline constexpr uint32_t kCodeIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kCodeIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kCodeIntOverflow = 0xC0000095;
inline constexpr uint32_t kCodePrivInstruction = 0xC0000096;
inline constexpr uint32_t kCodeStackOverflow = 0xC00000FD;
inline constexpr uint32_t kCodeFailFast = 0xC0000409;
inline constexpr uint32_t kCodeCppException = 0xE06D7363;

// The access kinds of an access violation's first parameter.
inline constexpr uint32_t kAccessRead = 0;
inline constexpr uint32_t kAccessWrite = 1;
inline constexpr uint32_t kAccessExecute = 8;

// What killed the thread.
struct CrashCause {
  int signal;
  uint32_t code;
  bool has_access;  // the code carries an access kind and address
  uint32_t access;
  uint64_t address;
};

// The facts of a fatal signal that decide its code; the writer reads them from the handler's
// arguments.
struct SignalFacts {
  int signal;
  int si_code;
  uint64_t fault_address;
  uint64_t page_fault_error;     // the context's REG_ERR
  bool in_stack_guard;           // the fault address lies in the thread's stack guard
  bool uncaught_exception;       // the terminate hook marked an uncaught C++ exception
};
CrashCause CauseOfSignal(const SignalFacts& facts);

// The kind of an exception code ("an exception" for codes without one).
const char* ExceptionKind(uint32_t code);
// "SIGSEGV" and the like; null for a signal outside the table.
const char* SignalName(int signal);

inline constexpr std::size_t kMaxCrashFrames = 64;

struct CrashRecord {
  CrashCause cause;
  uint64_t guest_base;  // host address of guest memory's first byte; 4 GiB follow
  const char* thread_name;
  uint64_t milliseconds;  // since the report was prepared
  uint64_t game_frames;
  bool has_guest;
  uint32_t lr, r1, r3, r4, r5, r31;
  uint64_t rip, rsp, rbp;
  // rax, rbx, rcx, rdx, rsi, rdi, r8 to r15.
  uint64_t general[14];
  uint64_t eflags;
  const char* names_status;
  const uint64_t* frames;
  std::size_t frame_count;
};

// Lines 1 to 6: the cause, the registers, the names line and the stack line (the text begins
// with a line end).
void FormatCrashHead(const CrashRecord& record, FixedWriter& out);
// The frame lines.
void FormatCrashFrames(const CrashRecord& record, FixedWriter& out);

}  // namespace diag
