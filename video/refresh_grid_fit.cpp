// The measuring half of the refresh grid: on-screen times numbered by refresh, a window of the
// last 20 s (at least 720 samples), and a two-pass least-squares fit with a slope common to
// all segments and an intercept per segment, outliers set aside by the median residual.

#include <algorithm>
#include <cmath>

#include "video/refresh_grid.h"

namespace video {
namespace {

constexpr double kNominalPeriodNs = 16'666'666.67;
constexpr size_t kWindowMinimum = 720;
constexpr int64_t kWindowAgeNs = 20'000'000'000;
constexpr int64_t kRecentAgeNs = 3'000'000'000;
constexpr size_t kRecentMinimum = 60;
constexpr double kRmsLimitNs = 500'000;
constexpr double kValidSpanNs = 1e10;

// Calls fn(begin, end) for each run of one segment in [first, size).
template <typename Fn>
void ForEachSegment(const std::deque<GridSample>& samples, size_t first, Fn fn) {
  size_t begin = first;
  while (begin < samples.size()) {
    size_t end = begin + 1;
    while (end < samples.size() && samples[end].segment == samples[begin].segment) ++end;
    fn(begin, end);
    begin = end;
  }
}

}  // namespace

void RefreshGridFit::Clear() {
  matched = false;
  fitValid = false;
  samples.clear();
  residuals.clear();
  period = 0;
  phase = 0;
  rms = 0;
  samplesUsed = 0;
  setAside = 0;
  span = 0;
}

void RefreshGridFit::SetDivisor(uint32_t n) {
  if (n < 1 || n > 4) n = 1;
  if (divisor == n && multiple == n) return;
  divisor = reportedDivisor = n;
  multiple = n;
  Clear();
}

void RefreshGridFit::SetRate(double hz) {
  const double x = hz / 60.0;
  if (x >= 0.975 && x <= 8) {
    if (divisor == 0 && multiple == x) return;
    divisor = reportedDivisor = 0;
    multiple = x;
  } else {
    if (divisor == 1 && multiple == 1) return;
    divisor = reportedDivisor = 1;
    multiple = 1;
  }
  Clear();
}

double RefreshGridFit::Slope(size_t first, double limit, bool* ok) const {
  double numerator = 0, denominator = 0;
  ForEachSegment(samples, first, [&](size_t begin, size_t end) {
    const GridSample& origin = samples[begin];
    double sumT = 0, sumK = 0;
    size_t n = 0;
    for (size_t i = begin; i < end; ++i) {
      if (limit >= 0 && residuals[i - first] > limit) continue;
      sumT += static_cast<double>(samples[i].time - origin.time);
      sumK += static_cast<double>(samples[i].index - origin.index);
      ++n;
    }
    if (n == 0) return;
    const double meanT = sumT / n, meanK = sumK / n;
    for (size_t i = begin; i < end; ++i) {
      if (limit >= 0 && residuals[i - first] > limit) continue;
      const double dk = static_cast<double>(samples[i].index - origin.index) - meanK;
      numerator += (static_cast<double>(samples[i].time - origin.time) - meanT) * dk;
      denominator += dk * dk;
    }
  });
  if (!(denominator > 0)) {
    *ok = false;
    return 0;
  }
  const double slope = numerator / denominator;
  *ok = slope > 0;
  return slope;
}

double RefreshGridFit::Residuals(size_t first, double slope, double limit) {
  residuals.resize(samples.size() - first);
  double lastMean = 0;
  ForEachSegment(samples, first, [&](size_t begin, size_t end) {
    const GridSample& origin = samples[begin];
    auto offset = [&](size_t i) {
      return static_cast<double>(samples[i].time - origin.time) -
             slope * static_cast<double>(samples[i].index - origin.index);
    };
    double sum = 0;
    size_t n = 0;
    for (size_t i = begin; i < end; ++i) {
      if (limit >= 0 && residuals[i - first] > limit) continue;
      sum += offset(i);
      ++n;
    }
    const double mean = n ? sum / n : 0;
    for (size_t i = begin; i < end; ++i) residuals[i - first] = std::fabs(offset(i) - mean);
    lastMean = mean;
  });
  return lastMean;
}

GridFitResult RefreshGridFit::Fit(size_t first) {
  GridFitResult r;
  if (samples.size() < first + 3) return r;
  bool ok = false;
  double slope = Slope(first, -1, &ok);
  if (!ok) return r;
  Residuals(first, slope, -1);

  const double limit = std::max(200'000.0, 5.9304 * Percentile(residuals, 500));
  // The second pass weighs each sample by the first pass's residual.
  const std::vector<double> firstPass = residuals;
  slope = Slope(first, limit, &ok);
  if (!ok) return r;
  residuals = firstPass;
  const double lastMean = Residuals(first, slope, limit);

  double squares = 0;
  for (size_t i = 0; i < firstPass.size(); ++i) {
    if (firstPass[i] > limit) {
      ++r.setAside;
    } else {
      squares += residuals[i] * residuals[i];
      ++r.kept;
    }
  }
  if (r.kept == 0) return r;
  size_t lastBegin = first, lastEnd = samples.size();
  ForEachSegment(samples, first, [&](size_t begin, size_t end) {
    r.span += slope * static_cast<double>(samples[end - 1].index - samples[begin].index);
    lastBegin = begin;
    lastEnd = end;
  });
  const GridSample& origin = samples[lastBegin];
  r.phase = origin.time +
            std::llround(slope * static_cast<double>(samples[lastEnd - 1].index - origin.index) + lastMean);
  r.rms = std::sqrt(squares / r.kept);
  r.period = slope;
  r.ok = true;
  return r;
}

void RefreshGridFit::AddSample(int64_t t) {
  int64_t index = 0;
  if (!samples.empty()) {
    const GridSample& newest = samples.back();
    const bool fromPhase = multiple > 1 && matched;
    const double stepPeriod = (fitValid || fromPhase) && period > 0 ? period : kNominalPeriodNs / multiple;
    const int64_t step = std::llround(static_cast<double>(t - (fromPhase ? phase : newest.time)) / stepPeriod);
    if (step < 1) return;
    if (static_cast<double>(step) > 8 * multiple) {
      ++segmentCounter;
    } else {
      index = newest.index + step;
    }
  }
  samples.push_back({t, index, segmentCounter});
  while (samples.size() > kWindowMinimum && samples.front().time < t - kWindowAgeNs) samples.pop_front();

  const double low = 58.5 * multiple, high = 61.5 * multiple;
  auto usable = [&](const GridFitResult& f) {
    return f.ok && f.rms <= kRmsLimitNs && (f.kept + f.setAside) * 0.1 >= f.setAside;
  };
  // Times are whole ns, so a display exactly at a band edge may fit a hair either side of it.
  auto inBand = [&](const GridFitResult& f) {
    const double rate = 1e9 / f.period;
    return rate >= low * (1 - 1e-9) && rate <= high * (1 + 1e-9);
  };
  GridFitResult fit = Fit(0);
  if (!(usable(fit) && inBand(fit))) {
    size_t recent = 0;
    while (recent < samples.size() && samples[samples.size() - 1 - recent].time >= t - kRecentAgeNs) ++recent;
    if (recent >= kRecentMinimum) {
      const size_t first = samples.size() - recent;
      GridFitResult last = Fit(first);
      if (usable(last) && inBand(last)) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(first));
        fit = last;
      }
    }
  }

  if (!usable(fit)) {
    matched = fitValid = false;
  } else {
    matched = inBand(fit);
    fitValid = matched && fit.span >= kValidSpanNs;
  }
  samplesUsed = static_cast<uint32_t>(samples.size());
  setAside = fit.setAside;
  rms = fit.rms;
  span = fit.span;
  reportedDivisor = divisor;
  if (fit.ok) {
    period = fit.period;
    phase = fit.phase;
  }
}

RefreshGridFitState RefreshGridFit::State() const {
  return {fitValid, period, phase, rms, samplesUsed, setAside, span, reportedDivisor};
}

}  // namespace video
