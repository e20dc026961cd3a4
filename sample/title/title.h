#pragma once
// The sample title: a few guest functions written by hand in the form of generated code, for
// builds without the game's generated code.

#include "runtime/cpu/guest_code.h"

// r3 = the sum of r4 big-endian words at guest address r3 (wrapping at 32 bits).
PPC_FUNC(sub_82110000);
// r3 = 2 × r3 (32-bit).
PPC_FUNC(sub_82110040);
// Calls the guest function at r3 with r3 = r4 through ctr, keeping its frame on the guest
// stack; r3 = that function's result.
PPC_FUNC(sub_82110060);
// r3 = 4 × r3 by calling sub_82110040 twice.
PPC_FUNC(sub_82110100);
// Stores r4 as a big-endian word at guest address r3 and returns the old word in r3.
PPC_FUNC(sub_82110140);

// The bodies, for code that replaces one of the plain names.
PPC_FUNC(__imp__sub_82110000);
PPC_FUNC(__imp__sub_82110040);
PPC_FUNC(__imp__sub_82110060);
PPC_FUNC(__imp__sub_82110100);
PPC_FUNC(__imp__sub_82110140);
