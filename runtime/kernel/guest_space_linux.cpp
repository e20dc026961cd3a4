// Reserving and mapping the guest space on Linux.
//
// One 4 GB PROT_NONE reservation (MAP_NORESERVE, so it costs no commit charge); the 512 MB
// physical region is a memfd mapped MAP_SHARED|MAP_FIXED over the top three 512 MB windows,
// so the three views share their pages; everything below them becomes read-write and gets
// its pages on first touch, as Linux gives anonymous memory; the first page stays without
// access.

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/kernel/guest_memory.h"

namespace kernel {
namespace {

// The preferred host address of the space; any other address works the same.
void* const kPreferredBase = reinterpret_cast<void*>(0x100000000ull);
constexpr size_t kFirstPage = 0x1000;
constexpr uint32_t kOrdinaryEnd = 0xA0000000;

uint8_t* Fail(uint32_t kind, int error, uint32_t& failure_kind, int32_t& error_number) {
  failure_kind = kind;
  error_number = error;
  return nullptr;
}

}  // namespace

uint8_t* ReserveGuestAddressSpace(uint32_t& failure_kind, int32_t& error_number,
                                  uint8_t** physical_access) {
  failure_kind = kMemoryOk;
  error_number = 0;
  if (physical_access != nullptr) *physical_access = nullptr;

  void* space = mmap(kPreferredBase, kGuestSpaceSize, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) {
    int error = errno;
    std::fprintf(stderr, "[memory] reserving 4 GB of address space failed: mmap: error %d (%s)\n",
                 error, std::strerror(error));
    return Fail(kMemoryReserveFailed, error, failure_kind, error_number);
  }
  auto* base = static_cast<uint8_t*>(space);

  int fd = memfd_create("dfmnw-physical", MFD_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOSYS) {
      std::fprintf(stderr, "[memory] memfd_create is missing: Linux 3.17 or newer is needed\n");
    } else {
      std::fprintf(stderr,
                   "[memory] creating 512 MB of physical memory failed: memfd_create: error %d "
                   "(%s)\n",
                   error, std::strerror(error));
    }
    return Fail(kMemoryMappingFailed, error, failure_kind, error_number);
  }
  if (ftruncate(fd, kPhysicalSize) != 0) {
    int error = errno;
    std::fprintf(stderr,
                 "[memory] creating 512 MB of physical memory failed: ftruncate: error %d (%s)\n",
                 error, std::strerror(error));
    close(fd);
    return Fail(kMemoryMappingFailed, error, failure_kind, error_number);
  }
  for (uint32_t view : kPhysicalViews) {
    void* want = base + view;
    void* got = mmap(want, kPhysicalSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (got != want) {
      int error = got == MAP_FAILED ? errno : EEXIST;
      std::fprintf(stderr,
                   "[memory] mapping the physical window at %08X failed: mmap: error %d (%s)\n",
                   view, error, std::strerror(error));
      close(fd);
      return Fail(kMemoryMappingFailed, error, failure_kind, error_number);
    }
  }
  // A fourth mapping outside the guest space, which nothing ever protects: the write guard
  // copies pages into physical memory through it while the guest's views stay closed.
  if (physical_access != nullptr) {
    void* got = mmap(nullptr, kPhysicalSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (got == MAP_FAILED) {
      int error = errno;
      std::fprintf(stderr,
                   "[memory] mapping the physical memory's unguarded view failed: mmap: error %d "
                   "(%s)\n",
                   error, std::strerror(error));
      close(fd);
      return Fail(kMemoryMappingFailed, error, failure_kind, error_number);
    }
    *physical_access = static_cast<uint8_t*>(got);
  }
  // The views keep the memory file alive.
  close(fd);

  if (mprotect(base + kFirstPage, kOrdinaryEnd - kFirstPage, PROT_READ | PROT_WRITE) != 0) {
    int error = errno;
    std::fprintf(stderr, "[memory] committing 2.5 GB of guest memory failed: mprotect: error %d%s\n",
                 error,
                 error == ENOMEM ? " (the swap space is too small, or too much else is running)"
                                 : "");
    return Fail(kMemoryReserveFailed, error, failure_kind, error_number);
  }
  return base;
}

}  // namespace kernel
