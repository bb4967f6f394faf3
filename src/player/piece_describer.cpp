#include "player/piece_describer.h"

#include <optional>
#include <utility>

TPieceDescriber::TPieceDescriber(const SoundEngine& engine, QObject* parent)
    : QObject(parent), FEngine(engine) {}

TPieceDescriber::~TPieceDescriber() {
  {
    std::lock_guard lock(FMutex);
    FEnding = true;
    FQuestions.clear();
  }
  FAsked.notify_one();
  if (FWorker.joinable()) FWorker.join();
}

void TPieceDescriber::Ask(const std::string& fileName, std::int32_t subsong) {
  {
    std::lock_guard lock(FMutex);
    FQuestions.push_back({fileName, subsong});
  }
  FAsked.notify_one();
  if (!FWorker.joinable()) FWorker = std::thread([this] { Work(); });
}

void TPieceDescriber::Forget() {
  std::lock_guard lock(FMutex);
  FQuestions.clear();
}

// Worker thread.
void TPieceDescriber::Work() {
  std::unique_lock lock(FMutex);
  while (true) {
    FAsked.wait(lock, [this] { return FEnding || !FQuestions.empty(); });
    if (FEnding) return;
    TQuestion question = std::move(FQuestions.front());
    FQuestions.pop_front();
    lock.unlock();
    std::optional<PieceSummary> summary =
        FEngine.DescribePiece(question.FileName, question.Subsong);  // may take its time
    lock.lock();
    if (!summary || FEnding) continue;
    FAnswers.push_back({std::move(question), std::move(*summary)});
    // While this object lives (the destructor joins this thread first) the call is safe to post;
    // one posted after the UI thread took the answers finds none and does nothing.
    QMetaObject::invokeMethod(this, "TakeAnswers", Qt::QueuedConnection);
  }
}

void TPieceDescriber::TakeAnswers() {
  std::deque<TAnswer> answers;
  {
    std::lock_guard lock(FMutex);
    answers.swap(FAnswers);
  }
  for (const TAnswer& answer : answers)
    emit Described(answer.Question.FileName, answer.Question.Subsong, answer.Summary);
}
