/*
 * Watches the X11 clipboard and reads it over an XCB connection of its own, with an unmapped
 * window as the receiving end. XFixes events about the selection raise a counter that tells of
 * changes, while content is fetched only on request, by asking the owner to convert it into a
 * property of that window. Reads and change events share one event queue, so a read that is
 * waiting for its answer also counts the changes it meets. The opening function does the setup and
 * hands connection and window over to the object, which closes both.
 */
#include "app/ui/shell/clipboard_x11.hpp"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace tolvane::shell {

namespace {

// The limit of a single wait, not of a whole read: content that comes in pieces gets a fresh 1000
// ms for each wait.
constexpr std::chrono::milliseconds kReplyWait{1000};

// XCB allocates replies and events with malloc, so they are released with free, not delete.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

class X11Clipboard : public ClipboardSource {
 public:
  X11Clipboard(xcb_connection_t* connection, xcb_window_t window, std::uint8_t xfixes_event)
      : connection_(connection), window_(window), xfixes_event_(xfixes_event) {
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    targets_ = atom("TARGETS");
    property_ = atom("TOLVANE_CLIPBOARD");
    incr_ = atom("INCR");
    password_hint_ = atom("x-kde-passwordManagerHint");
    concealed_type_ = atom("org.nspasteboard.ConcealedType");
    transient_type_ = atom("org.nspasteboard.TransientType");
    // Losing the owner counts as a change too, whether its window is destroyed or its client
    // disconnects.
    xcb_xfixes_select_selection_input(connection_, window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // XCB buffers requests, and polling for events does not send them; unflushed, the subscription
    // would wait for some later request.
    xcb_flush(connection_);
  }

  ~X11Clipboard() override {
    xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }

  std::uint64_t change_count() override {
    // Takes what has arrived without blocking. Two changes since the last call raise the count by
    // 2.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      note(event);
      std::free(event);
    }
    return changes_;
  }

  bool concealed() override {
    auto offered = convert(targets_);
    if (!offered) return false;
    // The answer is an array of 32-bit atoms. The division drops an incomplete tail, so 10 bytes
    // give 2 atoms.
    std::vector<xcb_atom_t> atoms(offered->size() / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), offered->data(), atoms.size() * sizeof(xcb_atom_t));
    bool hint = false;
    for (xcb_atom_t target : atoms) {
      if (target == concealed_type_ || target == transient_type_) return true;
      if (target == password_hint_) hint = true;
    }
    // The two types above conceal by being offered at all; this hint does so only when its value
    // is "secret", which takes a second conversion.
    if (!hint) return false;
    auto value = convert(password_hint_);
    return value && std::string_view(*value) == "secret";
  }

  std::optional<std::string> text() override { return convert(utf8_); }

 private:
  xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  void note(xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) == xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
      if (notify->selection == clipboard_) ++changes_;
    }
  }

  // The next event of this type for our window, counting selection notifications on the way.
  Reply<xcb_generic_event_t> wait_for(std::uint8_t type) {
    auto deadline = std::chrono::steady_clock::now() + kReplyWait;
    while (true) {
      // The queue is emptied before each poll: poll sees only the socket, so it could sleep
      // through an event that XCB has already read.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The owner answers with a sent event, which has the top bit of its type set; the mask
        // removes it, or the answer would not match.
        if ((event->response_type & 0x7f) == type) return Reply<xcb_generic_event_t>(event);
        note(event);
        std::free(event);
      }
      if (xcb_connection_has_error(connection_)) return nullptr;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
      (void)::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
  }

  // Reads and deletes in one request. The length is in 4-byte units, so 0x1fffffff allows just
  // under 2 GiB. During a transfer in pieces, the deletion is what asks the owner for the next
  // one.
  Reply<xcb_get_property_reply_t> take_property() {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
        nullptr));
  }

  static std::string bytes_of(xcb_get_property_reply_t* reply) {
    const char* data = static_cast<const char*>(xcb_get_property_value(reply));
    int length = xcb_get_property_value_length(reply);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
  }

  // The selection converted to `target`, or none when the owner refuses or does not answer.
  std::optional<std::string> convert(xcb_atom_t target) {
    // Clears what an earlier conversion may have left, so that it is not taken for this answer.
    xcb_delete_property(connection_, window_, property_);
    xcb_convert_selection(connection_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    while (true) {
      Reply<xcb_generic_event_t> event = wait_for(XCB_SELECTION_NOTIFY);
      if (!event) return std::nullopt;
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
      if (notify->requestor != window_ || notify->selection != clipboard_) continue;
      // No property in the answer means that the owner refuses this target or that the clipboard
      // has no owner.
      if (notify->property == XCB_ATOM_NONE) return std::nullopt;
      break;
    }
    Reply<xcb_get_property_reply_t> reply = take_property();
    if (!reply) return std::nullopt;
    // A value of type INCR is only an announcement and holds none of the content; taking it has
    // already told the owner to begin.
    if (reply->type != incr_) return bytes_of(reply.get());
    // Large content arrives in pieces, each announced by a new value of the property.
    xcb_flush(connection_);
    std::string whole;
    while (true) {
      Reply<xcb_generic_event_t> event = wait_for(XCB_PROPERTY_NOTIFY);
      if (!event) return std::nullopt;
      auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
      // Our own deletions raise property events as well; only a new value means that a piece is
      // ready.
      if (changed->window != window_ || changed->atom != property_ ||
          changed->state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      Reply<xcb_get_property_reply_t> piece = take_property();
      if (!piece) return std::nullopt;
      xcb_flush(connection_);
      // An empty piece ends the transfer: pieces of 4, 3 and 0 bytes give a result of 7. If a wait
      // fails before that, the part collected so far is dropped.
      if (xcb_get_property_value_length(piece.get()) == 0) return whole;
      whole += bytes_of(piece.get());
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t window_;
  std::uint8_t xfixes_event_;
  std::uint64_t changes_ = 0;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE,
             property_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, password_hint_ = XCB_ATOM_NONE,
             concealed_type_ = XCB_ATOM_NONE, transient_type_ = XCB_ATOM_NONE;
};

}  // namespace

std::expected<std::unique_ptr<ClipboardSource>, WatchError> open_x11_clipboard() {
  auto unsupported = [] {
    return std::unexpected(WatchError{WatchError::Kind::Unsupported, "no X11 display to watch"});
  };
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return unsupported();
  int screen_number = 0;
  // The result is not null even on failure. The error is asked for separately, and a failed
  // connection still has to be disconnected.
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return unsupported();
  }
  // This data belongs to the connection's cache, so unlike the replies it is not freed here.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
  if (extension == nullptr || !extension->present) {
    xcb_disconnect(connection);
    return unsupported();
  }
  // XFixes requires the client to state its version before other requests, so this comes before
  // the constructor's subscription.
  Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr));
  if (!version) {
    xcb_disconnect(connection);
    return unsupported();
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to the screen that the display name selects; with number 1, the iterator advances once.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return unsupported();
  }
  xcb_window_t window = xcb_generate_id(connection);
  // Without this mask the window gets no property events, and a transfer in pieces would time out
  // at its first piece.
  std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, XCB_CW_EVENT_MASK, &events);
  return std::unique_ptr<ClipboardSource>(
      std::make_unique<X11Clipboard>(connection, window, extension->first_event));
}

}  // namespace tolvane::shell
