#pragma once
// A backend without a window system, for tests. Windows live in memory and
// keep the image that presents have built; input comes from a script that
// the test writes; message boxes are recorded, never shown; the clock is a
// counter that only the script and the test move.
//
// The script is a queue of events, each due at a time on the fake clock.
// PollEvent returns the first event once it is due. WaitEvent behaves like a
// real wait whose time passes at once: it moves the clock to the first
// event's due time, or by the time-out when that comes first, and returns.
// With an empty queue it returns no event at once, also for INFINITE, so a
// loop driven by this backend ends when its script is used up instead of
// blocking forever (the clock then still moves by a finite time-out).
//
// The backend queues what a window system would: an Expose of the whole
// client area when a hidden window is shown, and a Resize followed by an
// Expose when the client size changes (by SetClientSize, or by a scripted
// Resize event when it is delivered). These are due at once, after the
// events already due. Events for a window that no longer exists are dropped
// on delivery, as a window system drops them.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <swivlet/platform/backend/Backend.h>

namespace swivlet {

namespace backend {

struct THeadlessWindow {
  std::string Title;
  std::optional<TPoint> Pos;
  bool Resizable = false;
  bool Visible = false;
  TSize ClientSize;
  // The client area's pixels, top row first, each 0x00RRGGBB (the bytes
  // blue, green, red, zero in memory). Black when made and after a resize.
  std::vector<std::uint32_t> Image;
  // Presents so far, and the clipped rectangle of each (an empty rectangle
  // for one that fell outside the window).
  std::uint64_t PresentCount = 0;
  std::vector<TRect> Presented;

  std::uint32_t Pixel(std::int32_t x, std::int32_t y) const;
};

struct TMessageBoxRecord {
  TWindowId Parent = NoWindow;
  TMessageBoxKind Kind = TMessageBoxKind::Information;
  std::string Title;
  std::string Text;
};

class THeadlessBackend : public TBackend {
 public:
  TWindowId CreateWindow(const TWindowParams& params) override;
  void DestroyWindow(TWindowId window) override;
  void SetTitle(TWindowId window, const std::string& title) override;
  void SetVisible(TWindowId window, bool visible) override;
  void SetClientSize(TWindowId window, TSize size) override;
  TSize ClientSize(TWindowId window) const override;
  using TBackend::Present;
  void Present(TWindowId window, const TFrame& frame, const TRect& dirty) override;
  std::optional<TEvent> WaitEvent(DWORD timeoutMs = INFINITE) override;
  std::optional<TEvent> PollEvent() override;
  void ShowMessageBox(TWindowId parent, TMessageBoxKind kind, const std::string& title,
                      const std::string& text) override;
  std::uint64_t TickCount() const override { return FClock; }

  // The window's state; raises EInvalidOperation for an id that is not a
  // live window.
  const THeadlessWindow& Window(TWindowId window) const;
  bool HasWindow(TWindowId window) const { return FWindows.contains(window); }

  // Queues an event due delayMs after the last queued one (after now when
  // the queue is empty). A scripted Resize also resizes the window when it
  // is delivered, as the user dragging its frame would.
  void PushEvent(const TEvent& event, std::uint64_t delayMs = 0);
  // A key press and release, or a click (button down and up) at pos.
  void PushKey(TWindowId window, WORD key, TModifiers modifiers = {});
  void PushClick(TWindowId window, TPoint pos, TMouseButton button = TMouseButton::Left, TModifiers modifiers = {});
  std::size_t QueuedEvents() const { return FQueue.size(); }

  void AdvanceClock(std::uint64_t ms) { FClock += ms; }
  const std::vector<TMessageBoxRecord>& MessageBoxes() const { return FMessageBoxes; }

 private:
  struct TQueued {
    std::uint64_t Due = 0;
    TEvent Event;
    // A Resize that reports SetClientSize: the window already has its size.
    bool Applied = false;
  };

  THeadlessWindow& Live(TWindowId window);
  // Puts a window-system event into the queue, due now, after the events
  // already due.
  void QueueNow(const TEvent& event, bool applied = false);
  // Takes the first event off the queue; false when it was dropped.
  bool Deliver(TEvent& out);
  void Resize(THeadlessWindow& window, TSize size);

  std::map<TWindowId, THeadlessWindow> FWindows;
  TWindowId FNextId = 1;
  std::deque<TQueued> FQueue;
  std::uint64_t FClock = 0;
  std::vector<TMessageBoxRecord> FMessageBoxes;
};

}  // namespace backend

}  // namespace swivlet
