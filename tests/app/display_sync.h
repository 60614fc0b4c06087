// Waits until Qt has handled everything the X server sent this program so
// far.
//
// Qt learns a window's size from the server's notices, which arrive a turn
// or more after the resize that caused them. When a window is resized twice
// in a row (a sheet that grows, then shrinks back), the notice of the first
// resize can arrive after the second resize: for a moment the window has its
// old size again and its rows sit where they sat before. A test that reads a
// size or a position then reads that moment. syncWithDisplay() sends a marker
// through the server to the window itself and runs events until the marker
// comes back; the server sends in order, so every notice sent before it has
// been handled by then, and the layouts those notices asked for have run.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace quenlo::app::testing {

class DisplayMarkerFilter final : public QAbstractNativeEventFilter {
 public:
  DisplayMarkerFilter(xcb_window_t window, xcb_atom_t type, uint32_t serial)
      : window_(window), type_(type), serial_(serial) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->window != window_ || client->type != type_ || client->data.data32[0] != serial_) return false;
    seen = true;
    return true;  // ours: Qt has nothing to do with it
  }

  bool seen = false;

 private:
  xcb_window_t window_;
  xcb_atom_t type_;
  uint32_t serial_;
};

// True once every notice the server sent before the call has been handled;
// false after a minute without the marker (or when it could not be sent).
// Off X there is nothing to wait for.
inline bool syncWithDisplay(QWidget* widget) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11) return true;
  xcb_connection_t* connection = x11->connection();
  const auto window = static_cast<xcb_window_t>(widget->window()->winId());

  static const char name[] = "QUENLO_TEST_DISPLAY_MARKER";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
  if (!atom) return false;
  const xcb_atom_t type = atom->atom;
  std::free(atom);

  static uint32_t serial = 0;
  DisplayMarkerFilter filter(window, type, ++serial);
  QCoreApplication::instance()->installNativeEventFilter(&filter);

  xcb_client_message_event_t marker{};
  marker.response_type = XCB_CLIENT_MESSAGE;
  marker.format = 32;
  marker.window = window;
  marker.type = type;
  marker.data.data32[0] = serial;
  // No event mask: the server hands the event to the window's own client.
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&marker));
  xcb_flush(connection);

  QDeadlineTimer deadline(60'000);
  while (!filter.seen && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::instance()->removeNativeEventFilter(&filter);
  // The sizes the notices carried are applied; run the layouts they asked for.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  return filter.seen;
}

}  // namespace quenlo::app::testing
