#pragma once

#include <QWindow>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "view/waterfall_overlay.h"
#include "view/waterfall_raster.h"

// Puts the CPU's drawing of the waterfall on its native window on an X server straight from shared
// memory (MIT-SHM), past the GL driver. There Mesa's software GL presents every frame with two
// round trips to the server (after each swap it asks the window's size again, and it waits for
// each ShmPutImage to finish), and each round trip wakes both the UI thread and Qt's X event
// thread: four to six wake-ups a frame. Here a frame is one request that nobody waits for.
//
// The image goes into one of kBuffers shared segments in turn. The server reads a segment when it
// takes the request; a segment is written again only once the server has answered a request sent
// after it. Such a request (GetInputFocus, the cheapest with a reply) goes out with every
// kFramesPerCheck-th frame, and its answer has long come back by the time the segment's turn
// comes again, so the UI thread does not wait for it (it would, were the server stalled); the
// answer wakes only Qt's X event thread, which reads it, once in kFramesPerCheck frames.
//
// Threads: UI thread only (it shares the application's connection to the X server).
class TX11ImagePresenter {
 public:
  // A presenter for `window` (created), or null where it cannot work: not on the xcb platform, a
  // server without shared memory or not on this machine, a visual that is not 24- or 32-bit true
  // colour with 8-bit channels in 32-bit pixels.
  static std::unique_ptr<TX11ImagePresenter> Create(QWindow& window);
  ~TX11ImagePresenter();
  TX11ImagePresenter(const TX11ImagePresenter&) = delete;
  TX11ImagePresenter& operator=(const TX11ImagePresenter&) = delete;

  // Shows the raster's image (device pixels) in the window's top-left corner: its pixels inside
  // `lit`, black outside, and the overlay (if any) painted over them. False when no shared
  // segment of that size could be had: nothing was shown, and the caller presents another way.
  bool Present(const TWaterfallRaster& raster, TWaterfallRaster::TRect lit,
               const TWaterfallOverlay* overlay = nullptr);

 private:
  static constexpr int kBuffers = 3;
  // At most kBuffers: the check that answers for a segment goes out at the latest with the frame
  // before the segment's turn comes again, a display refresh before the answer is needed.
  static constexpr int kFramesPerCheck = 3;

  struct TBuffer;
  struct TState;

  explicit TX11ImagePresenter(std::unique_ptr<TState> state);
  bool Resize(int width, int height);
  bool ServerReads(TBuffer& buffer);
  void ReleaseBuffers();
  void WaitUntilFree(int buffer);
  void CollectAnswers(bool wait);
  void SendCheck();
  static void Blacken(TWaterfallRaster::TRect area, int width, int height, std::uint32_t* pixels);
  static TWaterfallRaster::TRect PaintOverlay(const TWaterfallOverlay& overlay, int width,
                                              int height, std::uint32_t* pixels);
  static void Convert(const TWaterfallRaster& raster, TWaterfallRaster::TRect area,
                      std::uint32_t* pixels);

  std::unique_ptr<TState> FState;
  int FNext = 0;                            // the segment the next frame goes into
  int FFrames = 0;                          // frames put since the last check went out
  int FChecks = 0;                          // checks sent
  int FAnswers = 0;                         // checks answered: they are answered in the order sent
  std::deque<unsigned int> FPendingChecks;  // the sequence numbers of unanswered checks
};
