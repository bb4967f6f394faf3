/*
 * Stores how the waterfall and the queue list are shown, and reads it back with a fallback for
 * anything unexpected. Named choices are kept as words, slope and camera as numbers.
 * SavedPictureChoices gathers the picture's values through the single readers, so their checks
 * apply there too. The queue list is a matter of the window and stays out of that set.
 */
#include "app/settings/view_settings.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "app/settings/settings_file.h"

namespace view_settings {

namespace {
const char* const kAxisKey = "Waterfall/frequencyAxis";
const char* const kLinear = "linear";
const char* const kMusical = "musical";
const char* const kColoursKey = "Waterfall/colours";
const char* const kSlopeKey = "Waterfall/musicalSlope";  // dB per octave
const char* const kTiltKey = "Waterfall/cameraTilt";     // degrees, added to the original's
const char* const kTurnKey = "Waterfall/cameraTurn";     // degrees
const char* const kZoomKey = "Waterfall/cameraZoom";
const char* const kFillKey = "Waterfall/cameraFill";

struct TMapName {
  TColourMap Map;
  const char* Name;
};
// Used in both directions, by SavedColourMap and SaveColourMap. A new colour map needs an entry
// here and a larger array size; renaming one makes files that hold the old name fall back to
// classic.
constexpr std::array<TMapName, 4> kMapNames{{{TColourMap::kClassic, "classic"},
                                             {TColourMap::kMagma, "magma"},
                                             {TColourMap::kCividis, "cividis"},
                                             {TColourMap::kGrey, "grey"}}};

QString Key(const char* key) {
  return QString::fromLatin1(key);
}

// The number under `key`, or `otherwise` when there is none or it is not a number.
double SavedNumber(const char* key, double otherwise) {
  bool ok = false;
  const double value = SettingsFile().value(Key(key)).toDouble(&ok);
  return ok ? value : otherwise;
}

const char* const kScaleKey = "Waterfall/showScale";
const char* const kQueueListKey = "Window/queueList";
const char* const kShown = "shown";
const char* const kHidden = "hidden";
}  // namespace

TFrequencyAxis SavedFrequencyAxis() {
  const QString saved = SettingsFile().value(QString::fromLatin1(kAxisKey)).toString();
  // Any text but "musical", a missing entry included, means linear.
  return saved == QString::fromLatin1(kMusical) ? faMusical : faLinear;
}

void SaveFrequencyAxis(TFrequencyAxis axis) {
  SaveSetting(QString::fromLatin1(kAxisKey),
              QString::fromLatin1(axis == faMusical ? kMusical : kLinear));
}

TColourMap SavedColourMap() {
  const QString saved = SettingsFile().value(Key(kColoursKey)).toString();
  for (const TMapName& entry : kMapNames) {
    if (saved == QString::fromLatin1(entry.Name)) return entry.Map;
  }
  return TColourMap::kClassic;
}

void SaveColourMap(TColourMap map) {
  for (const TMapName& entry : kMapNames) {
    // A map that is not in the table writes nothing and leaves the earlier entry in place.
    if (entry.Map == map) SaveSetting(Key(kColoursKey), QString::fromLatin1(entry.Name));
  }
}

double SavedMusicalSlope() {
  const double saved = SavedNumber(kSlopeKey, kDefaultMusicalSlope);
  // The stored number must equal one of the offered slopes exactly. Anything else gives the
  // default, not the nearest slope.
  const bool offered = std::find(std::begin(kMusicalSlopes), std::end(kMusicalSlopes), saved) !=
                       std::end(kMusicalSlopes);
  return offered ? saved : kDefaultMusicalSlope;
}

void SaveMusicalSlope(double dbPerOctave) {
  SaveSetting(Key(kSlopeKey), dbPerOctave);
}

TCamera SavedCamera() {
  // The fresh camera supplies the fallbacks: a number that is missing or unreadable leaves that
  // field at its initial value.
  TCamera camera;
  camera.TiltDegrees = SavedNumber(kTiltKey, camera.TiltDegrees);
  camera.TurnDegrees = SavedNumber(kTurnKey, camera.TurnDegrees);
  camera.Zoom = SavedNumber(kZoomKey, camera.Zoom);
  camera.Fill = SettingsFile().value(Key(kFillKey), false).toBool();
  // Clamping comes last, so it covers stored numbers and defaults alike. Unlike the slope, a
  // camera value out of range is moved to the limit instead of being dropped.
  return waterfall_scene::ClampCamera(camera);
}

// These are four separate writes, yet a failure is still reported at most once a run, because
// SaveSettings keeps that flag across calls.
void SaveCamera(const TCamera& camera) {
  SaveSetting(Key(kTiltKey), camera.TiltDegrees);
  SaveSetting(Key(kTurnKey), camera.TurnDegrees);
  SaveSetting(Key(kZoomKey), camera.Zoom);
  SaveSetting(Key(kFillKey), camera.Fill);
}

TPictureChoices SavedPictureChoices() {
  TPictureChoices choices;
  choices.Axis = SavedFrequencyAxis();
  choices.Colours = SavedColourMap();
  choices.SlopeDbPerOctave = SavedMusicalSlope();
  choices.Camera = SavedCamera();
  choices.ShowScale = SavedShowScale();
  return choices;
}

bool SavedShowScale() {
  return SettingsFile().value(QString::fromLatin1(kScaleKey)).toString() == QLatin1String("true");
}

void SaveShowScale(bool show) {
  // Written as the word that SavedShowScale compares with, so both must change together.
  SaveSetting(QString::fromLatin1(kScaleKey), QString::fromLatin1(show ? "true" : "false"));
}

bool SavedQueueListShown() {
  // Only the exact word counts as shown; "true" would read as hidden.
  return SettingsFile().value(QString::fromLatin1(kQueueListKey)).toString() ==
         QString::fromLatin1(kShown);
}

void SaveQueueListShown(bool shown) {
  SaveSetting(QString::fromLatin1(kQueueListKey), QString::fromLatin1(shown ? kShown : kHidden));
}

}  // namespace view_settings
