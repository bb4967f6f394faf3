#pragma once

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

// Counts the frames that reach one window of an X server, however the program put them there (a
// GL swap, a shared-memory image): the server's DAMAGE extension reports every drawing into the
// window and its subwindows. Driven by the bench alone, on its own connection: nothing of it runs
// in the program measured. The extension's three requests are sent raw (no xcb-damage headers).
class TDamageCounter {
 public:
  // `window`: the program's top-level window (decimal, as xdotool prints it).
  explicit TDamageCounter(const std::string& window) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    const auto watched =
        LargestDescendant(static_cast<xcb_window_t>(std::strtoul(window.c_str(), nullptr, 10)));
    const char kName[] = "DAMAGE";
    auto* extension = xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, sizeof kName - 1, kName), nullptr);
    if (extension == nullptr || !extension->present) {
      std::free(extension);
      return;
    }
    major_ = extension->major_opcode;
    firstEvent_ = extension->first_event;
    std::free(extension);
    // QueryVersion 1.1 must come first; its reply is waited for so that the server has it.
    struct {
      std::uint8_t major, minor;
      std::uint16_t length;
      std::uint32_t clientMajor, clientMinor;
    } version{0, kQueryVersion, 0, 1, 1};
    std::free(xcb_wait_for_reply(connection_, Send(&version, sizeof version, false), nullptr));
    // Every drawing request is reported as its own rectangles.
    struct {
      std::uint8_t major, minor;
      std::uint16_t length;
      std::uint32_t damage, drawable;
      std::uint8_t level, pad[3];
    } create{0, kCreate, 0, xcb_generate_id(connection_), watched, kRawRectangles, {}};
    Send(&create, sizeof create, true);
    xcb_flush(connection_);
    works_ = true;
  }
  ~TDamageCounter() { xcb_disconnect(connection_); }
  TDamageCounter(const TDamageCounter&) = delete;
  TDamageCounter& operator=(const TDamageCounter&) = delete;

  bool Works() const { return works_; }

  // Reads the server's reports for `length`, counting the requests that drew into the window: a
  // request reports one rectangle or more, each but its last flagged "more follow".
  int CountDrawingsFor(std::chrono::duration<double> length) {
    // Reports of the time before (the bench's settling) have waited in the connection: not these.
    SyncWithServer();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    const auto end = std::chrono::steady_clock::now() + length;
    int drawings = 0;
    while (std::chrono::steady_clock::now() < end) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto level = reinterpret_cast<const std::uint8_t*>(event)[1];
        if ((event->response_type & 0x7F) == firstEvent_ && (level & kMoreFollow) == 0) {
          ++drawings;
        }
        std::free(event);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return drawings;
  }

 private:
  static constexpr std::uint8_t kQueryVersion = 0;
  static constexpr std::uint8_t kCreate = 1;
  static constexpr std::uint8_t kRawRectangles = 0;
  static constexpr std::uint8_t kMoreFollow = 0x80;  // in a report's level byte

  // A round trip: every report the server sent before it has arrived once its reply has.
  void SyncWithServer() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // The subwindow of `window` with the largest area, the deepest of equals (the waterfall's own
  // window, inside its container); `window` itself when it has none.
  xcb_window_t LargestDescendant(xcb_window_t window) {
    xcb_window_t best = window;
    std::uint32_t bestArea = 0;
    Visit(window, best, bestArea);
    return best;
  }
  void Visit(xcb_window_t window, xcb_window_t& best, std::uint32_t& bestArea) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    if (tree == nullptr) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
      if (geometry != nullptr) {
        const std::uint32_t area = std::uint32_t{geometry->width} * geometry->height;
        if (area >= bestArea) {
          best = children[i];
          bestArea = area;
        }
        std::free(geometry);
      }
      Visit(children[i], best, bestArea);
    }
    std::free(tree);
  }

  // The minor opcode is the request's second byte; xcb sets the first and the length.
  unsigned int Send(void* request, std::size_t size, bool isVoid) {
    iovec parts[3] = {{}, {}, {request, size}};  // xcb uses the two before the data
    xcb_protocol_request_t what{1, nullptr, major_, static_cast<std::uint8_t>(isVoid ? 1 : 0)};
    return xcb_send_request(connection_, isVoid ? 0 : XCB_REQUEST_CHECKED, parts + 2, &what);
  }

  xcb_connection_t* connection_ = nullptr;
  std::uint8_t major_ = 0;
  std::uint8_t firstEvent_ = 0;
  bool works_ = false;
};
