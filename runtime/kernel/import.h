#pragma once
// The import entry convention. Every console import the runtime implements is one plain
// function with typed arguments; DFMNW_IMPORT turns it into
//   imports::body::NAME(PPCContext&, uint8_t* base)   the untraced body: takes the arguments
//                                                      from r3-r10 and the guest stack, runs
//                                                      the function, writes its result to r3;
//   imports::NAME(PPCContext&, uint8_t* base)          the guest-callable entry: the body,
//                                                      with the two trace lines around it
//                                                      when DFMNW_TRACE asks for them.
// Both have the generated-code signature, so the function table can place the entry at the
// import's thunk address.
//
// Adding an import:
//   namespace kernel {
//   uint32_t KeSetEvent(XDISPATCHER_HEADER* header, int32_t increment, uint32_t wait) {...}
//   }
//   DFMNW_IMPORT(KeSetEvent, kernel::KeSetEvent)
//
// Argument types (argument k is the low 32 bits of r(k+2); from the ninth on, the
// big-endian word at guest r1 + 0x54 + 8 (k - 9)):
//   uint32_t, int32_t, uint16_t, uint8_t, bool, ...  the value (cut to the type)
//   T*                                               an optional pointer: guest 0 gives null
//   kernel::Required<T>                              a pointer the console requires: base + g
//                                                    whatever g is
//   kernel::GuestAddress                             the guest address itself
// A first parameter of type PPCContext& receives the caller's record and takes no argument.
// Result types: void leaves r3 as it was; bool gives 0 or 1; any other integer is written
// zero-extended from its low 32 bits.

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/cpu/ppc_context.h"

namespace kernel {

// Trace settings (DFMNW_TRACE), each read once.
bool TraceEnabled();
bool TraceAll();
bool ShouldTrace(const char* name);
void ParseTraceFilter();
void TraceCall(const char* name, const PPCContext& ctx);
void TraceReturn(const char* name, const PPCContext& ctx);

// The body of every unimplemented-import stub: reports the call, then ends the run with exit
// code 3, or returns 0 in r3 when DFMNW_STUB_CONTINUE begins with "1".
void ReportUnimplementedImport(const char* name, PPCContext& ctx);

namespace trace_detail {
// Cached tracing switch: -1 not yet read.
extern int8_t g_trace_switch;
bool ReadTraceSwitch();
}  // namespace trace_detail

inline bool TraceEnabledFast() {
  int8_t state = __atomic_load_n(&trace_detail::g_trace_switch, __ATOMIC_RELAXED);
  if (__builtin_expect(state >= 0, 1)) return state != 0;
  return trace_detail::ReadTraceSwitch();
}

// Runs an entry: the body, traced when tracing is on.
inline void RunImportEntry(const char* name, PPCContext& ctx, uint8_t* base,
                           PPCFunc* body) {
  if (__builtin_expect(!TraceEnabledFast(), 1)) {
    body(ctx, base);
    return;
  }
  bool traced = ShouldTrace(name);
  if (traced) TraceCall(name, ctx);
  body(ctx, base);
  if (traced) TraceReturn(name, ctx);
}

template <typename T>
struct Required {
  T* pointer;
  T* operator->() const { return pointer; }
  T& operator*() const { return *pointer; }
  T* get() const { return pointer; }
  operator T*() const { return pointer; }
};

struct GuestAddress {
  uint32_t value;
};

namespace import_detail {

// The raw 32-bit value of argument `index` (0-based).
inline uint32_t RawArgument(const PPCContext& ctx, uint8_t* base, unsigned index) {
  switch (index) {
    case 0: return ctx.r3.u32;
    case 1: return ctx.r4.u32;
    case 2: return ctx.r5.u32;
    case 3: return ctx.r6.u32;
    case 4: return ctx.r7.u32;
    case 5: return ctx.r8.u32;
    case 6: return ctx.r9.u32;
    case 7: return ctx.r10.u32;
    default: {
      uint32_t address = ctx.r1.u32 + 0x54 + 8 * (index - 8);
      uint32_t word;
      __builtin_memcpy(&word, base + address, 4);
      return __builtin_bswap32(word);
    }
  }
}

template <typename T>
struct Argument;

template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
struct Argument<T> {
  static T Make(uint8_t*, uint32_t raw) {
    if constexpr (std::is_same_v<T, bool>) {
      return raw != 0;
    } else {
      return static_cast<T>(raw);
    }
  }
};

template <typename T>
struct Argument<T*> {
  static T* Make(uint8_t* base, uint32_t raw) {
    return raw == 0 ? nullptr : reinterpret_cast<T*>(base + raw);
  }
};

template <typename T>
struct Argument<Required<T>> {
  static Required<T> Make(uint8_t* base, uint32_t raw) {
    return {reinterpret_cast<T*>(base + raw)};
  }
};

template <>
struct Argument<GuestAddress> {
  static GuestAddress Make(uint8_t*, uint32_t raw) { return {raw}; }
};

template <typename Result>
inline void WriteResult(PPCContext& ctx, Result value) {
  if constexpr (std::is_same_v<Result, bool>) {
    ctx.r3.u64 = value ? 1 : 0;
  } else {
    ctx.r3.u64 = static_cast<uint32_t>(value);
  }
}

template <typename F>
struct Signature;

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<A...>;
};

template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <auto Function, typename Result, typename... A, size_t... I>
inline void CallPlain(PPCContext& ctx, uint8_t* base, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<Result>) {
    Function(Argument<std::decay_t<A>>::Make(base, RawArgument(ctx, base, I))...);
  } else {
    Result value = Function(Argument<std::decay_t<A>>::Make(base, RawArgument(ctx, base, I))...);
    WriteResult(ctx, value);
  }
}

template <auto Function, typename Result, typename... A, size_t... I>
inline void CallWithContext(PPCContext& ctx, uint8_t* base, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<Result>) {
    Function(ctx, Argument<std::decay_t<A>>::Make(base, RawArgument(ctx, base, I))...);
  } else {
    Result value =
        Function(ctx, Argument<std::decay_t<A>>::Make(base, RawArgument(ctx, base, I))...);
    WriteResult(ctx, value);
  }
}

template <auto Function, typename Result, typename Tuple>
struct Caller;

template <auto Function, typename Result, typename... A>
struct Caller<Function, Result, std::tuple<A...>> {
  static void Call(PPCContext& ctx, uint8_t* base) {
    CallPlain<Function, Result, A...>(ctx, base, std::index_sequence_for<A...>{});
  }
};

template <auto Function, typename Result, typename... A>
struct Caller<Function, Result, std::tuple<PPCContext&, A...>> {
  static void Call(PPCContext& ctx, uint8_t* base) {
    CallWithContext<Function, Result, A...>(ctx, base, std::index_sequence_for<A...>{});
  }
};

}  // namespace import_detail

// The body of an import made from a typed function.
template <auto Function>
inline void CallImportBody(PPCContext& ctx, uint8_t* base) {
  using S = import_detail::Signature<decltype(Function)>;
  import_detail::Caller<Function, typename S::Result, typename S::Arguments>::Call(ctx, base);
}

}  // namespace kernel

// Defines imports::body::NAME and imports::NAME from one typed function.
#define DFMNW_IMPORT(NAME, FUNCTION)                                               \
  namespace imports {                                                              \
  namespace body {                                                                 \
  void NAME(PPCContext& ctx, uint8_t* base) {                                      \
    ::kernel::CallImportBody<&FUNCTION>(ctx, base);                                \
  }                                                                                \
  }                                                                                \
  void NAME(PPCContext& ctx, uint8_t* base) {                                      \
    ::kernel::RunImportEntry(#NAME, ctx, base, &body::NAME);                       \
  }                                                                                \
  }

// Declares the entry and body of an import defined elsewhere.
#define DFMNW_DECLARE_IMPORT(NAME)              \
  namespace imports {                           \
  namespace body {                              \
  void NAME(PPCContext& ctx, uint8_t* base);    \
  }                                             \
  void NAME(PPCContext& ctx, uint8_t* base);    \
  }
