#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "engine/sound_engine.h"

// Reads what queue entries not loaded yet are (their title and length: SoundEngine::DescribePiece)
// on a worker thread of its own, one file after another in the order asked, and hands each answer
// back on the UI thread (Described). A file that cannot be described gives no answer.
//
// Threads: Ask, Forget and the destructor on the UI thread, which Described is emitted on. The
// worker only calls the engine's DescribePiece, which may run on any thread. Questions and answers
// pass through FQuestions and FAnswers under FMutex; the worker then posts a bare queued call
// (TakeAnswers, no data with it) to wake the UI thread, which takes the answers under the mutex.
// The worker starts with the first question and is joined by the destructor, which drops what has
// not begun and waits for the description under way (one file's reading).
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

 private slots:
  void TakeAnswers();  // UI thread, woken by the worker

 private:
  struct TQuestion {
    std::string FileName;
    std::int32_t Subsong;
  };
  struct TAnswer {
    TQuestion Question;
    PieceSummary Summary;
  };
  void Work();  // the worker's loop

  const SoundEngine& FEngine;
  std::mutex FMutex;
  std::condition_variable FAsked;
  std::deque<TQuestion> FQuestions;  // under FMutex
  std::deque<TAnswer> FAnswers;      // under FMutex
  bool FEnding = false;              // under FMutex
  std::thread FWorker;               // started by the first Ask
};
