#pragma once

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <string>

#include "engine/sound_engine.h"

// Reads what queue entries not loaded yet are (their title and length: SoundEngine::DescribePiece)
// on a worker thread of its own, one file after another in the order asked, and hands each answer
// back on the UI thread (Described). A file that cannot be described gives no answer.
//
// Threads: Ask, Forget and the destructor on the UI thread, which Described is emitted on (each
// answer is posted to this object's thread as a queued call). The worker only calls the engine's
// DescribePiece, which may run on any thread, and touches nothing else here but the posting. The
// destructor drops what has not begun and waits for the description under way (one file's
// reading), so that no worker outlives this object; answers posted and not yet delivered are
// discarded with it.
class TPieceDescriber : public QObject {
  Q_OBJECT

 public:
  // engine must outlive the describer.
  explicit TPieceDescriber(const SoundEngine& engine, QObject* parent = nullptr);
  ~TPieceDescriber() override;

  TPieceDescriber(const TPieceDescriber&) = delete;
  TPieceDescriber& operator=(const TPieceDescriber&) = delete;

  // Asks for fileName's `subsong` (0-based) to be described; the answer comes later, if at all.
  void Ask(const std::string& fileName, std::int32_t subsong);
  // Drops the files asked for that are not being read yet (a new queue replaces the one they were
  // asked for); the one under way still answers.
  void Forget();

 signals:
  void Described(const std::string& fileName, std::int32_t subsong, const PieceSummary& summary);

 private:
  const SoundEngine& FEngine;
  QThreadPool FWorker;  // one thread: reading files in turn, off the UI thread
};
