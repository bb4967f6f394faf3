#include "player/piece_describer.h"

#include <optional>

namespace {
// A pool thread with nothing to do ends after this long; the next Ask starts one again.
constexpr int kIdleThreadExpiryMs = 5000;
}  // namespace

TPieceDescriber::TPieceDescriber(const SoundEngine& engine, QObject* parent)
    : QObject(parent), FEngine(engine) {
  FWorker.setMaxThreadCount(1);
  FWorker.setExpiryTimeout(kIdleThreadExpiryMs);
}

TPieceDescriber::~TPieceDescriber() {
  FWorker.clear();
  FWorker.waitForDone();
}

void TPieceDescriber::Ask(const std::string& fileName, std::int32_t subsong) {
  // Worker thread: `this` is only named as the receiver of the posted answer, which is safe while
  // it lives, and it lives until this task has finished (the destructor waits for it).
  FWorker.start([this, fileName, subsong] {
    std::optional<PieceSummary> summary = FEngine.DescribePiece(fileName, subsong);
    if (!summary) return;
    QMetaObject::invokeMethod(
        this,
        [this, fileName, subsong, summary = std::move(*summary)] {
          emit Described(fileName, subsong, summary);  // UI thread
        },
        Qt::QueuedConnection);
  });
}

void TPieceDescriber::Forget() {
  FWorker.clear();
}
