#pragma once

// The crash report: prepared at start while all is well (the file open under a pending name,
// its names and header formatted), written inside the dying thread with system calls and
// static buffers only, and given its final name "crash-<session>.txt". An orderly end
// discards the prepared file.

#include <signal.h>

#include <cstddef>

namespace diag {

// Opens ".crash-pending-<session>" and formats the header; once, before the crash handlers.
void PrepareCrashReport();

// Create-truncate, read-write, close-on-exec, 0644; -1 on failure.
int OpenPendingReport(const char* path);

// Writes the report for a fatal signal (the handler's own arguments) and returns; the
// handler ends the process. Only the first call writes: a later call from another thread
// sleeps 10 s and returns, one from the writing thread (a fault inside the writer) returns
// at once.
void WriteCrashReport(int signal, const siginfo_t* info, const void* context);

// Removes the prepared file unless a report was written; at every orderly end.
void DiscardPendingReport();

// Closes the descriptor when it isn't negative and deletes the file.
void RemovePendingReport(int descriptor, const char* path);

// Writes all bytes in writes of at most 1 GiB, until done, an error or a write taking nothing.
void WriteAll(int descriptor, const void* bytes, std::size_t length);

// The crash test of DFMNW_TEST_CRASH: ":abort" aborts, ":overflow" overflows the stack,
// anything else writes host address 0x10. Never returns.
[[noreturn]] void TestCrash();

// Recurses without end, each call keeping a 192-byte array on the stack.
int OverflowStack(int depth);

}  // namespace diag
