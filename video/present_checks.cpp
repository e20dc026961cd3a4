// Present checks (see present_checks.h).

#include "video/present_checks.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/file.h"

namespace video {
namespace {

// Picks the frames to save and turns their read-back texels into file bytes. ChooseShot advances
// the caller's state and names a shot; the pixel functions later unpack each texel by its format.
// PQ values are decoded to light, scaled by the paper white and moved to BT.709, where the PFM
// stops, while the PPM goes on to clamped sRGB bytes. The one thing kept here between calls is the
// listener for saved frames, atomic so that setting and calling it may happen on different
// threads.
std::atomic<FrameSavedListener> g_saved{nullptr};

// Splits a half float into 1 sign, 5 exponent and 10 mantissa bits. 0x3c00 has exponent 15 and
// mantissa 0, so it becomes 1024 * 2^-10 = 1.
float HalfToFloat(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  float value;
  if (exponent == 0) {
    // Subnormals have no implied leading one; they count in steps of 2^-24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa != 0 ? NAN : INFINITY;
  } else {
    // 25 is the exponent bias of 15 plus the 10 mantissa bits, as the mantissa is taken as a whole
    // number with its leading one put in.
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return (h & 0x8000) != 0 ? -value : value;
}

// SMPTE ST 2084 in nits; 0 at or below the curve's zero point.
double PqToNits(double e) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1 / m2);
  // Below c1 the base of the next power would be negative and the result NaN. At e = 1 the
  // quotient is 0.1640625 / 0.1640625, which gives the full 10000 nits.
  if (p <= c1) return 0;
  return 10000 * std::pow((p - c1) / (c2 - c3 * p), 1 / m1);
}

// Light outside 0..1 is clipped before encoding, so highlights over the paper white all end at
// 255. Linear 0.5 encodes to about 0.735, byte 188.
std::uint8_t SrgbByte(double linear) {
  const double c = std::clamp(linear, 0.0, 1.0);
  const double encoded = c < 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(encoded * 255));
}

// The channels of a 10-bit texel as 0..1, in R, G, B order.
std::array<float, 3> TenBit(std::uint32_t texel, VkFormat format) {
  // Ten bits a channel from the bottom up; the two alpha bits at the top are ignored.
  const float low = (texel & 0x3ff) / 1023.0f, mid = ((texel >> 10) & 0x3ff) / 1023.0f,
              high = ((texel >> 20) & 0x3ff) / 1023.0f;
  // A2B10G10R10 keeps red in the low bits, A2R10G10B10 blue.
  if (format == VK_FORMAT_A2B10G10R10_UNORM_PACK32) return {low, mid, high};
  return {high, mid, low};
}

}  // namespace

// Every comma adds an entry, so "5," gives 5 and 0. The order is kept unsorted, and ChooseShot
// works through it as given.
std::vector<double> PresentCheckTimes(const char* text) {
  std::vector<double> times;
  if (text == nullptr) return times;
  std::string_view rest(text);
  while (true) {
    const std::size_t comma = rest.find(',');
    times.push_back(std::atof(std::string(rest.substr(0, comma)).c_str()));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return times;
}

int PresentCheckKind(const char* text) {
  if (text == nullptr) return 0;
  if (std::strcmp(text, "between") == 0) return 1;
  if (std::strcmp(text, "real") == 0) return 2;
  return 0;
}

// Seconds count from the first call, not from the start of the process. Every call counts as a
// frame, filtered or not, and yields at most one shot, with a due check going before a UI request.
ShotChoice ChooseShot(PresentCheckState& s, double now, float betweenTime, bool fresh, bool readable,
                      const std::function<bool()>& shotRequested) {
  if (!s.started) {
    s.started = true;
    s.start = now;
  }
  ++s.frames;
  const double elapsed = now - s.start;
  // Kind 1 passes over frames without an in-between time; kind 2 passes over in-between pictures
  // and repeats of an old one. A filtered frame can still take a UI shot.
  const bool filtered = (s.kind == 1 && betweenTime == 0) || (s.kind == 2 && (betweenTime != 0 || !fresh));
  if (!filtered && !s.times.empty()) {
    const bool single = s.times.size() == 1;
    // A single time gives three checks, on frames whose count is a multiple of 30 once that time
    // has passed. Several times give one check each: "5,10" saves number 0 on the first allowed
    // frame from 5 s and number 1 from 10 s.
    const bool due = single ? s.next < 3 && s.frames % 30 == 0 && elapsed >= s.times[0]
                            : s.next < s.times.size() && elapsed >= s.times[s.next];
    if (due) {
      if (!readable) {
        std::fprintf(stderr, "[video] DFMNW_CHECK_PRESENT_SEC: this swapchain can't be read back\n");
        // Moves past the end of both modes, so no check falls due again and the message is printed
        // once.
        s.next = std::max<std::size_t>(s.times.size(), 3);
        return {};
      }
      return {ShotKind::kCheck, static_cast<int>(s.next++)};
    }
  }
  if (!shotRequested || !shotRequested()) return {};
  if (!readable) {
    std::fprintf(stderr, "[video] DFMNW_UI_KEYS Shot: this swapchain can't be read back\n");
    return {};
  }
  // UI shots have their own counter, so they leave no holes in the check numbers.
  return {ShotKind::kUiShot, s.uiShots++};
}

// The primaries are converted after decoding because the matrix holds only for linear light. Each
// row sums to 1, so grey stays grey: 200 nits over a paper white of 200 gives 1 in all three
// channels. Saturated BT.2020 colours can come out negative.
std::array<float, 3> PqToLinear709(float r, float g, float b, float paperWhite) {
  // A paper white of zero or less becomes 1 nit, which keeps the division defined.
  const double white = paperWhite > 0 ? paperWhite : 1;
  const double lr = PqToNits(r) / white, lg = PqToNits(g) / white, lb = PqToNits(b) / white;
  return {static_cast<float>(1.660491 * lr - 0.5876411 * lg - 0.0728499 * lb),
          static_cast<float>(-0.1245505 * lr + 1.1328999 * lg - 0.0083494 * lb),
          static_cast<float>(-0.0181508 * lr - 0.1005789 * lg + 1.1187297 * lb)};
}

std::array<std::uint8_t, 3> PqToSrgb8(float r, float g, float b, float paperWhite) {
  const std::array<float, 3> linear = PqToLinear709(r, g, b, paperWhite);
  return {SrgbByte(linear[0]), SrgbByte(linear[1]), SrgbByte(linear[2])};
}

bool IsTenBitFormat(VkFormat format) {
  return format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || format == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
}

bool IsBgr8Format(VkFormat format) {
  return format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
}

std::vector<std::uint8_t> ShownPixelsToRgb(const void* pixels, std::uint32_t width, std::uint32_t height,
                                           VkFormat format, bool pq, float paperWhite) {
  const std::size_t count = std::size_t(width) * height;
  std::vector<std::uint8_t> rgb;
  const auto* bytes = static_cast<const std::uint8_t*>(pixels);
  if (IsBgr8Format(format) || format == VK_FORMAT_R8G8B8A8_UNORM || format == VK_FORMAT_R8G8B8A8_SRGB) {
    // The 8-bit bytes are copied without any transfer curve; only red and blue change places for
    // the BGR formats.
    const bool swap = IsBgr8Format(format);
    rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* t = bytes + i * 4;
      rgb[i * 3 + 0] = swap ? t[2] : t[0];
      rgb[i * 3 + 1] = t[1];
      rgb[i * 3 + 2] = swap ? t[0] : t[2];
    }
  } else if (IsTenBitFormat(format)) {
    rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t texel;
      // Copied out rather than read through a cast pointer, which would depend on the buffer's
      // alignment.
      std::memcpy(&texel, bytes + i * 4, 4);
      const std::array<float, 3> c = TenBit(texel, format);
      // Ten-bit texels are decoded as PQ whatever `pq` says; the flag matters only to half floats.
      const std::array<std::uint8_t, 3> out = PqToSrgb8(c[0], c[1], c[2], paperWhite);
      std::copy(out.begin(), out.end(), rgb.begin() + i * 3);
    }
  } else if (format == VK_FORMAT_R16G16B16A16_SFLOAT) {
    rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t h[3];
      std::memcpy(h, bytes + i * 8, sizeof h);
      const float r = HalfToFloat(h[0]), g = HalfToFloat(h[1]), b = HalfToFloat(h[2]);
      if (pq) {
        const std::array<std::uint8_t, 3> out = PqToSrgb8(r, g, b, paperWhite);
        std::copy(out.begin(), out.end(), rgb.begin() + i * 3);
      } else {
        // Without `pq` the half floats are taken as linear light with 1.0 as white, so the paper
        // white plays no part.
        rgb[i * 3 + 0] = SrgbByte(r);
        rgb[i * 3 + 1] = SrgbByte(g);
        rgb[i * 3 + 2] = SrgbByte(b);
      }
    }
  }
  return rgb;
}

std::vector<std::uint8_t> ShownPixelsToPfm(const void* pixels, std::uint32_t width, std::uint32_t height,
                                           VkFormat format, float paperWhite) {
  std::vector<std::uint8_t> out;
  if (!IsTenBitFormat(format)) return out;
  // The negative scale in the third header line marks the floats as little-endian.
  const std::string header = fmt::format("PF\n{} {}\n-1.0\n", width, height);
  out.assign(header.begin(), header.end());
  out.reserve(out.size() + std::size_t(width) * height * 12);
  const auto* bytes = static_cast<const std::uint8_t*>(pixels);
  // Tests before it decrements, so the unsigned row runs from height - 1 down to 0 without
  // wrapping, and a height of 0 gives no rows.
  for (std::uint32_t row = height; row-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t texel;
      std::memcpy(&texel, bytes + (std::size_t(row) * width + x) * 4, 4);
      const std::array<float, 3> c = TenBit(texel, format);
      const std::array<float, 3> linear = PqToLinear709(c[0], c[1], c[2], paperWhite);
      // Little-endian on every host this builds for.
      const auto* raw = reinterpret_cast<const std::uint8_t*>(linear.data());
      out.insert(out.end(), raw, raw + 12);
    }
  }
  return out;
}

bool WritePpm(const std::string& path, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb) {
  std::string bytes = fmt::format("P6\n{} {}\n255\n", width, height);
  bytes.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  const int error = platform::WriteFileWhole(path, bytes);
  // The writer returns its error number; it is put in errno for the caller to report, and success
  // sets errno to 0.
  errno = error;
  return error == 0;
}

// An in-between time takes precedence over the shift, which is named only for game frames and only
// when it isn't 0.
std::string ShownPictureText(bool picture, float betweenTime, float shift) {
  if (!picture) return " (no game picture, the UI alone)";
  if (betweenTime != 0) return fmt::format(" (an in-between picture at {:.3f})", betweenTime);
  return fmt::format(" (a game frame{})", shift != 0 ? fmt::format(", shift {:.3f}", shift) : std::string());
}

void SetFrameSavedListener(FrameSavedListener listener) { g_saved.store(listener); }

// The pointer is loaded once, so a listener removed between the test and the call can't leave a
// null call.
void NoteFrameSaved(const char* path) {
  if (const FrameSavedListener listener = g_saved.load()) listener(path);
}

}  // namespace video
