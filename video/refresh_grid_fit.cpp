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

}  // namespace

// Old samples are numbered in refreshes of the previous rate, so none can be kept when the
// multiple changes. The setters return before this when nothing changed, which preserves the
// running fit.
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
  // Accepts 58.5 to 480 Hz. 144 Hz gives a multiple of 2.4 and divisor 0, which RefreshGrid::N
  // treats as 1.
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

// Needs at least one sample from first on, which Fit ensures. segmentEnds_ holds exclusive ends:
// five samples whose segment changes at the fourth give 3 and 5.
void RefreshGridFit::Gather(size_t first) {
  const size_t n = samples.size() - first;
  dt_.resize(n);
  dk_.resize(n);
  segmentEnds_.clear();
  auto it = samples.begin() + static_cast<std::ptrdiff_t>(first);
  const GridSample* origin = &*it;
  for (size_t i = 0; i < n; ++i, ++it) {
    if (it->segment != origin->segment) {
      segmentEnds_.push_back(i);
      origin = &*it;
    }
    // Relative to the segment's first sample, so the sums keep their precision.
    dt_[i] = static_cast<double>(it->time - origin->time);
    dk_[i] = static_cast<double>(it->index - origin->index);
  }
  segmentEnds_.push_back(n);
}

// Each segment's sums are taken about its own means, which removes its intercept and lets
// separately numbered segments share one slope. Indices 0, 1, 2 at times 0, 10, 20 add 50 - 30 =
// 20 above and 5 - 3 = 2 below: slope 10. A limit of 0 or more reads residuals, so Residuals must
// have run first.
double RefreshGridFit::Slope(double limit, bool* ok) {
  double numerator = 0, denominator = 0;
  size_t begin = 0;
  segmentMeans_.resize(segmentEnds_.size() * 2);
  for (size_t s = 0; s < segmentEnds_.size(); ++s) {
    const size_t end = segmentEnds_[s];
    double sumT = 0, sumK = 0, sumTK = 0, sumKK = 0, n = 0;
    for (size_t i = begin; i < end; ++i) {
      const double w = limit < 0 || residuals[i] <= limit ? 1.0 : 0.0;
      sumT += w * dt_[i];
      sumK += w * dk_[i];
      sumTK += w * dt_[i] * dk_[i];
      sumKK += w * dk_[i] * dk_[i];
      n += w;
    }
    if (n > 0) {
      numerator += sumTK - sumT * sumK / n;
      denominator += sumKK - sumK * sumK / n;
      segmentMeans_[2 * s] = sumT / n;
      segmentMeans_[2 * s + 1] = sumK / n;
    } else {
      segmentMeans_[2 * s] = segmentMeans_[2 * s + 1] = 0;
    }
    begin = end;
  }
  // Fails when no segment has two kept samples at different indices; the negated test also catches
  // NaN.
  if (!(denominator > 0)) {
    *ok = false;
    return 0;
  }
  const double slope = numerator / denominator;
  *ok = slope > 0;
  return slope;
}

// Relies on segmentMeans_ from the latest Slope call, which already reflect the limit, so the
// second argument goes unused. Samples outside the limit get a residual too.
double RefreshGridFit::Residuals(double slope, double) {
  // The per-segment means of dt - slope x dk over the samples the slope was taken from.
  residuals.resize(dt_.size());
  size_t begin = 0;
  double mean = 0;
  for (size_t s = 0; s < segmentEnds_.size(); ++s) {
    const size_t end = segmentEnds_[s];
    mean = segmentMeans_[2 * s] - slope * segmentMeans_[2 * s + 1];
    for (size_t i = begin; i < end; ++i) residuals[i] = std::fabs(dt_[i] - slope * dk_[i] - mean);
    begin = end;
  }
  return mean;
}

GridFitResult RefreshGridFit::Fit(size_t first) {
  GridFitResult r;
  if (samples.size() < first + 3) return r;
  Gather(first);
  bool ok = false;
  double slope = Slope(-1, &ok);
  if (!ok) return r;
  Residuals(slope, -1);

  // The floor of 0.2 ms keeps a very steady display from losing good samples: a 20 us median would
  // otherwise give 119 us. A 100 us median gives 593 us.
  const double limit = std::max(200'000.0, 5.9304 * Percentile(residuals, 500));
  // The second pass weighs each sample by the first pass's residual.
  slope = Slope(limit, &ok);
  if (!ok) return r;
  kept_.resize(residuals.size());
  // Must be recorded before the next Residuals call overwrites the values that the second slope
  // was weighted by.
  for (size_t i = 0; i < residuals.size(); ++i) kept_[i] = residuals[i] <= limit;
  const double lastMean = Residuals(slope, limit);

  double squares = 0;
  for (size_t i = 0; i < residuals.size(); ++i) {
    if (kept_[i]) {
      squares += residuals[i] * residuals[i];
      ++r.kept;
    } else {
      ++r.setAside;
    }
  }
  if (r.kept == 0) return r;
  size_t begin = 0;
  for (size_t end : segmentEnds_) {
    // Adds up the time inside segments only, so pauses between them don't count towards a valid
    // span.
    r.span += slope * (dk_[end - 1] - dk_[begin]);
    begin = end;
  }
  const size_t lastBegin = segmentEnds_.size() > 1 ? segmentEnds_[segmentEnds_.size() - 2] : 0;
  // The fitted time of the newest sample's refresh, not its measured time, so that sample's jitter
  // is smoothed out.
  r.phase = samples[first + lastBegin].time + std::llround(slope * dk_.back() + lastMean);
  r.rms = std::sqrt(squares / r.kept);
  r.period = slope;
  r.ok = true;
  return r;
}

// Numbers the new time by refresh, trims the window and refits, so the state follows each accepted
// sample.
void RefreshGridFit::AddSample(int64_t t) {
  int64_t index = 0;
  if (!samples.empty()) {
    const GridSample& newest = samples.back();
    // At more than one refresh per 60 Hz frame a step is short, so jitter could misnumber it.
    // Counting from the fitted phase, which belongs to the newest sample, leaves out that sample's
    // error.
    const bool fromPhase = multiple > 1 && matched;
    const double stepPeriod = (fitValid || fromPhase) && period > 0 ? period : kNominalPeriodNs / multiple;
    const int64_t step = std::llround(static_cast<double>(t - (fromPhase ? phase : newest.time)) / stepPeriod);
    // A time that rounds to the same refresh or an earlier one is dropped, and the fit stays as it
    // was.
    if (step < 1) return;
    // After a long gap the count would be unreliable, so a new segment starts at index 0. At 120
    // Hz that is more than 16 refreshes, about 133 ms.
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
  // After a change of rate, old samples could spoil the full window for up to 20 s. The last 3 s
  // are tried alone, and if they fit, everything older is erased for good.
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
    // A matching rate isn't enough for the lock; the segments must also cover 10 s.
    fitValid = matched && fit.span >= kValidSpanNs;
  }
  samplesUsed = static_cast<uint32_t>(samples.size());
  setAside = fit.setAside;
  rms = fit.rms;
  span = fit.span;
  reportedDivisor = divisor;
  // A failed fit leaves the old period and phase in place, but fitValid is already false.
  if (fit.ok) {
    period = fit.period;
    phase = fit.phase;
  }
}

RefreshGridFitState RefreshGridFit::State() const {
  return {fitValid, period, phase, rms, samplesUsed, setAside, span, reportedDivisor};
}

}  // namespace video
