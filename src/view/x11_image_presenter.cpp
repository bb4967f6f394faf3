#include "view/x11_image_presenter.h"

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
// Xlib's headers come last: they define macros (None, Bool, Status) that Qt's names would meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBytesPerPixel = 4;
constexpr unsigned long kRedMask = 0xFF0000;
constexpr unsigned long kGreenMask = 0x00FF00;
constexpr unsigned long kBlueMask = 0x0000FF;
constexpr std::uint32_t kOpaque = 0xFF000000;  // the alpha byte of a 32-bit visual

// Shared memory reaches only a server on this machine: a display on a Unix socket.
bool IsLocalDisplay(Display* display) {
  const char* name = XDisplayString(display);
  return name != nullptr && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

// The least rectangle holding both (an empty one holds nothing).
TWaterfallRaster::TRect Join(TWaterfallRaster::TRect a, TWaterfallRaster::TRect b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  const int left = std::min(a.Left, b.Left);
  const int bottom = std::min(a.Bottom, b.Bottom);
  const int right = std::max(a.Left + a.Width, b.Left + b.Width);
  const int top = std::max(a.Bottom + a.Height, b.Bottom + b.Height);
  return {left, bottom, right - left, top - bottom};
}

}  // namespace

// One shared segment and the image over it; empty until Resize.
struct TX11ImagePresenter::TBuffer {
  XShmSegmentInfo Segment{};
  XImage* Image = nullptr;
  TWaterfallRaster::TRect Lit;  // outside it the image is black
  int Check = 0;                // the check whose answer says the server has read it
};

struct TX11ImagePresenter::TState {
  Display* Dpy = nullptr;
  xcb_connection_t* Connection = nullptr;
  Window Target = 0;
  GC Context = nullptr;
  Visual* TargetVisual = nullptr;
  int Depth = 0;
  int Width = 0;
  int Height = 0;
  std::array<TBuffer, kBuffers> Buffers{};
};

std::unique_ptr<TX11ImagePresenter> TX11ImagePresenter::Create(QWindow& window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr || x11->connection() == nullptr) return nullptr;
  auto state = std::make_unique<TState>();
  state->Dpy = x11->display();
  state->Connection = x11->connection();
  state->Target = static_cast<Window>(window.winId());
  if (!IsLocalDisplay(state->Dpy) || !XShmQueryExtension(state->Dpy)) return nullptr;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(state->Dpy, state->Target, &attributes) == 0) return nullptr;
  const Visual* visual = attributes.visual;
  const bool trueColour = visual != nullptr && visual->c_class == TrueColor &&
                          visual->red_mask == kRedMask && visual->green_mask == kGreenMask &&
                          visual->blue_mask == kBlueMask;
  if (!trueColour || (attributes.depth != 24 && attributes.depth != 32)) return nullptr;
  if (ImageByteOrder(state->Dpy) != LSBFirst) return nullptr;
  state->TargetVisual = attributes.visual;
  state->Depth = attributes.depth;
  state->Context = XCreateGC(state->Dpy, state->Target, 0, nullptr);
  if (state->Context == nullptr) return nullptr;
  return std::unique_ptr<TX11ImagePresenter>(new TX11ImagePresenter(std::move(state)));
}

TX11ImagePresenter::TX11ImagePresenter(std::unique_ptr<TState> state) : FState(std::move(state)) {}

TX11ImagePresenter::~TX11ImagePresenter() {
  ReleaseBuffers();
  XFreeGC(FState->Dpy, FState->Context);
  XFlush(FState->Dpy);
}

// The server lets go of the segments only after it has taken every request that reads them.
void TX11ImagePresenter::ReleaseBuffers() {
  bool attached = false;
  for (TBuffer& buffer : FState->Buffers) attached = attached || buffer.Image != nullptr;
  if (!attached) return;
  XSync(FState->Dpy, False);
  CollectAnswers(/*wait=*/true);
  for (TBuffer& buffer : FState->Buffers) {
    if (buffer.Image == nullptr) continue;
    XShmDetach(FState->Dpy, &buffer.Segment);
    XDestroyImage(buffer.Image);  // the image only; the segment is detached below
    shmdt(buffer.Segment.shmaddr);
    buffer = TBuffer{};
  }
  XSync(FState->Dpy, False);
  FState->Width = FState->Height = 0;
}

bool TX11ImagePresenter::Resize(int width, int height) {
  ReleaseBuffers();
  for (TBuffer& buffer : FState->Buffers) {
    buffer.Image = XShmCreateImage(
        FState->Dpy, FState->TargetVisual, static_cast<unsigned>(FState->Depth), ZPixmap, nullptr,
        &buffer.Segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (buffer.Image == nullptr || buffer.Image->bits_per_pixel != 32 ||
        buffer.Image->bytes_per_line != width * kBytesPerPixel) {
      if (buffer.Image != nullptr) XDestroyImage(buffer.Image);
      buffer.Image = nullptr;
      ReleaseBuffers();
      return false;
    }
    const auto bytes = static_cast<std::size_t>(buffer.Image->bytes_per_line) * height;
    // Marked for removal at once: it goes when the last of the program and the server lets go.
    buffer.Segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* memory = buffer.Segment.shmid < 0 ? nullptr : shmat(buffer.Segment.shmid, nullptr, 0);
    if (buffer.Segment.shmid >= 0) shmctl(buffer.Segment.shmid, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1) || memory == nullptr) {
      buffer.Image->data = nullptr;
      XDestroyImage(buffer.Image);
      buffer.Image = nullptr;
      ReleaseBuffers();
      return false;
    }
    buffer.Segment.shmaddr = buffer.Image->data = static_cast<char*>(memory);
    buffer.Segment.readOnly = False;  // the check in ServerReads writes a pixel into it
    auto* pixels = reinterpret_cast<std::uint32_t*>(memory);
    std::fill(pixels, pixels + static_cast<std::size_t>(width) * height, kOpaque);
    XShmAttach(FState->Dpy, &buffer.Segment);
    buffer.Lit = {};
    buffer.Check = 0;
  }
  XSync(FState->Dpy, False);
  FState->Width = width;
  FState->Height = height;
  if (ServerReads(FState->Buffers[0])) return true;
  ReleaseBuffers();
  return false;
}

// Whether the server could attach the segment: a server in another IPC namespace (a sandbox)
// cannot, and says so only in an error that Qt's handler drops. A request with a reply (reading a
// pixel of a pixmap into the segment) brings that error back here instead.
bool TX11ImagePresenter::ServerReads(TBuffer& buffer) {
  XShmSegmentInfo& segment = buffer.Segment;
  XImage* probe =
      XShmCreateImage(FState->Dpy, FState->TargetVisual, static_cast<unsigned>(FState->Depth),
                      ZPixmap, segment.shmaddr, &segment, 1, 1);
  if (probe == nullptr) return false;
  const Pixmap pixmap =
      XCreatePixmap(FState->Dpy, FState->Target, 1, 1, static_cast<unsigned>(FState->Depth));
  const bool read = XShmGetImage(FState->Dpy, pixmap, probe, 0, 0, AllPlanes) != 0;
  XFreePixmap(FState->Dpy, pixmap);
  XDestroyImage(probe);                                          // the header only
  *reinterpret_cast<std::uint32_t*>(segment.shmaddr) = kOpaque;  // the pixel read is black again
  return read;
}

bool TX11ImagePresenter::Present(const TWaterfallRaster& raster, TWaterfallRaster::TRect lit,
                                 const TWaterfallOverlay* overlay) {
  const int width = raster.Width();
  const int height = raster.Height();
  if (width <= 0 || height <= 0) return false;
  if ((width != FState->Width || height != FState->Height) && !Resize(width, height)) return false;
  CollectAnswers(/*wait=*/false);
  WaitUntilFree(FNext);
  TBuffer& buffer = FState->Buffers[FNext];
  auto* pixels = reinterpret_cast<std::uint32_t*>(buffer.Image->data);
  Blacken(buffer.Lit, width, height, pixels);  // what this segment lit when it was last shown
  Convert(raster, lit, pixels);
  if (overlay != nullptr) lit = Join(lit, PaintOverlay(*overlay, width, height, pixels));
  buffer.Lit = lit;  // blackened when this segment's turn comes again
  XShmPutImage(FState->Dpy, FState->Target, FState->Context, buffer.Image, 0, 0, 0, 0,
               static_cast<unsigned>(width), static_cast<unsigned>(height), False);
  buffer.Check = FChecks + 1;  // the next check sent answers for it
  if (++FFrames >= kFramesPerCheck) SendCheck();
  XFlush(FState->Dpy);
  FNext = (FNext + 1) % kBuffers;
  return true;
}

void TX11ImagePresenter::SendCheck() {
  XFlush(FState->Dpy);  // the image requests go out before the check that answers for them
  FPendingChecks.push_back(xcb_get_input_focus(FState->Connection).sequence);
  xcb_flush(FState->Connection);
  ++FChecks;
  FFrames = 0;
}

// Takes the answers that have come (or, with `wait`, every answer outstanding).
void TX11ImagePresenter::CollectAnswers(bool wait) {
  while (!FPendingChecks.empty()) {
    xcb_generic_error_t* error = nullptr;
    void* reply = nullptr;
    if (wait) {
      xcb_get_input_focus_cookie_t cookie{FPendingChecks.front()};
      reply = xcb_get_input_focus_reply(FState->Connection, cookie, &error);
    } else if (xcb_poll_for_reply(FState->Connection, FPendingChecks.front(), &reply, &error) ==
               0) {
      return;  // not answered yet
    }
    std::free(reply);
    std::free(error);
    FPendingChecks.pop_front();
    ++FAnswers;
  }
}

// A segment whose last frame no answered check covers: its check goes out now if it has not, and
// the UI thread waits for the answer (only when the server fell behind by kBuffers frames).
void TX11ImagePresenter::WaitUntilFree(int index) {
  const TBuffer& buffer = FState->Buffers[index];
  if (buffer.Check <= FAnswers) return;
  if (buffer.Check > FChecks) SendCheck();
  while (buffer.Check > FAnswers) CollectAnswers(/*wait=*/true);
}

// Painted by Qt's raster engine straight into the segment (0xAARRGGBB is its RGB32); returns
// the rectangle it painted in, counted from the bottom.
TWaterfallRaster::TRect TX11ImagePresenter::PaintOverlay(const TWaterfallOverlay& overlay,
                                                         int width, int height,
                                                         std::uint32_t* pixels) {
  QImage image(reinterpret_cast<uchar*>(pixels), width, height, width * kBytesPerPixel,
               QImage::Format_RGB32);
  {
    QPainter painter(&image);
    overlay.Paint(painter);
  }
  const QRect painted = overlay.Bounds().intersected(QRect(0, 0, width, height));
  if (painted.isEmpty()) return {};
  return {painted.left(), height - 1 - painted.bottom(), painted.width(), painted.height()};
}

void TX11ImagePresenter::Blacken(TWaterfallRaster::TRect area, int width, int height,
                                 std::uint32_t* pixels) {
  if (area.Empty()) return;
  const int top = height - area.Bottom - area.Height;  // X counts rows from the top
  for (int y = top; y < top + area.Height; ++y) {
    std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width + area.Left;
    std::fill(row, row + area.Width, kOpaque);
  }
}

// Rows of the X image run top-down, the raster's columns bottom-up; a pixel is 0xAARRGGBB.
void TX11ImagePresenter::Convert(const TWaterfallRaster& raster, TWaterfallRaster::TRect area,
                                 std::uint32_t* pixels) {
  if (area.Empty()) return;
  const int width = raster.Width();
  const int height = raster.Height();
  const std::uint8_t* columns = raster.Columns();
  for (int x = area.Left; x < area.Left + area.Width; ++x) {
    const std::uint8_t* from =
        columns + (static_cast<std::size_t>(x) * height + area.Bottom) * kBytesPerPixel;
    std::uint32_t* to = pixels + static_cast<std::size_t>(height - 1 - area.Bottom) * width + x;
    for (int row = 0; row < area.Height; ++row, from += kBytesPerPixel, to -= width) {
      *to = kOpaque | (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
    }
  }
}
