/*
 * Turns a piece's tagged gain and the preamp, both in dB, into one linear factor, or 1 when the
 * mode or tags yield no gain.
 */
#include "engine/playback/replay_gain.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {
constexpr double kMaxPreampDb = 15.0;
constexpr double kMinGainDb = -60.0;
constexpr double kMaxGainDb = 30.0;
}  // namespace

float ReplayGainFactor(const LoudnessTags& loudness, const ReplayGainSettings& settings) {
  std::optional<double> gainDb;
  std::optional<double> peak;
  if (settings.mode == ReplayGainMode::kAlbum && loudness.albumGainDb) {
    gainDb = loudness.albumGainDb;
    peak = loudness.albumPeak ? loudness.albumPeak : loudness.trackPeak;
  } else if (settings.mode != ReplayGainMode::kOff && loudness.trackGainDb) {
    gainDb = loudness.trackGainDb;
    peak = loudness.trackPeak;
  }
  // A NaN has to be caught here, since std::clamp below would let it through into the factor.
  if (!gainDb || !std::isfinite(*gainDb)) return 1.0f;
  const double preamp = std::isfinite(settings.preampDb)
                            ? std::clamp(settings.preampDb, -kMaxPreampDb, kMaxPreampDb)
                            : 0.0;
  double factor = std::pow(10.0, std::clamp(*gainDb + preamp, kMinGainDb, kMaxGainDb) / 20.0);
  // For example, +6 dB is a factor of about 2.0, which a peak of 0.8 lowers to 1 / 0.8 = 1.25.
  if (settings.preventClipping && peak && std::isfinite(*peak) && *peak > 0.0) {
    factor = std::min(factor, 1.0 / *peak);
  }
  return static_cast<float>(factor);
}
