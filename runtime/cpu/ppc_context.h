#pragma once
// The guest register record of one guest thread. Generated guest code, the console-import
// implementations and the runtime's own calls into guest code all take it by reference,
// together with the guest memory base (host address of guest address 0).

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// One 64-bit register cell. A 32-bit guest value sits in the low half, zero-extended.
union PPCRegister {
  int8_t s8;
  uint8_t u8;
  int16_t s16;
  uint16_t u16;
  int32_t s32;
  uint32_t u32;
  int64_t s64;
  uint64_t u64;
  float f32;
  double f64;
};
static_assert(sizeof(PPCRegister) == 8);

// One 128-bit vector cell. The guest's 16 bytes lie reversed: guest byte 0 is host byte 15,
// so guest 32-bit element i is host element 3 - i, in host byte order.
union alignas(16) PPCVRegister {
  uint8_t u8[16];
  int8_t s8[16];
  uint16_t u16[8];
  int16_t s16[8];
  uint32_t u32[4];
  int32_t s32[4];
  float f32[4];
  uint64_t u64[2];
  int64_t s64[2];
  double f64[2];
  __m128i i128;
  __m128 f128;
};
static_assert(sizeof(PPCVRegister) == 16);

// The fixed-point exception register, each bit as a byte (0 or 1).
struct PPCXERRegister {
  uint8_t so;
  uint8_t ov;
  uint8_t ca;
};
static_assert(sizeof(PPCXERRegister) == 3);

// One condition-register field, each bit as a byte (0 or 1).
struct PPCCRRegister {
  uint8_t lt;
  uint8_t gt;
  uint8_t eq;
  uint8_t so;
};
static_assert(sizeof(PPCCRRegister) == 4);

// The machine state of every new record.
inline constexpr uint32_t kInitialMsr = 0x200A000;
// Flush-to-zero and denormals-are-zero in the host's floating-point control word.
inline constexpr uint32_t kFlushDenormalsMask = 0x8040;

// The image of the host floating-point control word (MXCSR) in force for the thread. The
// generated code keeps the record and the host register in step: vector instructions run
// with flush-to-zero and denormals-are-zero, scalar floating point without them.
struct PPCFPSCRRegister {
  uint32_t csr;

  // Before a vector instruction.
  void EnableFlushMode() {
    if ((csr & kFlushDenormalsMask) != kFlushDenormalsMask) {
      csr |= kFlushDenormalsMask;
      _mm_setcsr(csr);
    }
  }
  // Before a scalar floating-point instruction.
  void DisableFlushMode() {
    if ((csr & kFlushDenormalsMask) != 0) {
      csr &= ~kFlushDenormalsMask;
      _mm_setcsr(csr);
    }
  }
};
static_assert(sizeof(PPCFPSCRRegister) == 4);

// A value-initialised record (`PPCContext ctx{};`) is a new record: every register, lr, xer,
// reserved, the condition fields and the vector registers zero, msr 0x200A000, and fpscr the
// creating thread's current control word. r1 and r13 are set by whoever gives the record
// its guest kernel block.
struct alignas(64) PPCContext {
  PPCRegister r3;
  PPCRegister r0;
  PPCRegister r1;
  PPCRegister r2;
  PPCRegister r4;
  PPCRegister r5;
  PPCRegister r6;
  PPCRegister r7;
  PPCRegister r8;
  PPCRegister r9;
  PPCRegister r10;
  PPCRegister r11;
  PPCRegister r12;
  PPCRegister r13;
  PPCRegister r14;
  PPCRegister r15;
  PPCRegister r16;
  PPCRegister r17;
  PPCRegister r18;
  PPCRegister r19;
  PPCRegister r20;
  PPCRegister r21;
  PPCRegister r22;
  PPCRegister r23;
  PPCRegister r24;
  PPCRegister r25;
  PPCRegister r26;
  PPCRegister r27;
  PPCRegister r28;
  PPCRegister r29;
  PPCRegister r30;
  PPCRegister r31;
  uint64_t lr = 0;
  PPCRegister ctr;
  PPCXERRegister xer;
  PPCRegister reserved;
  uint32_t msr = kInitialMsr;
  PPCCRRegister cr0;
  PPCCRRegister cr1;
  PPCCRRegister cr2;
  PPCCRRegister cr3;
  PPCCRRegister cr4;
  PPCCRRegister cr5;
  PPCCRRegister cr6;
  PPCCRRegister cr7;
  PPCFPSCRRegister fpscr{_mm_getcsr()};
  PPCRegister f0;
  PPCRegister f1;
  PPCRegister f2;
  PPCRegister f3;
  PPCRegister f4;
  PPCRegister f5;
  PPCRegister f6;
  PPCRegister f7;
  PPCRegister f8;
  PPCRegister f9;
  PPCRegister f10;
  PPCRegister f11;
  PPCRegister f12;
  PPCRegister f13;
  PPCRegister f14;
  PPCRegister f15;
  PPCRegister f16;
  PPCRegister f17;
  PPCRegister f18;
  PPCRegister f19;
  PPCRegister f20;
  PPCRegister f21;
  PPCRegister f22;
  PPCRegister f23;
  PPCRegister f24;
  PPCRegister f25;
  PPCRegister f26;
  PPCRegister f27;
  PPCRegister f28;
  PPCRegister f29;
  PPCRegister f30;
  PPCRegister f31;
  // The vector registers, by name (as the generated code uses them) or by number.
  union {
    PPCVRegister v[128];
    struct {
      PPCVRegister v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, v16, v17, v18,
          v19, v20, v21, v22, v23, v24, v25, v26, v27, v28, v29, v30, v31, v32, v33, v34, v35,
          v36, v37, v38, v39, v40, v41, v42, v43, v44, v45, v46, v47, v48, v49, v50, v51, v52,
          v53, v54, v55, v56, v57, v58, v59, v60, v61, v62, v63, v64, v65, v66, v67, v68, v69,
          v70, v71, v72, v73, v74, v75, v76, v77, v78, v79, v80, v81, v82, v83, v84, v85, v86,
          v87, v88, v89, v90, v91, v92, v93, v94, v95, v96, v97, v98, v99, v100, v101, v102,
          v103, v104, v105, v106, v107, v108, v109, v110, v111, v112, v113, v114, v115, v116,
          v117, v118, v119, v120, v121, v122, v123, v124, v125, v126, v127;
    };
  };
};

// The record's layout is part of the contract with the generated code.
static_assert(offsetof(PPCContext, r3) == 0);
static_assert(offsetof(PPCContext, r0) == 8);
static_assert(offsetof(PPCContext, r1) == 16);
static_assert(offsetof(PPCContext, r2) == 24);
static_assert(offsetof(PPCContext, r4) == 32);
static_assert(offsetof(PPCContext, r31) == 248);
static_assert(offsetof(PPCContext, lr) == 256);
static_assert(offsetof(PPCContext, ctr) == 264);
static_assert(offsetof(PPCContext, xer) == 272);
static_assert(offsetof(PPCContext, reserved) == 280);
static_assert(offsetof(PPCContext, msr) == 288);
static_assert(offsetof(PPCContext, cr0) == 292);
static_assert(offsetof(PPCContext, cr7) == 320);
static_assert(offsetof(PPCContext, fpscr) == 324);
static_assert(offsetof(PPCContext, f0) == 328);
static_assert(offsetof(PPCContext, f31) == 576);
static_assert(offsetof(PPCContext, v) == 592);
static_assert(offsetof(PPCContext, v127) == 592 + 127 * 16);
static_assert(sizeof(PPCContext) % 64 == 0);

// A generated guest function, an import implementation or a replacement.
using PPCFunc = void(PPCContext& ctx, uint8_t* base);
