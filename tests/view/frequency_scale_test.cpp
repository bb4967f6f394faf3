// The waterfall's frequency scale, checked against values worked out by hand and against an
// independent projection of the scene (scene_points.h, Qt's own matrices): column <-> frequency on
// both axes, frequency -> note and cents, pixel <-> frequency at three view sizes, and the tick
// layout (labels apart and inside the view, fewer where the edge is narrow).
#include "view/frequency_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "scene_points.h"
#include "view/waterfall_scene.h"

namespace {

using namespace frequency_scale;

// A linear column is one FFT bin, 44100 / 1024 Hz wide. A musical column c lies at 20 * 1000^(c /
// 511) Hz, so column 100 gives 20 * 3.8644 = 77.288 Hz.
TEST(FrequencyScaleTest, PlacesColumnsOnBothAxes) {
  const struct {
    TFrequencyAxis axis;
    double column;
    double hz;
  } cases[] = {
      {faLinear, 0.0, 0.0},
      {faLinear, 10.0, 430.6640625},  // 10 * 44100 / 1024
      {faLinear, 511.0, 22006.93359375},
      {faMusical, 0.0, 20.0},
      {faMusical, 100.0, 77.28836932},
      {faMusical, 255.5, 632.45553203},  // the geometric middle of 20 Hz .. 20 kHz
      {faMusical, 511.0, 20000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " column " << c.column);
    // Relative to the frequency above 1 Hz, absolute below it, because a purely relative tolerance
    // would be zero for the 0 Hz case.
    EXPECT_NEAR(ColumnHz(c.axis, c.column), c.hz, 1e-6 * std::max(1.0, c.hz));
    EXPECT_NEAR(ColumnOf(c.axis, c.hz), c.column, 1e-6);
  }
}

// Cents are 1200 * log2(hz / note). 453 Hz lies 50.4 cents above A4, just past the halfway point,
// so it must come out as A#4 at -49.6 instead.
TEST(FrequencyScaleTest, NamesTheNearestNoteWithItsCents) {
  const struct {
    double hz;
    const char* note;
    double cents;
  } cases[] = {
      {440.0, "A4", 0.0},      {445.0, "A4", 19.562},  {430.0, "A4", -39.800},
      {453.0, "A#4", -49.591}, {261.6256, "C4", 0.0},  {466.1638, "A#4", 0.0},
      {27.5, "A0", 0.0},       {16744.04, "C10", 0.0}, {20.0, "D#0", 48.682},
      {100.0, "G2", 34.996},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    const TNote note = NearestNote(c.hz);
    EXPECT_EQ(NoteName(note.Midi), c.note);
    EXPECT_NEAR(note.Cents, c.cents, 0.01);
  }
  // MIDI octaves start at -1, so the lowest note covers a negative octave number in the name.
  EXPECT_EQ(NoteName(0), "C-1");
  EXPECT_NEAR(NoteHz(60), 261.6256, 1e-4);
}

// The rounding step follows the resolution down to a power of ten: 43.07 rounds to tens (447
// becomes 450), 135 to hundreds (9876 becomes 9.9 kHz). The unit is chosen after rounding, which
// is why 999.6 reads 1.000 kHz and not 1000 Hz.
TEST(FrequencyScaleTest, FormatsWhatTheAxisResolves) {
  const struct {
    double hz;
    double resolution;
    const char* text;
  } cases[] = {
      {440.2, 1.0, "440 Hz"},     {440.2, 43.07, "440 Hz"},    {447.0, 43.07, "450 Hz"},
      {1234.5, 1.0, "1.235 kHz"}, {1234.5, 43.07, "1.23 kHz"}, {9876.0, 135.0, "9.9 kHz"},
      {0.4, 43.07, "0 Hz"},       {999.6, 1.0, "1.000 kHz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHz(c.hz, c.resolution), c.text) << c.hz << " at " << c.resolution;
  }
  // Cents are rounded to whole numbers and carry a sign even at zero.
  EXPECT_EQ(FormatNote({69, 3.4}), "A4 +3 ct");
  EXPECT_EQ(FormatNote({61, -12.6}), "C#4 -13 ct");
  EXPECT_EQ(FormatNote({69, 0.2}), "A4 +0 ct");
}

// The views of the picture tests and the window: the program's own size, a small one and full
// screen.
struct TViewSize {
  int width;
  int height;
};
// The tests below pick sizes by index: 0 is the program's own, 1 the narrow one, 2 full screen.
// Keep the order when adding a size.
constexpr TViewSize kSizes[] = {{551, 565}, {240, 240}, {1920, 1040}};

TEST(FrequencyScaleTest, MapsPixelsToFrequenciesAndBackAsTheSceneIsProjected) {
  const double frequencies[] = {50.0, 261.6256, 440.0, 1000.0, 4186.0, 12000.0, 19000.0};
  for (const TViewSize size : kSizes) {
    const waterfall_scene::TMatrix mvp = waterfall_scene::ViewProjection(size.width, size.height);
    for (const TFrequencyAxis axis : {faLinear, faMusical}) {
      for (const double hz : frequencies) {
        SCOPED_TRACE(testing::Message()
                     << size.width << "x" << size.height << " axis " << axis << " " << hz << " Hz");
        // Usually fractional: 50 Hz on the linear axis is column 50 * 1024 / 44100 = 1.161.
        const double column = ColumnOf(axis, hz);
        const QPointF expected =
            scene::Project(QVector3D(static_cast<float>(column * scene::kBinX), 0.0f, 0.0f),
                           size.width, size.height);
        const TScreenPoint foot = ColumnFoot(mvp, size.width, size.height, column);
        // The coordinates mean something only for a valid point, so a failure here ends the test
        // before they are compared.
        ASSERT_TRUE(foot.Valid);
        EXPECT_NEAR(foot.X, expected.x(), 0.05);
        EXPECT_NEAR(foot.Y, expected.y(), 0.05);
        // Starts from the independently projected x, not from foot.X, so an error in ColumnFoot
        // cannot cancel out against the same error in its inverse.
        const double back = ColumnHz(axis, ColumnAtX(mvp, size.width, size.height, expected.x()));
        EXPECT_NEAR(back, hz, 1e-4 * hz);
      }
    }
  }
}

TEST(FrequencyScaleTest, FindsTheColumnUnderAPixelOnOlderRows) {
  const waterfall_scene::TMatrix mvp = waterfall_scene::ViewProjection(551, 565);
  // Perspective draws older rows narrower, so one pixel x belongs to a different column on each
  // row; the row argument has to account for that.
  for (const int row : {1, 15, 30}) {
    for (const double column : {0.0, 100.5, 511.0}) {
      const QPointF at = scene::Project(
          QVector3D(static_cast<float>(column * scene::kBinX), 0.0f, -row * scene::kRowDepth), 551,
          565);
      EXPECT_NEAR(ColumnAtX(mvp, 551, 565, at.x(), row), column, 0.01) << "row " << row;
    }
  }
}

// Gives LayOutScale a label width that does not depend on installed fonts: "10k" measures 21
// pixels.
double SevenPixelsAChar(const std::string& label) {
  return 7.0 * static_cast<double>(label.size());
}

// Drops unlabelled ticks and forgets positions, so callers compare only which labels appear. The
// set sorts as text ("C10" before "C2"), which does not matter when two sets are compared.
std::set<std::string> Labels(const std::vector<TTick>& ticks) {
  std::set<std::string> labels;
  for (const TTick& t : ticks) {
    if (!t.Label.empty()) labels.insert(t.Label);
  }
  return labels;
}

TEST(FrequencyScaleTest, LaysOutTicksUnderTheirColumnsWithLabelsApartAndInsideTheView) {
  constexpr double kGap = 6.0;
  for (const TViewSize size : kSizes) {
    const waterfall_scene::TMatrix mvp = waterfall_scene::ViewProjection(size.width, size.height);
    for (const TFrequencyAxis axis : {faLinear, faMusical}) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " axis " << axis);
      const std::vector<TTick> ticks =
          LayOutScale(mvp, size.width, size.height, axis, SevenPixelsAChar, kGap, 3.0);
      ASSERT_FALSE(ticks.empty());
      // Right edge of the last label seen, far enough left at the start that the first label
      // passes the gap check.
      double right = -1e9;
      for (const TTick& tick : ticks) {
        const QPointF expected = scene::Project(
            QVector3D(static_cast<float>(ColumnOf(axis, tick.Hz) * scene::kBinX), 0.0f, 0.0f),
            size.width, size.height);
        EXPECT_NEAR(tick.X, expected.x(), 0.05) << tick.Hz;
        // An unlabelled tick must still stand under its column, but it takes no label room and
        // leaves the right edge as it was.
        if (tick.Label.empty()) continue;
        const double half = SevenPixelsAChar(tick.Label) / 2.0;
        // Relies on ticks coming from left to right. With "1k" centred at 100, the label spans 93
        // to 107 and the next one may start no earlier than 113.
        EXPECT_GE(tick.X - half, right + kGap) << tick.Label;
        EXPECT_GE(tick.X - half, 0.0) << tick.Label;
        EXPECT_LE(tick.X + half, size.width) << tick.Label;
        right = tick.X + half;
      }
    }
  }
}

TEST(FrequencyScaleTest, LabelsFewerFrequenciesWhereTheEdgeIsNarrow) {
  const auto labels = [](TViewSize size, TFrequencyAxis axis) {
    return Labels(LayOutScale(waterfall_scene::ViewProjection(size.width, size.height), size.width,
                              size.height, axis, SevenPixelsAChar, 6.0, 3.0));
  };
  // Full screen: every kHz; the program's own size: every 2 kHz; narrow: every 5 or 10 kHz.
  EXPECT_TRUE(labels(kSizes[2], faLinear).count("1k"));
  EXPECT_TRUE(labels(kSizes[2], faLinear).count("21k"));
  // The missing 1k together with the 2k below is what tells a 2 kHz step from a 1 kHz one.
  EXPECT_FALSE(labels(kSizes[0], faLinear).count("1k"));
  EXPECT_TRUE(labels(kSizes[0], faLinear).count("2k"));
  EXPECT_TRUE(labels(kSizes[0], faLinear).count("20k"));
  EXPECT_FALSE(labels(kSizes[1], faLinear).count("2k"));
  EXPECT_TRUE(labels(kSizes[1], faLinear).count("10k"));
  // The C of every octave, C1 to C10, where there is room; fewer where not, but still only Cs.
  const std::set<std::string> everyC{"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10"};
  // Equality of the whole sets also rules out labels on any note other than C.
  EXPECT_EQ(labels(kSizes[2], faMusical), everyC);
  EXPECT_EQ(labels(kSizes[0], faMusical), everyC);
  // The exact choice of Cs is left open here: at least three, fewer than ten, and none outside the
  // full list.
  const std::set<std::string> narrow = labels(kSizes[1], faMusical);
  EXPECT_LT(narrow.size(), everyC.size());
  EXPECT_GE(narrow.size(), 3u);
  for (const std::string& label : narrow) EXPECT_TRUE(everyC.count(label)) << label;
}

TEST(FrequencyScaleTest, AddsTheOtherNotesAsTicksWhereThereIsRoom) {
  // Counts labelled and unlabelled ticks alike. E0 to D#10 is MIDI 16 to 135, hence 120; D#0 (19.4
  // Hz) and E10 (21.1 kHz) fall just outside the range.
  const auto ticks = [](TViewSize size) {
    return LayOutScale(waterfall_scene::ViewProjection(size.width, size.height), size.width,
                       size.height, faMusical, SevenPixelsAChar, 6.0, 3.0);
  };
  // Full screen holds every semitone from E0 to D#10 (within 20 Hz .. 20 kHz); the narrow view
  // only the Cs.
  EXPECT_EQ(ticks(kSizes[2]).size(), 120u);
  // C1 to C10; C0, at 16.35 Hz, is below the axis.
  EXPECT_EQ(ticks(kSizes[1]).size(), 10u);
}

TEST(FrequencyScaleTest, LaysOutNothingForAnEmptyView) {
  // A zero height leaves no aspect ratio to compute, so building the matrix and laying out the
  // scale must both get through this size, and the result must be empty.
  const waterfall_scene::TMatrix mvp = waterfall_scene::ViewProjection(0, 0);
  EXPECT_TRUE(LayOutScale(mvp, 0, 0, faLinear, SevenPixelsAChar, 6.0, 3.0).empty());
}

}  // namespace
