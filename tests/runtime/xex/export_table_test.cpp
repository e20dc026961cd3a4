// The checks that make a damaged export table a build error: an ordinal or a name given
// twice, an ordinal outside the library's range. The real tables are checked where they are
// compiled; here each check is shown to catch its fault, at compile time and at run time.

#include <gtest/gtest.h>

#include "runtime/xex/export_table_check.h"

namespace {

using xex::ExportName;

constexpr ExportName kGood[] = {{1, "__imp__DbgBreakPoint"}, {13, "__imp__ExCreateThread"},
                                {600, "__imp__NtClose"}, {601, "__imp__NtCloseEx"}};
constexpr ExportName kSameOrdinal[] = {{600, "__imp__NtClose"}, {1, "__imp__DbgBreakPoint"},
                                       {600, "__imp__KeWaitForSingleObject"}};
constexpr ExportName kSameName[] = {{600, "__imp__NtClose"}, {601, "__imp__XexGetModuleHandle"},
                                    {602, "__imp__NtClose"}};
constexpr ExportName kPastTheBlock[] = {{600, "__imp__NtClose"}, {1000, "__imp__KeBugCheck"}};

static_assert(xex::OrdinalsUnique(kGood) && xex::NamesUnique(kGood));
static_assert(!xex::OrdinalsUnique(kSameOrdinal) && xex::NamesUnique(kSameOrdinal));
static_assert(xex::OrdinalsUnique(kSameName) && !xex::NamesUnique(kSameName));
static_assert(xex::OrdinalsInRange(kGood, 999) && !xex::OrdinalsInRange(kPastTheBlock, 999));

TEST(ExportTables, EachCheckCatchesItsFault) {
  // The same functions evaluated at run time.
  const auto unique = [](const auto& table) {
    return std::pair{xex::OrdinalsUnique(table), xex::NamesUnique(table)};
  };
  EXPECT_EQ(unique(kGood), std::pair(true, true));
  EXPECT_EQ(unique(kSameOrdinal), std::pair(false, true));
  EXPECT_EQ(unique(kSameName), std::pair(true, false));
  EXPECT_FALSE(xex::OrdinalsInRange(kPastTheBlock, 999));
}

}  // namespace
