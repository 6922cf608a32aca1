/*
 * Plays a window system in memory: calls change the window records at once, and the events they
 * cause wait in a queue sorted by due time. PushEvent appends at the back, QueueNow inserts behind
 * whatever is already due. WaitEvent and PollEvent both take events out through Deliver, which can
 * drop one, so they loop until it yields an event or nothing more may be returned. Resize keeps a
 * window's client size and the length of its image in step.
 */
#include <algorithm>
#include <cstring>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>

namespace swivlet {

namespace backend {

std::uint32_t THeadlessWindow::Pixel(std::int32_t x, std::int32_t y) const {
  // Checked per axis because x equal to the width would otherwise read the first pixel of the next
  // row.
  if (x < 0 || y < 0 || x >= ClientSize.Width || y >= ClientSize.Height)
    Raise<ERangeError>("Pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the " +
                       std::to_string(ClientSize.Width) + " x " + std::to_string(ClientSize.Height) + " client area");
  return Image[static_cast<std::size_t>(y) * static_cast<std::size_t>(ClientSize.Width) + static_cast<std::size_t>(x)];
}

TWindowId THeadlessBackend::CreateWindow(const TWindowParams& params) {
  detail::CheckClientSize(params.ClientSize);
  THeadlessWindow window;
  window.Title = params.Title;
  window.Pos = params.Pos;
  window.Resizable = params.Resizable;
  Resize(window, params.ClientSize);
  const TWindowId id = FNextId++;
  FWindows.emplace(id, std::move(window));
  return id;
}

void THeadlessBackend::DestroyWindow(TWindowId window) {
  // Called for its check alone: an unknown id raises before anything is erased.
  Live(window);
  FWindows.erase(window);
  std::erase_if(FQueue, [window](const TQueued& q) { return q.Event.Window == window; });
}

void THeadlessBackend::SetTitle(TWindowId window, const std::string& title) { Live(window).Title = title; }

void THeadlessBackend::SetVisible(TWindowId window, bool visible) {
  THeadlessWindow& w = Live(window);
  // Showing a visible window again queues no second Expose.
  if (visible == w.Visible) return;
  w.Visible = visible;
  if (visible) {
    TEvent expose;
    expose.Kind = TEventKind::Expose;
    expose.Window = window;
    expose.Rect = Rect(0, 0, w.ClientSize.Width, w.ClientSize.Height);
    QueueNow(expose);
  }
}

void THeadlessBackend::SetClientSize(TWindowId window, TSize size) {
  THeadlessWindow& w = Live(window);
  detail::CheckClientSize(size);
  if (size == w.ClientSize) return;
  Resize(w, size);
  TEvent resize;
  resize.Kind = TEventKind::Resize;
  resize.Window = window;
  resize.Size = size;
  // Marked as applied so that Deliver does not resize again, which would blacken anything
  // presented between this call and the delivery.
  QueueNow(resize, true);
}

TSize THeadlessBackend::ClientSize(TWindowId window) const { return Window(window).ClientSize; }

void THeadlessBackend::Present(TWindowId window, const TFrame& frame, const TRect& dirty) {
  THeadlessWindow& w = Live(window);
  detail::CheckFrame(frame);
  const TRect area = detail::PresentArea(frame, w.ClientSize, dirty);
  const auto width = static_cast<std::size_t>(w.ClientSize.Width);
  for (std::int32_t y = area.Top; y < area.Bottom; ++y) {
    const std::uint8_t* src = detail::FramePixel(frame, area.Left, y);
    // Rows of the image are as long as the client area, not the frame. The clipped area keeps the
    // index inside the image.
    std::uint32_t* dst = &w.Image[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(area.Left)];
    for (std::int32_t x = area.Left; x < area.Right; ++x, src += 4)
      *dst++ = std::uint32_t{src[0]} | std::uint32_t{src[1]} << 8 | std::uint32_t{src[2]} << 16;
  }
  // Counted even when the clipped area is empty, so PresentCount and the length of Presented stay
  // equal.
  ++w.PresentCount;
  w.Presented.push_back(area);
}

std::optional<TEvent> THeadlessBackend::WaitEvent(DWORD timeoutMs) {
  // The time-out still unspent, shared by all rounds of the loop. With a time-out of 50 and only
  // an event for a destroyed window due in 30, the first round drops it and leaves 20, then the
  // empty queue moves the clock by those 20, 50 in all.
  std::uint64_t left = timeoutMs;
  for (;;) {
    if (FQueue.empty()) {
      if (timeoutMs != INFINITE) FClock += left;
      return std::nullopt;
    }
    const std::uint64_t due = FQueue.front().Due;
    if (due > FClock) {
      const std::uint64_t wait = due - FClock;
      // An event due exactly at the time-out is still delivered, as only a longer wait gives up.
      if (timeoutMs != INFINITE && wait > left) {
        FClock += left;
        return std::nullopt;
      }
      FClock = due;
      if (timeoutMs != INFINITE) left -= wait;
    }
    TEvent event;
    if (Deliver(event)) return event;
  }
}

std::optional<TEvent> THeadlessBackend::PollEvent() {
  while (!FQueue.empty() && FQueue.front().Due <= FClock) {
    TEvent event;
    if (Deliver(event)) return event;
  }
  return std::nullopt;
}

void THeadlessBackend::ShowMessageBox(TWindowId parent, TMessageBoxKind kind, const std::string& title,
                                      const std::string& text) {
  FMessageBoxes.push_back(TMessageBoxRecord{parent, kind, title, text});
}

const THeadlessWindow& THeadlessBackend::Window(TWindowId window) const {
  const auto it = FWindows.find(window);
  if (it == FWindows.end()) Raise<EInvalidOperation>("No window with id " + std::to_string(window));
  return it->second;
}

// The cast is sound because this method is not const, so the map's windows are not const either.
THeadlessWindow& THeadlessBackend::Live(TWindowId window) { return const_cast<THeadlessWindow&>(Window(window)); }

void THeadlessBackend::PushEvent(const TEvent& event, std::uint64_t delayMs) {
  // Rejects a bad size when the script is written, since Deliver applies it without a check.
  if (event.Kind == TEventKind::Resize) detail::CheckClientSize(event.Size);
  // Never earlier than the last event, which keeps the queue sorted as QueueNow's search needs.
  // With the last event due at 150 and a delay of 20, the new one is due at 170, or at 220 if the
  // clock already stands at 200.
  const std::uint64_t base = FQueue.empty() ? FClock : std::max(FQueue.back().Due, FClock);
  FQueue.push_back(TQueued{base + delayMs, event, false});
}

void THeadlessBackend::PushKey(TWindowId window, WORD key, TModifiers modifiers) {
  TEvent event;
  event.Window = window;
  event.Key = key;
  event.Modifiers = modifiers;
  event.Kind = TEventKind::KeyDown;
  PushEvent(event);
  event.Kind = TEventKind::KeyUp;
  PushEvent(event);
}

void THeadlessBackend::PushClick(TWindowId window, TPoint pos, TMouseButton button, TModifiers modifiers) {
  TEvent event;
  event.Window = window;
  event.Pos = pos;
  event.Button = button;
  event.Modifiers = modifiers;
  event.Kind = TEventKind::MouseDown;
  event.Buttons = {button};
  PushEvent(event);
  event.Kind = TEventKind::MouseUp;
  event.Buttons = {};
  PushEvent(event);
}

void THeadlessBackend::QueueNow(const TEvent& event, bool applied) {
  // Finds the first event due later than now. With the clock at 10 and events due at 0, 10 and 50,
  // the new one goes before the 50.
  const auto at = std::upper_bound(FQueue.begin(), FQueue.end(), FClock,
                                   [](std::uint64_t t, const TQueued& q) { return t < q.Due; });
  FQueue.insert(at, TQueued{FClock, event, applied});
}

bool THeadlessBackend::Deliver(TEvent& out) {
  // Takes the front without looking at the clock or for an empty queue; callers check both first.
  TQueued queued = std::move(FQueue.front());
  FQueue.pop_front();
  const auto it = FWindows.find(queued.Event.Window);
  // Events without a window, such as Quit, pass through.
  if (queued.Event.Window != NoWindow && it == FWindows.end()) return false;
  if (queued.Event.Kind == TEventKind::Resize && it != FWindows.end()) {
    THeadlessWindow& w = it->second;
    if (!queued.Applied) Resize(w, queued.Event.Size);
    TEvent expose;
    expose.Kind = TEventKind::Expose;
    expose.Window = queued.Event.Window;
    expose.Rect = Rect(0, 0, w.ClientSize.Width, w.ClientSize.Height);
    // Goes to the front so that the Expose directly follows its Resize, ahead of other events
    // already due.
    FQueue.push_front(TQueued{queued.Due, expose, false});
  }
  out = std::move(queued.Event);
  return true;
}

void THeadlessBackend::Resize(THeadlessWindow& window, TSize size) {
  // The new image is allocated before the window is touched, so a failed allocation leaves the old
  // image and size together.
  std::vector<std::uint32_t> image(static_cast<std::size_t>(size.Width) * static_cast<std::size_t>(size.Height), 0);
  window.Image.swap(image);
  window.ClientSize = size;
}

}  // namespace backend

}  // namespace swivlet
