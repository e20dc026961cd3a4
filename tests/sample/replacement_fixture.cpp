// A game patch's replacement of a guest function, built as a component library is (a static
// library linked whole): twice, plus one.

#include "sample/title/title.h"

int g_replacement_calls = 0;

PPC_FUNC(sub_82110040) {
  ++g_replacement_calls;
  __imp__sub_82110040(ctx, base);
  ctx.r3.u64 = ctx.r3.u32 + 1;
}
