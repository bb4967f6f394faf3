#pragma once

#include <chrono>
#include <memory>
#include <vector>

class Playback;

// Released pieces whose decode worker may still be inside a read of its source. Releasing never
// waits for a slow file: a piece whose worker is not reading goes at once, one that is reading goes
// once its worker has finished, when the engine reaps (before it loads the next piece) or clears.
//
// Threads: UI thread only, and only with pieces the audio callback has let go of.
class RetiredPieces {
 public:
  // Stops the piece's worker and destroys the piece now, or keeps it until its read has ended.
  void Retire(std::unique_ptr<Playback> playback);
  // Destroys the kept pieces whose worker has finished, giving them up to `grace` to do so.
  void Reap(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
  // Destroys every kept piece, waiting for its worker however long it takes.
  void Clear();

 private:
  std::vector<std::unique_ptr<Playback>> pieces_;
};
