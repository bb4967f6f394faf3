#pragma once

#include <functional>
#include <string>
#include <vector>

#include "view/spectrum_history.h"
#include "view/waterfall_scene.h"

// What a column of the waterfall stands for and where it lies on the screen: column <-> frequency
// on both axes, frequency -> nearest note, and device pixel <-> column along a row's front edge,
// for any view-projection matrix (so it follows the camera). The scale's tick layout. No GL, no Qt.
//
// Columns are fractional: column c lies at scene X = c * kBinSpacing, as the history places its
// vertices. Pixels are device pixels from the view's top-left corner, x to the right, y down;
// pixel i covers [i, i + 1), so the centre of the leftmost pixel is at 0.5.
namespace frequency_scale {

// The linear axis: the engine's FFT bins, column i at i * mix rate / FFT length (44100 / 1024 Hz).
inline constexpr double kLinearColumnHz = 44100.0 / 1024.0;
// The musical axis: column c at kLowestHz * (kHighestHz / kLowestHz)^(c / 511), as the engine's
// musical spectrum places it.
inline constexpr double kMusicalLowestHz = 20.0;
inline constexpr double kMusicalHighestHz = 20000.0;
inline constexpr double kConcertA = 440.0;  // A4, MIDI note 69

// Frequency in Hz of a (fractional) column, and the column of a frequency (> 0 on the musical
// axis; below 20 Hz it lies left of column 0).
double ColumnHz(TFrequencyAxis axis, double column);
double ColumnOf(TFrequencyAxis axis, double hz);
// Hz between neighbouring columns at `hz`: what the axis resolves there.
double ResolutionHz(TFrequencyAxis axis, double hz);

// The equal-tempered note nearest to hz (> 0), A4 = 440 Hz, and how far hz lies from it in cents
// (-50 .. +50). Names use sharps and the scientific octave: C4 is middle C, MIDI note 60.
struct TNote {
  int Midi = 69;
  double Cents = 0.0;
};
TNote NearestNote(double hz);
std::string NoteName(int midi);          // "A4", "C#5", "C-1"
double NoteHz(int midi);                 // 440 * 2^((midi - 69) / 12)
std::string FormatNote(const TNote& n);  // "A4 +3 ct", "C#5 -12 ct"
// "440 Hz", "1.25 kHz": hz rounded to the power of ten at or below resolutionHz (at least 1 Hz).
std::string FormatHz(double hz, double resolutionHz);

// A scene point on the screen: device pixels, and whether it lies in front of the eye.
struct TScreenPoint {
  double X = 0.0;
  double Y = 0.0;
  bool Valid = false;
};
TScreenPoint Project(const waterfall_scene::TMatrix& mvp, int width, int height, double sceneX,
                     double sceneY, double sceneZ);
// The foot (height 0) of column `column` of history row `row`.
TScreenPoint ColumnFoot(const waterfall_scene::TMatrix& mvp, int width, int height, double column,
                        int row = 0);
// The column whose point at `sceneHeight` on row `row` (0: its foot) lies at device x (a line of
// the scene is a straight line on the screen: its column is found from x alone). NaN where the
// line runs vertically there.
double ColumnAtX(const waterfall_scene::TMatrix& mvp, int width, int height, double x, int row = 0,
                 double sceneHeight = 0.0);

// One mark of the scale: where it sits (device pixels, at the front edge's foot), what it names
// and whether it carries a label (an empty label: a tick only). Major ticks are longer.
struct TTick {
  double Hz = 0.0;
  double X = 0.0;
  double Y = 0.0;
  bool Major = false;
  std::string Label;
};
// The scale along row 0's front edge of a width x height view (device pixels). LabelWidth gives a
// label's width in device pixels; labels lie centred under their ticks, `gap` pixels apart at
// least and inside [0, width]: where they would not, fewer are labelled (every 2 or 5 kHz
// instead of every 1, every second or third octave). Ticks closer than `minTickGap` are left out.
// Linear axis: labels in kHz ("2k"), a tick between them. Musical axis: the C of each octave
// (C1 .. C10) labelled, the other naturals and then the sharps as small ticks where they fit.
using TLabelWidth = std::function<double(const std::string&)>;
std::vector<TTick> LayOutScale(const waterfall_scene::TMatrix& mvp, int width, int height,
                               TFrequencyAxis axis, const TLabelWidth& labelWidth, double gap,
                               double minTickGap);

}  // namespace frequency_scale
