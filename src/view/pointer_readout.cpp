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
// A ridge stands at least this much over the quietest column near the pointer (3 dB): the ripples
// of a flat stretch are no ridges.
constexpr float kRidgeProminence = 1.41421356f;

bool OnRow(double column) {
  return column >= 0.0 && column <= kLastColumn;
}

// The relief's outline along `row` at screen x: the highest point (least y) of the row's top line
// over x and the (fractional) column there. In perspective the top of a column lies elsewhere on
// the screen than its foot, and a steep ridge folds the line, so the line is followed column by
// column. False when it does not pass over x.
bool TopAt(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp, int width,
           int height, int row, double x, double& topY, double& column) {
  const TSpectrumRow& bins = history.Row(row);
  const double z = waterfall_scene::RowDepth(row);
  bool found = false;
  TScreenPoint previous = frequency_scale::Project(mvp, width, height, bins[0].X, bins[0].Y, z);
  for (int c = 1; c < kHistoryBins; ++c) {
    const TScreenPoint next = frequency_scale::Project(mvp, width, height, bins[c].X, bins[c].Y, z);
    const double low = std::min(previous.X, next.X);
    const double high = std::max(previous.X, next.X);
    if (previous.Valid && next.Valid && x >= low && x <= high) {
      const double t = high > low ? (x - previous.X) / (next.X - previous.X) : 0.0;
      const double y = previous.Y + t * (next.Y - previous.Y);
      if (!found || y < topY) {
        topY = y;
        column = c - 1 + t;
        found = true;
      }
    }
    previous = next;
  }
  return found;
}

// The row under the point: the first from the front whose outline is at or above it, or the one
// in front of it when that lies nearer; -1 when the point lies above every row. `column`: where
// the chosen row's outline passes over x.
int RowAt(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp, int width,
          int height, double x, double y, double& column) {
  int frontRow = -1;
  double frontTop = 0.0;
  double frontColumn = 0.0;
  for (int row = 0; row < kHistoryRows; ++row) {
    double top = 0.0;
    double at = 0.0;
    if (!TopAt(history, mvp, width, height, row, x, top, at)) continue;
    if (y >= top) {
      const bool front = frontRow >= 0 && (frontTop - y) < (y - top);
      column = front ? frontColumn : at;
      return front ? frontRow : row;
    }
    frontRow = row;
    frontTop = top;
    frontColumn = at;
  }
  return -1;
}

double Decibels(double magnitude) {
  return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

// Distance on the screen from p to the segment a..b.
double DistanceToSegment(double px, double py, const TScreenPoint& a, const TScreenPoint& b) {
  const double dx = b.X - a.X;
  const double dy = b.Y - a.Y;
  const double length2 = dx * dx + dy * dy;
  const double t =
      length2 > 0.0 ? std::clamp(((px - a.X) * dx + (py - a.Y) * dy) / length2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (a.X + t * dx), py - (a.Y + t * dy));
}

// Whether column k of a row is a ridge's peak: louder than both neighbours, in the picture (a
// level above 0) and standing out of the columns around it.
bool IsPeak(const TSpectrumRow& bins, int k) {
  constexpr int kAround = 3;
  const float m = bins[k].Raw;
  if (!(m > bins[k - 1].Raw && m >= bins[k + 1].Raw)) return false;
  if (!(bins[k - 1].Raw > 0.0f && bins[k + 1].Raw > 0.0f && bins[k].Level > 0.0f)) return false;
  float quietest = m;
  for (int j = std::max(0, k - kAround); j <= std::min(kLastColumn, k + kAround); ++j) {
    quietest = std::min(quietest, bins[j].Raw);
  }
  return m >= quietest * kRidgeProminence;
}

struct TRidge {
  int Row = -1;
  int Column = 0;
};

// The ridge nearest to the point among rows 0..lastRow, within ridgePixels of the line from its
// peak down to its foot as drawn; none when no ridge is that near.
TRidge NearestRidge(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp, int width,
                    int height, double x, double y, int lastRow, double ridgePixels) {
  TRidge nearest;
  double least = ridgePixels;
  for (int row = 0; row <= lastRow; ++row) {
    const TSpectrumRow& bins = history.Row(row);
    const double z = waterfall_scene::RowDepth(row);
    for (int k = 1; k < kLastColumn; ++k) {
      if (!IsPeak(bins, k)) continue;
      const TScreenPoint top =
          frequency_scale::Project(mvp, width, height, bins[k].X, bins[k].Y, z);
      const TScreenPoint foot = frequency_scale::Project(mvp, width, height, bins[k].X, 0.0, z);
      if (!top.Valid || !foot.Valid) continue;
      if (x < std::min(top.X, foot.X) - least || x > std::max(top.X, foot.X) + least) continue;
      const double distance = DistanceToSegment(x, y, top, foot);
      if (distance <= least) {
        least = distance;
        nearest = {row, k};
      }
    }
  }
  return nearest;
}

// The peak placed between columns by the parabola through the natural logarithms of its and its
// neighbours' magnitudes: its column and level in dB.
void RefinePeak(const TSpectrumRow& bins, int k, double& column, double& db) {
  const double a = std::log(bins[k - 1].Raw);
  const double b = std::log(bins[k].Raw);
  const double c = std::log(bins[k + 1].Raw);
  const double curve = a - 2.0 * b + c;  // < 0 at a strict maximum
  const double offset = curve < 0.0 ? 0.5 * (a - c) / curve : 0.0;
  column = k + offset;
  db = Decibels(std::exp(b - 0.25 * (a - c) * offset));
}

}  // namespace

std::optional<TReadout> Read(const TSpectrumHistory& history, const waterfall_scene::TMatrix& mvp,
                             int width, int height, double x, double y, double ridgePixels) {
  double column = 0.0;
  const int under = RowAt(history, mvp, width, height, x, y, column);
  // A ridge of the row under the point or of one in front of it (drawn over it), or of any row
  // when the point lies just above the relief.
  const TRidge ridge = NearestRidge(history, mvp, width, height, x, y,
                                    under >= 0 ? under : kHistoryRows - 1, ridgePixels);
  const int row = ridge.Row >= 0 ? ridge.Row : under;
  if (row < 0 || !history.RowCaptured(row)) return std::nullopt;
  TReadout readout;
  readout.Row = row;
  readout.Axis = history.RowAxis(row);
  readout.AgeSeconds = history.RowAgeSeconds(row);
  readout.OnRidge = ridge.Row >= 0;
  if (readout.OnRidge) {
    RefinePeak(history.Row(row), ridge.Column, readout.Column, readout.LevelDb);
    readout.ResolutionHz = kRidgeResolutionHz;
  } else {
    readout.Column = column;
    readout.LevelDb = Decibels(history.Row(row)[std::lround(column)].Raw);
  }
  readout.Hz = frequency_scale::ColumnHz(readout.Axis, readout.Column);
  if (!readout.OnRidge) {
    readout.ResolutionHz = frequency_scale::ResolutionHz(readout.Axis, readout.Hz);
  }
  const double frontColumn = frequency_scale::ColumnOf(history.RowAxis(0), readout.Hz);
  if (OnRow(frontColumn)) {
    readout.Marker = frequency_scale::ColumnFoot(mvp, width, height, frontColumn);
  }
  return readout;
}

std::vector<std::string> Lines(const TReadout& readout) {
  std::vector<std::string> lines;
  lines.push_back(frequency_scale::FormatHz(readout.Hz, readout.ResolutionHz));
  if (readout.Hz > 0.0)
    lines.push_back(frequency_scale::FormatNote(frequency_scale::NearestNote(readout.Hz)));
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
