/*
 * Destroys released pieces immediately when their worker allows it, and otherwise keeps them for a
 * later Reap or Clear.
 */
#include "engine/playback/retired_pieces.h"

#include <algorithm>
#include <utility>

#include "engine/playback/playback.h"

void RetiredPieces::Retire(std::unique_ptr<Playback> playback) {
  // Returning here destroys the piece, as the parameter still owns it.
  if (playback->buffer().StopUnlessReading()) return;
  pieces_.push_back(std::move(playback));
}

void RetiredPieces::Reap(std::chrono::milliseconds grace) {
  // One deadline covers all pieces together; after it passes, the remaining ones get a zero wait.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::erase_if(pieces_, [&](const auto& playback) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return playback->buffer().WaitUntilFinished(std::max(left, std::chrono::milliseconds(0)));
  });
}

void RetiredPieces::Clear() {
  pieces_.clear();  // each destructor waits for its worker
}
