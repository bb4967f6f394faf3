/*
 * Checks how a captured spectrum becomes a row of coloured vertices, and tests the palette and the
 * gradient filling separately. A test loads magnitudes into a scripted engine, sets the scale and
 * axis on the history, captures, and reads the rows back. Settings have to come before the
 * capture, because level, height and colour are stored with the row at that moment. Colour also
 * tells row states apart: a cleared row is black, while silence captured on the linear axis is
 * dark green, though both have level 0.
 */
#include "view/spectrum_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "frame_colours.h"
#include "scripted_engine.h"

namespace {

class SpectrumHistoryTest : public ::testing::Test {
 protected:
  // Declared before the history that is built on it: members are destroyed in reverse order, so
  // the engine outlives the history.
  ScriptedEngine engine;
  std::unique_ptr<TSpectrumHistory> history = std::make_unique<TSpectrumHistory>(engine);

  const TSpectrumVertex& Newest(int bin = 0) const { return history->Row(0)[bin]; }
  // Sets the magnitude first, since the capture reads the engine's spectrum as it stands at that
  // moment. Each call also moves the earlier rows one place back.
  void CaptureAll(float magnitude) {
    engine.SetSpectrum(magnitude);
    history->CaptureSpectrum();
  }
};

// The expected colours follow two ramps of 127 steps each, green to yellow over 0 to 127 and
// yellow to red over 128 to 255. At index 64 red is 64 * 255 / 127 = 128.5039, rounded to 129, and
// green is 128 + 64 = 192. At index 192 green is 255 - 128.5039 = 126.4961, rounded to 126.
TEST(PaletteTest, HoldsTheGreenYellowRedRamp) {
  ScriptedEngine engine;
  const auto history = std::make_unique<TSpectrumHistory>(engine);
  const TPalette& palette = history->Palette();
  const struct {
    int index;
    Rgb colour;
  } cases[] = {
      {0, {0, 128, 0}},     {1, {2, 129, 0}},     {64, {129, 192, 0}},  {126, {253, 254, 0}},
      {127, {255, 255, 0}}, {128, {255, 255, 0}}, {129, {255, 253, 0}}, {192, {255, 126, 0}},
      {254, {255, 2, 0}},   {255, {255, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(palette[c.index]), c.colour) << "index " << c.index;
  // Between those: red rises and green falls, never the other way, and blue stays off.
  for (int k = 1; k < kPaletteSize; ++k) {
    const Rgb before = Bytes(palette[k - 1]);
    const Rgb now = Bytes(palette[k]);
    // In the lower half green climbs along with red, from 128 to 255. Entries 127 and 128 are the
    // same yellow, so the comparisons have to allow equal neighbours.
    if (k <= 128) {
      EXPECT_GE(now.r, before.r) << "index " << k;
      EXPECT_GE(now.g, before.g) << "index " << k;
    } else {
      EXPECT_EQ(now.r, 255) << "index " << k;
      EXPECT_LE(now.g, before.g) << "index " << k;
    }
    EXPECT_EQ(now.b, 0) << "index " << k;
  }
}

// A refused range must leave the whole table as it was, not fill the part that fits. The last case
// passes the check against highest (8 is not beyond 8) but names a ninth entry in a table of
// eight, so the table's own size has to be checked too.
TEST(FillGradientTest, RefusesRangesItCannotFill) {
  constexpr TColor kUntouched = 0x00ABCDEF;
  const struct {
    const char* name;
    std::int32_t highest, first, last;
  } cases[] = {
      {"first equals last", 7, 3, 3},     {"first after last", 7, 5, 2},
      {"first negative", 7, -1, 4},       {"last beyond highest", 7, 0, 8},
      {"last beyond the table", 8, 0, 8},
  };
  for (const auto& c : cases) {
    std::array<TColor, 8> table;
    // A black to white ramp writes only greys, and this marker is not a grey, so even a single
    // written entry shows.
    table.fill(kUntouched);
    FillGradient(table, c.highest, c.first, c.last, 0x000000, 0xFFFFFF);
    for (TColor entry : table) EXPECT_EQ(entry, kUntouched) << c.name;
  }
}

TEST(FillGradientTest, RampsEachComponentAndLeavesTheRestAlone) {
  std::array<TColor, 6> table{};
  table.fill(0x00123456);
  // Both ends are inclusive, so entries 1 to 4 are three steps: red moves by 30 / 3 = 10, green by
  // -150 / 3 = -50, and blue stays at 7. Entries 0 and 5 are within the table but outside the
  // range.
  FillGradient(table, 5, 1, 4, MakeColor(0, 200, 7), MakeColor(30, 50, 7));
  EXPECT_EQ(table[0], 0x00123456u);
  EXPECT_EQ(table[5], 0x00123456u);
  EXPECT_EQ(Bytes(table[1]), (Rgb{0, 200, 7}));
  EXPECT_EQ(Bytes(table[2]), (Rgb{10, 150, 7}));
  EXPECT_EQ(Bytes(table[3]), (Rgb{20, 100, 7}));
  EXPECT_EQ(Bytes(table[4]), (Rgb{30, 50, 7}));
}

TEST(FillGradientTest, RoundsHalvesToEven) {
  // step 0.5: offsets 1 and 3 land on 0.5 and 1.5, which go to 0 and 2.
  std::array<TColor, 5> table{};
  FillGradient(table, 4, 0, 4, MakeColor(0, 0, 0), MakeColor(2, 0, 0));
  // This entry tells the rounding rule apart: rounding halves up would give 1 here, while 1.5 goes
  // to 2 under either rule.
  EXPECT_EQ(RedOf(table[1]), 0);
  EXPECT_EQ(RedOf(table[2]), 1);
  EXPECT_EQ(RedOf(table[3]), 2);
  EXPECT_EQ(RedOf(table[4]), 2);
}

// Without the stop at the top, 255.5 would round to 256, one past the palette. Huge and infinite
// levels have to be limited before they become an integer, because converting an out-of-range
// float to int is undefined in C++.
TEST(PaletteIndexTest, RoundsHalvesToEvenAndStopsAtTheTop) {
  const struct {
    float level;
    int index;
  } cases[] = {
      {0.0f, 0},     {0.5f, 0},     {1.5f, 2},     {126.5f, 126},
      {127.5f, 128}, {254.5f, 254}, {255.0f, 255}, {255.49f, 255},
      {255.5f, 255}, {300.0f, 255}, {1e30f, 255},  {std::numeric_limits<float>::infinity(), 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TSpectrumHistory::PaletteIndex(c.level), c.index) << "level " << c.level;
  }
}

TEST_F(SpectrumHistoryTest, StartsClearedFlatAndBlackWithBinPositions) {
  for (int row = 0; row < kHistoryRows; ++row) {
    for (int bin = 0; bin < kHistoryBins; ++bin) {
      const TSpectrumVertex& v = history->Row(row)[bin];
      ASSERT_EQ(v.Level, 0.0f);
      ASSERT_EQ(v.Y, 0.0f);
      ASSERT_EQ(Bytes(v), (Rgb{0, 0, 0}));
      // The same X a capture writes, so strips over cleared rows keep their width.
      ASSERT_FLOAT_EQ(v.X, bin * 0.00533203125f) << "row " << row << " bin " << bin;
    }
  }
  EXPECT_NEAR(history->Row(0)[511].X, 2.7247, 1e-4);
}

// One magnitude on one scale, with the level, palette entry and colour that a bin on the linear
// axis must get from it.
struct ScaleCase {
  bool logScale;
  float magnitude;
  float level;  // expected, within 1e-3
  int index;
  Rgb colour;
};

// Worked example on the log scale: 0.1 * 20000 = 2000, ln 2000 = 7.601, times 25.5 gives 193.823,
// so palette entry 194. A magnitude of 0.00005 gives ln 1 = 0, and anything smaller would go
// negative, so it is held at level 0.
TEST_F(SpectrumHistoryTest, TurnsMagnitudesIntoLevelsHeightsAndColours) {
  const float inf = std::numeric_limits<float>::infinity();
  const ScaleCase cases[] = {
      // Logarithmic: ln(m * 20000) * 25.5.
      {true, 0.0001f, 17.675f, 18, {36, 146, 0}},
      {true, 0.001f, 76.391f, 76, {153, 204, 0}},
      {true, 0.01f, 135.107f, 135, {255, 241, 0}},
      {true, 0.1f, 193.823f, 194, {255, 122, 0}},
      {true, 0.5f, 234.864f, 235, {255, 40, 0}},
      {true, 1.0f, 252.539f, 253, {255, 4, 0}},
      {true, 0.00005f, 0.0f, 0, {0, 128, 0}},  // the level-0 threshold
      {true, 2.0f, 270.214f, 255, {255, 0, 0}},
      // Linear: 255 * m.
      {false, 1.0f, 255.0f, 255, {255, 0, 0}},
      {false, 1.0019f, 255.4845f, 255, {255, 0, 0}},
      {false, 0.5f, 127.5f, 128, {255, 255, 0}},
      {false, 0.25f, 63.75f, 64, {129, 192, 0}},
      {false, 1.5f, 382.5f, 255, {255, 0, 0}},
      // Silence, negative and not-a-number give level 0 on both scales.
      {true, 0.0f, 0.0f, 0, {0, 128, 0}},
      {false, 0.0f, 0.0f, 0, {0, 128, 0}},
      {true, -0.5f, 0.0f, 0, {0, 128, 0}},
      {false, -0.5f, 0.0f, 0, {0, 128, 0}},
      {true, -inf, 0.0f, 0, {0, 128, 0}},
      {false, -inf, 0.0f, 0, {0, 128, 0}},
      {true, std::nanf(""), 0.0f, 0, {0, 128, 0}},
      {false, std::nanf(""), 0.0f, 0, {0, 128, 0}},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.logScale ? "log " : "linear ") << c.magnitude);
    history->FLogScale = c.logScale;
    CaptureAll(c.magnitude);
    const TSpectrumVertex& v = Newest(100);
    EXPECT_NEAR(v.Level, c.level, 1e-3);
    EXPECT_EQ(TSpectrumHistory::PaletteIndex(v.Level), c.index);
    EXPECT_EQ(Bytes(v), c.colour);
    // The height follows the unlimited level, with 255 standing 1.15 units high. Magnitude 2 on
    // the log scale has level 270.214 and rises to about 1.219, although its colour stops at entry
    // 255.
    EXPECT_FLOAT_EQ(v.Y, v.Level * static_cast<float>(1.15 / 255.0));
    EXPECT_FLOAT_EQ(v.X, 100 * 0.00533203125f);
  }
}

TEST_F(SpectrumHistoryTest, KeepsTheRawMagnitudeAndTheExactLinearTop) {
  history->FLogScale = false;
  CaptureAll(1.0f);
  EXPECT_EQ(Newest().Raw, 1.0f);
  // Compared exactly: full scale on the linear scale must land on 255 itself, with no rounding
  // error. The log scale puts the same magnitude at 252.539, hence the lower height of 1.1389
  // below.
  EXPECT_EQ(Newest().Level, 255.0f);
  EXPECT_FLOAT_EQ(Newest().Y, 1.15f);
  EXPECT_EQ(Newest().R, 1.0f);
  EXPECT_EQ(Newest().G, 0.0f);
  history->FLogScale = true;
  CaptureAll(1.0f);
  EXPECT_NEAR(Newest().Y, 1.1389, 1e-4);
}

// Infinity is kept in the level and limited only when the palette entry is chosen, so code that
// uses Level directly must cope with it.
TEST_F(SpectrumHistoryTest, TreatsAnInfiniteMagnitudeAsTheTopColour) {
  for (bool logScale : {true, false}) {
    history->FLogScale = logScale;
    CaptureAll(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isinf(Newest().Level)) << logScale;
    EXPECT_EQ(Bytes(Newest()), (Rgb{255, 0, 0})) << logScale;
  }
}

TEST_F(SpectrumHistoryTest, ReadsEachBinFromItsOwnSpectrumValue) {
  history->FLogScale = false;
  // Neighbouring bins end up about 0.5 of a level apart, far more than the tolerance of 0.001, so
  // a value read from the bin next door fails.
  for (int bin = 0; bin < kHistoryBins; ++bin) engine.spectrum[bin] = bin / 511.0f;
  history->CaptureSpectrum();
  // One read per capture, so the whole row comes from a single spectrum.
  EXPECT_EQ(engine.CountCalls("GetSpectrum"), 1);
  for (int bin : {0, 1, 23, 255, 510, 511}) {
    EXPECT_NEAR(Newest(bin).Level, bin * 255.0f / 511.0f, 1e-3) << bin;
    EXPECT_EQ(Newest(bin).Raw, engine.spectrum[bin]);
  }
}

// The axis decides which of the engine's two spectra a capture reads; colours, heights and X
// positions follow the same rules on both, and rows taken before a switch keep what they show.
TEST_F(SpectrumHistoryTest, TheMusicalAxisReadsTheMusicalSpectrum) {
  // The two spectra differ a thousandfold, so the raw value alone shows which one was read.
  engine.spectrum.fill(0.001f);
  engine.musicalSpectrum.fill(1.0f);
  history->FFrequencyAxis = faMusical;
  history->CaptureSpectrum();
  EXPECT_EQ(engine.CountCalls("GetMusicalSpectrum"), 1);
  EXPECT_EQ(engine.CountCalls("GetSpectrum"), 0);
  for (int bin : {0, 300, 511}) {
    EXPECT_EQ(Newest(bin).Raw, 1.0f);
    EXPECT_NEAR(Newest(bin).Y, 1.15, 1e-4);
    EXPECT_EQ(Bytes(Newest(bin)), (Rgb{255, 0, 0}));
    EXPECT_FLOAT_EQ(Newest(bin).X, static_cast<float>(bin * kBinSpacing));
  }
  history->FFrequencyAxis = faLinear;
  history->CaptureSpectrum();
  EXPECT_EQ(engine.CountCalls("GetSpectrum"), 1);
  EXPECT_EQ(Newest(300).Raw, 0.001f);
  // The musical row has moved back one place and keeps its raw value after the switch of axis.
  EXPECT_EQ(history->Row(1)[300].Raw, 1.0f);
}

// On the log scale the musical axis spans the 60 dB under full scale: a full-scale sine reads the
// top, -60 dB and below (silence too) the floor, black, evenly in dB between, in the palette's
// colours; the linear axis keeps its 86 dB. On the linear scale both axes read alike.
TEST_F(SpectrumHistoryTest, TheMusicalAxisHasAFloorSixtyDecibelsDown) {
  const struct {
    float magnitude;
    float musicalLevel;
    float linearAxisLevel;  // ln(m * 20000) * 25.5
  } cases[] = {
      {1.0f, 255.0f, 252.54f}, {0.1f, 170.0f, 193.83f}, {0.01f, 85.0f, 135.11f},
      {0.001f, 0.0f, 76.39f},  {1e-4f, 0.0f, 17.68f},   {0.0f, 0.0f, 0.0f},
  };
  // Both spectra get the same magnitude, so only the axis can make the results differ. The musical
  // level is 255 / 60 = 4.25 per dB above the floor: 0.1 is -20 dB, 40 dB above it, which gives
  // 170.
  for (const auto& c : cases) {
    engine.musicalSpectrum.fill(c.magnitude);
    engine.spectrum.fill(c.magnitude);
    history->FFrequencyAxis = faMusical;
    history->CaptureSpectrum();
    EXPECT_NEAR(Newest(7).Level, c.musicalLevel, 0.01) << c.magnitude;
    EXPECT_NEAR(Newest(7).Y, c.musicalLevel * 1.15 / 255.0, 1e-4) << c.magnitude;
    // The floor needs its own case because palette entry 0 is dark green, not black.
    const TColor colour = c.musicalLevel < 0.5f
                              ? 0
                              : history->Palette()[TSpectrumHistory::PaletteIndex(c.musicalLevel)];
    EXPECT_EQ(Bytes(Newest(7)), Bytes(colour)) << c.magnitude;
    history->FFrequencyAxis = faLinear;
    history->CaptureSpectrum();
    EXPECT_NEAR(Newest(7).Level, c.linearAxisLevel, 0.01) << c.magnitude;
    EXPECT_EQ(Bytes(Newest(7)),
              Bytes(history->Palette()[TSpectrumHistory::PaletteIndex(c.linearAxisLevel)]));
  }
  // Up to here the test ran on the history's starting setting, the log scale.
  history->FLogScale = false;
  engine.musicalSpectrum.fill(0.5f);
  history->FFrequencyAxis = faMusical;
  history->CaptureSpectrum();
  EXPECT_NEAR(Newest(7).Level, 127.5f, 1e-3);
  engine.musicalSpectrum.fill(0.0f);
  history->CaptureSpectrum();
  EXPECT_EQ(Bytes(Newest(7)), (Rgb{0, 128, 0}));  // the linear scale's floor stays green
}

TEST_F(SpectrumHistoryTest, ShiftsRowsBackOnEveryCapture) {
  history->FLogScale = false;
  for (int n = 1; n <= 3; ++n) CaptureAll(n * 0.1f);
  EXPECT_NEAR(history->Row(0)[7].Raw, 0.3f, 1e-6);
  EXPECT_NEAR(history->Row(1)[7].Raw, 0.2f, 1e-6);
  EXPECT_NEAR(history->Row(2)[7].Raw, 0.1f, 1e-6);
  // Only three rows were captured, so the fourth is still a cleared one.
  EXPECT_EQ(Bytes(history->Row(3)[7]), (Rgb{0, 0, 0}));
}

TEST_F(SpectrumHistoryTest, ThirtyOneCapturesPushOutEveryClearedRow) {
  // Silence is enough to mark a row as captured: it has the same level 0 as a cleared row but
  // turns it dark green.
  for (int n = 0; n < kHistoryRows - 1; ++n) CaptureAll(0.0f);
  // Thirty captures: the oldest row is still a cleared (black) one.
  EXPECT_EQ(Bytes(history->Row(kHistoryRows - 1)[0]), (Rgb{0, 0, 0}));
  // The thirty-first capture moves the last cleared row out of the history.
  CaptureAll(0.0f);
  for (int row = 0; row < kHistoryRows; ++row) {
    for (int bin : {0, 300, 511}) {
      EXPECT_EQ(Bytes(history->Row(row)[bin]), (Rgb{0, 128, 0})) << row << " " << bin;
    }
  }
}

// Clearing must bring back the starting state, black with no raw magnitude, and not rows that look
// like captured silence. All rows are checked, both the five that were captured and those behind
// them.
TEST_F(SpectrumHistoryTest, ClearingEmptiesACapturedHistory) {
  for (int n = 0; n < 5; ++n) CaptureAll(0.5f);
  history->ClearHistory();
  for (int row = 0; row < kHistoryRows; ++row) {
    EXPECT_EQ(history->Row(row)[42].Level, 0.0f);
    EXPECT_EQ(history->Row(row)[42].Raw, 0.0f);
    EXPECT_EQ(Bytes(history->Row(row)[42]), (Rgb{0, 0, 0}));
  }
}

}  // namespace
