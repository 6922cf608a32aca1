/*
 * Drives the in-memory window backend through its public calls and checks what it keeps: each
 * window's pixels, the event queue with its clock, and the recorded message boxes. Frames come
 * from TTestFrame, whose Pattern or Solid pixels make the resulting image predictable, and Grid
 * turns that image into text for whole-window comparisons. Events are pushed by the tests or
 * queued by showing and resizing, then taken out with PollEvent or WaitEvent. Time is simulated,
 * moved by waits and AdvanceClock, so tick counts can be compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <swivlet/platform/backend/headless/HeadlessBackend.h>

#include "tests/backend/TestFrame.h"

using namespace swivlet;

namespace swivlet::backend {
namespace {

using test::Pattern;
using test::Solid;
using test::TTestFrame;

// Pixel values are 0xRRGGBB; TTestFrame stores the lowest byte first, so blue leads in memory.
constexpr std::uint32_t Red = 0xFF0000;
constexpr std::uint32_t Blue = 0x0000FF;

// The window's image as rows of letters: R red, B blue, . black, ? other.
std::vector<std::string> Grid(const THeadlessWindow& window) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < window.ClientSize.Height; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < window.ClientSize.Width; ++x) {
      const std::uint32_t p = window.Pixel(x, y);
      // The comparison is with the whole 32-bit value, so if the frame's filler byte 0xA5 leaked
      // into the top byte, 0xA5FF0000 would show as '?' and not pass for red.
      row += p == Red ? 'R' : p == Blue ? 'B' : p == 0 ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

class HeadlessBackendTest : public ::testing::Test {
 protected:
  // The literal grids and rectangles in the tests below rely on the default size of 6 x 4.
  TWindowId MakeWindow(TSize size = {6, 4}) {
    return backend.CreateWindow(TWindowParams{"Test", Point(10, 20), size, true});
  }
  // GoogleTest builds a new fixture object for each test, so windows, queued events and clock
  // ticks do not carry over.
  THeadlessBackend backend;
};

TEST_F(HeadlessBackendTest, NewWindowKeepsItsParametersAndStartsHiddenAndBlack) {
  const TWindowId id = MakeWindow();
  EXPECT_NE(id, NoWindow);
  const THeadlessWindow& w = backend.Window(id);
  EXPECT_EQ(w.Title, "Test");
  EXPECT_EQ(w.Pos, Point(10, 20));
  EXPECT_TRUE(w.Resizable);
  EXPECT_FALSE(w.Visible);
  EXPECT_EQ(backend.ClientSize(id), (TSize{6, 4}));
  EXPECT_EQ(Grid(w), (std::vector<std::string>{"......", "......", "......", "......"}));
  EXPECT_EQ(w.PresentCount, 0u);
  // Creation alone queues nothing; the first Expose comes with SetVisible.
  EXPECT_EQ(backend.QueuedEvents(), 0u);
  backend.SetTitle(id, "Renamed");
  EXPECT_EQ(backend.Window(id).Title, "Renamed");
  EXPECT_NE(MakeWindow(), id);
}

TEST_F(HeadlessBackendTest, ClientSizesOutsideTheLimitsAreRejected) {
  // Zero, negative and one past MaxClientSide are tried with the other side kept small and valid.
  // The last entry asks for 16384 * 8192 = 134217728 pixels.
  const TSize bad[] = {{0, 10}, {10, 0}, {-1, 5}, {MaxClientSide + 1, 1}, {1, MaxClientSide + 1}, {16384, 8192}};
  for (const TSize size : bad)
    EXPECT_THROW(backend.CreateWindow(TWindowParams{"Bad", std::nullopt, size, false}), EInvalidOperation)
        << size.Width << " x " << size.Height;
  const TWindowId id = MakeWindow();
  // A refused resize must leave the old size in place and queue neither Resize nor Expose.
  EXPECT_THROW(backend.SetClientSize(id, TSize{0, 4}), EInvalidOperation);
  EXPECT_EQ(backend.ClientSize(id), (TSize{6, 4}));
  EXPECT_EQ(backend.QueuedEvents(), 0u);
}

// The frame's top-left pixel lands on the client area's top-left pixel in
// either row order, whatever the frame's size.
TEST_F(HeadlessBackendTest, PresentedFramesReadBackTopDownInEitherRowOrder) {
  // Equal to, larger than and smaller than the 5 x 3 window. The larger one catches a copy that
  // aligns bottom rows: in a bottom-up 9 x 7 frame the top row is stored as row 6, and that row
  // must land on window row 0.
  const TSize frameSizes[] = {{5, 3}, {9, 7}, {3, 2}};
  for (const TRowOrder order : {TRowOrder::BottomUp, TRowOrder::TopDown})
    for (const std::int32_t pad : {0, 12})
      for (const TSize size : frameSizes) {
        SCOPED_TRACE(testing::Message() << "bottom-up " << (order == TRowOrder::BottomUp) << ", pad " << pad
                                        << ", frame " << size.Width << " x " << size.Height);
        // A new backend for each combination gives a black background and a PresentCount that
        // starts at zero.
        THeadlessBackend fresh;
        const TWindowId id = fresh.CreateWindow(TWindowParams{"Frame", std::nullopt, TSize{5, 3}, false});
        // With 12 bytes of padding a row of 5 pixels has a stride of 32 bytes instead of 20, so a
        // copy that assumed width * 4 would pick up filler. The temporary frame owns its pixels
        // and dies at the end of this statement, so Present must have copied them by the time it
        // returns.
        fresh.Present(id, TTestFrame(size.Width, size.Height, order, Pattern, pad).Frame());
        const THeadlessWindow& w = fresh.Window(id);
        // Window pixels beyond a small frame must stay black: with the 3 x 2 frame, (3, 0) and (0,
        // 2) are expected to be 0.
        for (std::int32_t y = 0; y < 3; ++y)
          for (std::int32_t x = 0; x < 5; ++x)
            ASSERT_EQ(w.Pixel(x, y), x < size.Width && y < size.Height ? Pattern(x, y) : 0u)
                << "at (" << x << ", " << y << ")";
        EXPECT_EQ(w.PresentCount, 1u);
        // The recorded rectangle is the part really drawn: the 9 x 7 frame gives (0, 0, 5, 3) and
        // the 3 x 2 frame gives (0, 0, 3, 2).
        EXPECT_EQ(w.Presented, (std::vector<TRect>{Rect(0, 0, std::min(size.Width, 5), std::min(size.Height, 3))}));
      }
}

// A red frame presented over a blue window (6 x 4): the dirty rectangle is
// clipped to the frame and to the client area; frames of another size show
// where they overlap the window.
TEST_F(HeadlessBackendTest, DirtyRectanglesAreClippedToFrameAndWindow) {
  // Rectangles are left, top, right, bottom with the last two exclusive, so Rect(1, 1, 4, 3)
  // covers columns 1 to 3 of rows 1 and 2. The dirty member is what the test asks for, presented
  // is what must remain after clipping.
  struct Case {
    const char* name;
    TSize frame;
    TRect dirty;
    TRect presented;
    std::vector<std::string> grid;
  };
  // Across the right edge, (4, 2, 9, 8) meets the 6 x 4 window in (4, 2, 6, 4), two columns of two
  // rows. Where nothing remains, a default TRect is expected and not a degenerate one: (6, 0, 9,
  // 7) begins at the first column past the window.
  const Case cases[] = {
      {"inner rectangle", {6, 4}, Rect(1, 1, 4, 3), Rect(1, 1, 4, 3), {"BBBBBB", "BRRRBB", "BRRRBB", "BBBBBB"}},
      {"single pixel", {6, 4}, Rect(5, 3, 6, 4), Rect(5, 3, 6, 4), {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBR"}},
      {"beyond every edge", {6, 4}, Rect(-5, -5, 50, 50), Rect(0, 0, 6, 4), {"RRRRRR", "RRRRRR", "RRRRRR", "RRRRRR"}},
      {"across the right edge", {6, 4}, Rect(4, 2, 9, 8), Rect(4, 2, 6, 4), {"BBBBBB", "BBBBBB", "BBBBRR", "BBBBRR"}},
      {"frame smaller than the window",
       {3, 2},
       Rect(0, 0, 6, 4),
       Rect(0, 0, 3, 2),
       {"RRRBBB", "RRRBBB", "BBBBBB", "BBBBBB"}},
      {"frame larger than the window",
       {9, 7},
       Rect(2, 1, 9, 7),
       Rect(2, 1, 6, 4),
       {"BBBBBB", "BBRRRR", "BBRRRR", "BBRRRR"}},
      {"outside the window", {9, 7}, Rect(6, 0, 9, 7), TRect{}, {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
      {"inverted", {6, 4}, Rect(4, 3, 1, 1), TRect{}, {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
      {"empty frame", {0, 0}, Rect(0, 0, 6, 4), TRect{}, {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THeadlessBackend fresh;
    const TWindowId id = fresh.CreateWindow(TWindowParams{"Clip", std::nullopt, TSize{6, 4}, false});
    // Blue goes in first, so a red pixel drawn outside the clip, or one left out inside it, shows
    // as a wrong letter in the grid.
    fresh.Present(id, TTestFrame(6, 4, TRowOrder::TopDown, Solid(Blue)).Frame());
    fresh.Present(id, TTestFrame(c.frame.Width, c.frame.Height, TRowOrder::BottomUp, Solid(Red)).Frame(), c.dirty);
    const THeadlessWindow& w = fresh.Window(id);
    EXPECT_EQ(Grid(w), c.grid);
    // A present whose clipped area is empty still counts and still adds an entry to Presented.
    EXPECT_EQ(w.PresentCount, 2u);
    EXPECT_EQ(w.Presented.back(), c.presented);
  }
}

TEST_F(HeadlessBackendTest, PartialPresentTakesTheFramesOwnPixelsAtTheSamePlace) {
  const TWindowId id = MakeWindow();
  backend.Present(id, TTestFrame(6, 4, TRowOrder::BottomUp, Solid(Blue)).Frame());
  // Pattern shows a shifted source, which a solid colour could not: window pixel (2, 1) must be
  // the frame's pixel (2, 1), not its (0, 0).
  backend.Present(id, TTestFrame(6, 4, TRowOrder::BottomUp, Pattern).Frame(), Rect(2, 1, 5, 3));
  const THeadlessWindow& w = backend.Window(id);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(w.Pixel(x, y), inside ? Pattern(x, y) : Blue) << "at (" << x << ", " << y << ")";
    }
}

TEST_F(HeadlessBackendTest, MalformedFramesAndUnknownWindowsRaiseAndChangeNothing) {
  const TWindowId id = MakeWindow();
  backend.Present(id, TTestFrame(6, 4, TRowOrder::BottomUp, Solid(Blue)).Frame());
  // Exactly four rows of 16 bytes. Zero is black, so a rejected frame that was drawn all the same
  // would wipe out blue pixels.
  const std::uint8_t pixels[16 * 4] = {};
  // Each entry breaks one rule: negative width, negative height, no pixels for a non-empty size, a
  // stride of 15 where four pixels need 16, and a negative stride.
  const TFrame bad[] = {
      {pixels, -1, 4, 24, TRowOrder::BottomUp}, {pixels, 4, -4, 16, TRowOrder::BottomUp},
      {nullptr, 4, 4, 16, TRowOrder::TopDown},  {pixels, 4, 4, 15, TRowOrder::TopDown},
      {pixels, 4, 4, -16, TRowOrder::TopDown},
  };
  for (const TFrame& frame : bad) EXPECT_THROW(backend.Present(id, frame), EInvalidOperation);
  const THeadlessWindow& w = backend.Window(id);
  // Only the blue present counts; a rejected frame must not raise the number.
  EXPECT_EQ(w.PresentCount, 1u);
  EXPECT_EQ(Grid(w), (std::vector<std::string>{"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}));

  // The frame has to be valid here, so that the unknown window is the only reason for Present to
  // throw.
  const TFrame good{pixels, 4, 4, 16, TRowOrder::TopDown};
  const TWindowId unknown = id + 100;
  EXPECT_THROW(backend.Present(unknown, good), EInvalidOperation);
  EXPECT_THROW(backend.SetVisible(unknown, true), EInvalidOperation);
  EXPECT_THROW(backend.ClientSize(unknown), EInvalidOperation);
  EXPECT_THROW(backend.DestroyWindow(unknown), EInvalidOperation);
  EXPECT_THROW(backend.Window(unknown), EInvalidOperation);
  // Columns run from 0 to 5, so 6 is the first one out of range.
  EXPECT_THROW(w.Pixel(6, 0), ERangeError);
}

TEST_F(HeadlessBackendTest, ScriptedEventsArriveInOrderWithTheirFields) {
  const TWindowId id = MakeWindow();
  TEvent move;
  move.Kind = TEventKind::MouseMove;
  move.Window = id;
  // A point left of the client area must arrive as it is, not clamped to 0.
  move.Pos = Point(-3, 7);
  move.Buttons = {TMouseButton::Left};
  backend.PushEvent(move);
  backend.PushKey(id, VK_TAB, {TModifier::Shift});
  backend.PushClick(id, Point(2, 3), TMouseButton::Right, {TModifier::Ctrl});
  TEvent close;
  close.Kind = TEventKind::Close;
  close.Window = id;
  backend.PushEvent(close);
  // PushKey and PushClick each queue a press and a release: 1 + 2 + 2 + 1 = 6.
  EXPECT_EQ(backend.QueuedEvents(), 6u);

  // WaitEvent without a time-out returns no value once the queue is empty instead of blocking, and
  // that ends the loop.
  std::vector<TEvent> got;
  while (auto e = backend.WaitEvent()) got.push_back(*e);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].Kind, TEventKind::MouseMove);
  EXPECT_EQ(got[0].Pos, Point(-3, 7));
  EXPECT_TRUE(got[0].Buttons.Contains(TMouseButton::Left));
  EXPECT_EQ(got[1].Kind, TEventKind::KeyDown);
  EXPECT_EQ(got[1].Key, VK_TAB);
  EXPECT_EQ(got[1].Modifiers, (TModifiers{TModifier::Shift}));
  EXPECT_EQ(got[2].Kind, TEventKind::KeyUp);
  EXPECT_EQ(got[2].Key, VK_TAB);
  EXPECT_EQ(got[3].Kind, TEventKind::MouseDown);
  EXPECT_EQ(got[3].Button, TMouseButton::Right);
  // Buttons is the state after the event: the right button is in the set at its press and already
  // gone at its release.
  EXPECT_EQ(got[3].Buttons, (TMouseButtons{TMouseButton::Right}));
  EXPECT_EQ(got[3].Modifiers, (TModifiers{TModifier::Ctrl}));
  EXPECT_EQ(got[3].Pos, Point(2, 3));
  EXPECT_EQ(got[4].Kind, TEventKind::MouseUp);
  EXPECT_TRUE(got[4].Buttons.Empty());
  EXPECT_EQ(got[5].Kind, TEventKind::Close);
  for (const TEvent& e : got) EXPECT_EQ(e.Window, id);
  EXPECT_TRUE(backend.HasWindow(id)) << "a close request leaves the window to the application";
  EXPECT_EQ(backend.TickCount(), 0u) << "events due at once cost no time";
}

TEST_F(HeadlessBackendTest, EmptyQueueReturnsAtOnceAndTimeOutsMoveTheClock) {
  EXPECT_FALSE(backend.WaitEvent().has_value());
  EXPECT_EQ(backend.TickCount(), 0u);
  // With nothing queued the whole time-out passes on the simulated clock, from 0 to 250, without a
  // real delay.
  EXPECT_FALSE(backend.WaitEvent(250).has_value());
  EXPECT_EQ(backend.TickCount(), 250u);
  EXPECT_FALSE(backend.PollEvent().has_value());
  backend.AdvanceClock(50);
  EXPECT_EQ(backend.TickCount(), 300u);
}

TEST_F(HeadlessBackendTest, DelayedEventsWaitForTheirTime) {
  const TWindowId id = MakeWindow();
  backend.AdvanceClock(1000);
  backend.PushKey(id, VK_RIGHT);  // due at 1000
  TEvent up;
  up.Kind = TEventKind::MouseUp;
  up.Window = id;
  // While events are queued, a delay counts from the due time of the last one and not from the
  // present: 1000 + 500 = 1500, then 1500 + 100 = 1600.
  backend.PushEvent(up, 500);  // due at 1500
  backend.PushEvent(up, 100);  // due at 1600

  // PollEvent hands out what is already due and does not move the clock.
  EXPECT_EQ(backend.PollEvent()->Kind, TEventKind::KeyDown);
  EXPECT_EQ(backend.PollEvent()->Kind, TEventKind::KeyUp);
  EXPECT_FALSE(backend.PollEvent().has_value()) << "the mouse-up is not due yet";
  EXPECT_EQ(backend.TickCount(), 1000u);

  // From 1000 the wait ends at 1400, short of 1500, so the event stays queued.
  EXPECT_FALSE(backend.WaitEvent(400).has_value()) << "the time-out comes first";
  EXPECT_EQ(backend.TickCount(), 1400u);
  // The wait could run to 1800 but stops the clock at 1500, when the event falls due.
  const auto first = backend.WaitEvent(400);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Kind, TEventKind::MouseUp);
  EXPECT_EQ(backend.TickCount(), 1500u);
  ASSERT_TRUE(backend.WaitEvent().has_value());
  EXPECT_EQ(backend.TickCount(), 1600u);

  // The clock goes from 1600 to 2600 with an empty queue, so the next event is due at 2610.
  // Counted from the last event it would be due at 1610, and PollEvent would return it at once.
  backend.AdvanceClock(1000);
  backend.PushEvent(up, 10);
  EXPECT_FALSE(backend.PollEvent().has_value()) << "a delay counts from now once the queue has run dry";
  ASSERT_TRUE(backend.WaitEvent(10).has_value());
  EXPECT_EQ(backend.TickCount(), 2610u);
}

TEST_F(HeadlessBackendTest, ShowingAndResizingQueueWhatAWindowSystemWould) {
  const TWindowId id = MakeWindow();
  // The key pair is queued before the window is shown, so the test can tell an Expose that is
  // appended from one that jumps ahead.
  backend.PushKey(id, VK_SPACE);
  backend.SetVisible(id, true);
  backend.SetVisible(id, true);
  EXPECT_TRUE(backend.Window(id).Visible);

  auto e = backend.PollEvent();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Kind, TEventKind::KeyDown) << "events due earlier stay first";
  EXPECT_EQ(backend.PollEvent()->Kind, TEventKind::KeyUp);
  e = backend.PollEvent();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Kind, TEventKind::Expose);
  EXPECT_EQ(e->Rect, Rect(0, 0, 6, 4));
  EXPECT_FALSE(backend.PollEvent().has_value()) << "showing a visible window exposes nothing";

  // The window needs some content first; on a black image the loss caused by the resize could not
  // be seen.
  backend.Present(id, TTestFrame(6, 4, TRowOrder::BottomUp, Solid(Red)).Frame());
  backend.SetClientSize(id, TSize{3, 2});
  EXPECT_EQ(backend.ClientSize(id), (TSize{3, 2}));
  EXPECT_EQ(Grid(backend.Window(id)), (std::vector<std::string>{"...", "..."})) << "a resize loses the content";
  // Resize must come before Expose, so that the application knows the new size when it is asked to
  // repaint.
  e = backend.PollEvent();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Kind, TEventKind::Resize);
  EXPECT_EQ(e->Size, (TSize{3, 2}));
  e = backend.PollEvent();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Kind, TEventKind::Expose);
  EXPECT_EQ(e->Rect, Rect(0, 0, 3, 2));
  backend.SetClientSize(id, TSize{3, 2});
  EXPECT_FALSE(backend.PollEvent().has_value()) << "the same size is no change";

  backend.SetVisible(id, false);
  EXPECT_FALSE(backend.Window(id).Visible);
  EXPECT_FALSE(backend.PollEvent().has_value());
}

TEST_F(HeadlessBackendTest, ScriptedResizeResizesTheWindowWhenDelivered) {
  const TWindowId id = MakeWindow();
  TEvent resize;
  resize.Kind = TEventKind::Resize;
  resize.Window = id;
  resize.Size = TSize{8, 5};
  // Unlike SetClientSize, pushing a Resize changes nothing yet; the window keeps 6 x 4 until the
  // event is delivered.
  backend.PushEvent(resize, 20);
  EXPECT_EQ(backend.ClientSize(id), (TSize{6, 4}));
  const auto e = backend.WaitEvent();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Kind, TEventKind::Resize);
  EXPECT_EQ(backend.ClientSize(id), (TSize{8, 5}));
  // Image holds one element per pixel: 8 * 5 = 40.
  EXPECT_EQ(backend.Window(id).Image.size(), 40u);
  // Delivering the Resize also makes an Expose for the new area, due at once since PollEvent finds
  // it.
  const auto expose = backend.PollEvent();
  ASSERT_TRUE(expose.has_value());
  EXPECT_EQ(expose->Kind, TEventKind::Expose);
  EXPECT_EQ(expose->Rect, Rect(0, 0, 8, 5));

  // The size is checked when the event is pushed, so the error appears at the call that caused it
  // and nothing stays queued.
  resize.Size = TSize{0, 5};
  EXPECT_THROW(backend.PushEvent(resize), EInvalidOperation);
  EXPECT_EQ(backend.QueuedEvents(), 0u);
}

TEST_F(HeadlessBackendTest, EventsOfADestroyedWindowAreDropped) {
  const TWindowId gone = MakeWindow();
  const TWindowId kept = MakeWindow();
  backend.PushKey(gone, 'A');
  backend.PushKey(kept, 'B');
  TEvent quit;
  quit.Kind = TEventKind::Quit;
  // Quit belongs to no window, so destroying one must not remove it.
  backend.PushEvent(quit);
  backend.DestroyWindow(gone);
  EXPECT_FALSE(backend.HasWindow(gone));
  // Pushing to a destroyed window does not throw, unlike Present or SetVisible with an unknown id;
  // the event just never arrives.
  backend.PushKey(gone, 'C');

  std::vector<TEvent> got;
  while (auto e = backend.WaitEvent()) got.push_back(*e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Key, 'B');
  EXPECT_EQ(got[0].Window, kept);
  EXPECT_EQ(got[1].Key, 'B');
  EXPECT_EQ(got[2].Kind, TEventKind::Quit);
  EXPECT_EQ(got[2].Window, NoWindow);
}

TEST_F(HeadlessBackendTest, MessageBoxesAreRecordedInOrderAndReturnAtOnce) {
  const TWindowId id = MakeWindow();
  backend.ShowMessageBox(id, TMessageBoxKind::Error, "Project1", "Division by zero");
  // NoWindow is accepted as the parent and recorded as given, not refused as an unknown window.
  backend.ShowMessageBox(NoWindow, TMessageBoxKind::Information, "", "Done");
  const auto& boxes = backend.MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Parent, id);
  EXPECT_EQ(boxes[0].Kind, TMessageBoxKind::Error);
  EXPECT_EQ(boxes[0].Title, "Project1");
  EXPECT_EQ(boxes[0].Text, "Division by zero");
  EXPECT_EQ(boxes[1].Parent, NoWindow);
  EXPECT_EQ(boxes[1].Text, "Done");
  EXPECT_EQ(backend.QueuedEvents(), 0u);
}

}  // namespace
}  // namespace swivlet::backend
