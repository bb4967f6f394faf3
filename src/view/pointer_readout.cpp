#include "view/pointer_readout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pointer_readout {
namespace {

using frequency_scale::ColumnAtX;
using frequency_scale::TScreenPoint;

constexpr int kLastColumn = kHistoryBins - 1;
constexpr double kRidgeResolutionHz = 1.0;

bool OnRow(double column) {
  return column >= 0.0 && column <= kLastColumn;
}

// Screen y of the relief's top edge along row `row` at a fractional column (heights interpolated
// between the columns).
double TopY(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp, int width,
            int height, int row, double column) {
  const TSpectrumRow& bins = history.Row(row);
  const int left = std::clamp(static_cast<int>(std::floor(column)), 0, kLastColumn - 1);
  const double t = column - left;
  const double y = bins[left].Y * (1.0 - t) + bins[left + 1].Y * t;
  const TScreenPoint top = frequency_scale::Project(
      mvp, width, height, column * kBinSpacing, y, waterfall_scene::RowDepth(row));
  return top.Valid ? top.Y : std::numeric_limits<double>::quiet_NaN();
}

// The row under the point: the first from the front whose top edge is at or above it, or the one
// in front of it when that lies nearer; -1 when the point lies above every row.
int RowAt(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp, int width,
          int height, double x, double y) {
  int frontRow = -1;
  double frontTop = 0.0;
  for (int row = 0; row < kHistoryRows; ++row) {
    const double column = ColumnAtX(mvp, width, height, x, row);
    if (!OnRow(column)) continue;
    const double top = TopY(history, mvp, width, height, row, column);
    if (std::isnan(top)) continue;
    if (y >= top) {
      if (frontRow < 0) return row;
      // Between the front row's top edge and this one's: the nearer of the two.
      return (frontTop - y) < (y - top) ? frontRow : row;
    }
    frontRow = row;
    frontTop = top;
  }
  return -1;
}

double Decibels(double magnitude) {
  return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

// The loudest column within [from, to] that is louder than both neighbours, placed between columns
// by the parabola through the natural logarithms of its and its neighbours' magnitudes.
bool RidgePeak(const TSpectrumRow& bins, double from, double to, double& column, double& db) {
  const int first = std::max(1, static_cast<int>(std::ceil(from)));
  const int last = std::min(kLastColumn - 1, static_cast<int>(std::floor(to)));
  int best = -1;
  for (int k = first; k <= last; ++k) {
    const float m = bins[k].Raw;
    if (!(m > bins[k - 1].Raw && m >= bins[k + 1].Raw && bins[k - 1].Raw > 0.0f)) continue;
    if (!(bins[k + 1].Raw > 0.0f)) continue;
    if (best < 0 || m > bins[best].Raw) best = k;
  }
  if (best < 0) return false;
  const double a = std::log(bins[best - 1].Raw);
  const double b = std::log(bins[best].Raw);
  const double c = std::log(bins[best + 1].Raw);
  const double curve = a - 2.0 * b + c;  // < 0 at a strict maximum
  const double offset = curve < 0.0 ? 0.5 * (a - c) / curve : 0.0;
  column = best + offset;
  db = Decibels(std::exp(b - 0.25 * (a - c) * offset));
  return true;
}

}  // namespace

std::optional<TReadout> Read(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp,
                             int width, int height, double x, double y, double ridgePixels) {
  const int row = RowAt(history, mvp, width, height, x, y);
  if (row < 0 || !history.RowCaptured(row)) return std::nullopt;
  TReadout readout;
  readout.Row = row;
  readout.Axis = history.RowAxis(row);
  readout.AgeSeconds = history.RowAgeSeconds(row);
  const TSpectrumRow& bins = history.Row(row);
  const double column = ColumnAtX(mvp, width, height, x, row);
  double from = ColumnAtX(mvp, width, height, x - ridgePixels, row);
  double to = ColumnAtX(mvp, width, height, x + ridgePixels, row);
  if (from > to) std::swap(from, to);
  double peakColumn = 0.0;
  double peakDb = 0.0;
  readout.OnRidge = RidgePeak(bins, from, to, peakColumn, peakDb);
  if (readout.OnRidge) {
    readout.Column = peakColumn;
    readout.LevelDb = peakDb;
    readout.ResolutionHz = kRidgeResolutionHz;
  } else {
    readout.Column = column;
    readout.LevelDb = Decibels(bins[std::lround(column)].Raw);
  }
  readout.Hz = frequency_scale::ColumnHz(readout.Axis, readout.Column);
  if (!readout.OnRidge) readout.ResolutionHz = frequency_scale::ResolutionHz(readout.Axis, readout.Hz);
  const double frontColumn = frequency_scale::ColumnOf(history.RowAxis(0), readout.Hz);
  if (OnRow(frontColumn)) {
    readout.Marker = frequency_scale::ColumnFoot(mvp, width, height, frontColumn);
  }
  return readout;
}

std::vector<std::string> Lines(const TReadout& readout) {
  std::vector<std::string> lines;
  lines.push_back(frequency_scale::FormatHz(readout.Hz, readout.ResolutionHz));
  if (readout.Hz > 0.0) lines.push_back(frequency_scale::FormatNote(frequency_scale::NearestNote(readout.Hz)));
  char text[32];
  if (std::isfinite(readout.LevelDb)) {
    std::snprintf(text, sizeof text, "%.1f dBFS", readout.LevelDb);
  } else {
    std::snprintf(text, sizeof text, "silent");
  }
  lines.push_back(text);
  // Row 0 reads "0.00 s", not "-0.00 s".
  std::snprintf(text, sizeof text, "%.2f s", readout.AgeSeconds > 0.0 ? -readout.AgeSeconds : 0.0);
  lines.push_back(text);
  return lines;
}

}  // namespace pointer_readout
