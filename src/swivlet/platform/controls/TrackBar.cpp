/*
 * Maps an integer range onto the pixels of a slider's channel and back, paints the slider and
 * turns keys and mouse input into position changes. PixelOf and PositionAt are the two directions
 * of that mapping, and painting and hit testing both build on them. User input goes through
 * Scroll, which notifies even when nothing moved; code goes through SetPosition, which notifies
 * only on a change. A press is either a drag or paging, remembered in FDragging or FPaging until
 * the button is released, and paging also runs a repeat timer that must be stopped.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <swivlet/platform/backend/Keys.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/Painting.h>
#include <swivlet/platform/controls/TrackBar.h>
#include <swivlet/platform/rtl/Math.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

using controls::FillSolid;
using controls::Frame3D;

namespace {
constexpr DWORD RepeatDelay = 400;
constexpr DWORD RepeatInterval = 100;
constexpr int TickLength = 3;
constexpr int ChannelBreadth = 4;

// A rectangle in a horizontal layout, turned for a vertical one.
TRect Orient(bool horizontal, int along0, int across0, int along1, int across1) {
  return horizontal ? Rect(along0, across0, along1, across1) : Rect(across0, along0, across1, along1);
}
}  // namespace

const TClassInfo& TTrackBar::StaticClassInfo() {
  // The defaults repeat the field initialisers in the header, and for TabStop the value set in the
  // constructor, so a change to one has to be made in the other as well.
  static const TClassInfo info =
      TClassBuilder<TTrackBar, TWinControl>("TTrackBar")
          .Publish("Align")
          .Publish("Anchors")
          .Publish("Constraints")
          .Publish("DragCursor")
          .Publish("DragKind")
          .Publish("DragMode")
          .Publish("Enabled")
          .Integer("Frequency", &TTrackBar::Frequency, &TTrackBar::SetFrequency)
          .Default(1)
          .Integer("LineSize", &TTrackBar::LineSize, &TTrackBar::SetLineSize)
          .Default(1)
          .Integer("Max", &TTrackBar::Max, &TTrackBar::SetMax)
          .Default(10)
          .Integer("Min", &TTrackBar::Min, &TTrackBar::SetMin)
          .Default(0)
          .Enum("Orientation", &TTrackBar::Orientation, &TTrackBar::SetOrientation, TrackBarOrientationNames)
          .Default(trHorizontal)
          .Integer("PageSize", &TTrackBar::PageSize, &TTrackBar::SetPageSize)
          .Default(2)
          .Publish("ParentShowHint")
          .Publish("PopupMenu")
          .Integer("Position", &TTrackBar::Position, &TTrackBar::SetPosition)
          .Default(0)
          .Integer("SelEnd", &TTrackBar::SelEnd, &TTrackBar::SetSelEnd)
          .Default(0)
          .Integer("SelStart", &TTrackBar::SelStart, &TTrackBar::SetSelStart)
          .Default(0)
          .Publish("ShowHint")
          .Boolean("SliderVisible", &TTrackBar::SliderVisible, &TTrackBar::SetSliderVisible)
          .Default(true)
          .Publish("TabOrder")
          .Publish("TabStop")
          .Default(true)
          .Integer("ThumbLength", &TTrackBar::ThumbLength, &TTrackBar::SetThumbLength)
          .Default(20)
          .Enum("TickMarks", &TTrackBar::TickMarks, &TTrackBar::SetTickMarks, TickMarkNames)
          .Default(tmBottomRight)
          .Enum("TickStyle", &TTrackBar::TickStyle, &TTrackBar::SetTickStyle, TickStyleNames)
          .Default(tsAuto)
          .Publish("Visible")
          .Event("OnChange", &TTrackBar::OnChange)
          .Publish("OnDragDrop")
          .Publish("OnDragOver")
          .Publish("OnEndDock")
          .Publish("OnEndDrag")
          .Publish("OnEnter")
          .Publish("OnExit")
          .Publish("OnKeyDown")
          .Publish("OnKeyPress")
          .Publish("OnKeyUp")
          .Publish("OnStartDock")
          .Publish("OnStartDrag")
          .Build();
  return info;
}

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 150, 45);
}

// The timer callbacks capture this, so a timer left running would call into a destroyed control.
TTrackBar::~TTrackBar() { StopRepeat(); }

// A changed range or position from code moves the thumb and reports it;
// one that leaves the position alone reports nothing.
void TTrackBar::SetMin(int value) {
  if (value == FMin) return;
  FMin = value;
  // Keeps FMin <= FMax, which the clamps in SetPosition and Scroll require. With a range of 0 to
  // 10, SetMin(15) makes it 15 to 15 and the position follows to 15.
  if (FMax < FMin) FMax = FMin;
  SetPosition(FPosition);
  // The whole control is repainted, since a new range shifts ticks and thumb even when the
  // position stays. The thumb rectangles SetPosition invalidates are both worked out with the new
  // range and may miss where the thumb was last drawn.
  Invalidate();
}

void TTrackBar::SetMax(int value) {
  if (value == FMax) return;
  FMax = value;
  // The mirror of SetMin: a maximum below the minimum pulls the minimum down, so SetMax(-5) on 0
  // to 10 leaves -5 to -5.
  if (FMin > FMax) FMin = FMax;
  SetPosition(FPosition);
  Invalidate();
}

void TTrackBar::SetPosition(int value) {
  value = std::clamp(value, FMin, FMax);
  if (value == FPosition) return;
  // Only the thumb moves: what it covered and what it now covers are
  // repainted, the ticks and the rest of the channel stay.
  const TRect before = ThumbRect();
  // ThumbRect reads FPosition, so the old rectangle has to be taken before this store and the new
  // one after it.
  FPosition = value;
  InvalidateRect(before);
  InvalidateRect(ThumbRect());
  if (!Loading()) Changed();
}

void TTrackBar::SetFrequency(int value) {
  if (value == FFrequency) return;
  FFrequency = value;
  Invalidate();
}

void TTrackBar::SetTickStyle(TTickStyle value) {
  if (value == FTickStyle) return;
  FTickStyle = value;
  Invalidate();
}

void TTrackBar::SetTickMarks(TTickMark value) {
  if (value == FTickMarks) return;
  FTickMarks = value;
  Invalidate();
}

void TTrackBar::SetThumbLength(int value) {
  if (value == FThumbLength) return;
  FThumbLength = value;
  Invalidate();
}

void TTrackBar::SetSliderVisible(bool value) {
  if (value == FSliderVisible) return;
  FSliderVisible = value;
  Invalidate();
}

void TTrackBar::SetSelStart(int value) {
  if (value == FSelStart) return;
  FSelStart = value;
  Invalidate();
}

void TTrackBar::SetSelEnd(int value) {
  if (value == FSelEnd) return;
  FSelEnd = value;
  Invalidate();
}

// Turning keeps the top left corner and swaps the sizes, so 150 by 45 asks for 45 by 150. While
// loading, the bounds are left as they were set.
void TTrackBar::SetOrientation(TTrackBarOrientation value) {
  if (value == FOrientation) return;
  FOrientation = value;
  // The control turns with its slider.
  if (!Loading()) SetBounds(Left(), Top(), Height(), Width());
  Invalidate();
}

void TTrackBar::SetTick(int value) {
  // A value already listed is not added again. Values outside the range are kept, because painting
  // filters them against the range of the moment: a tick at 20 appears once Max grows past 20.
  if (std::find(FTicks.begin(), FTicks.end(), value) == FTicks.end()) FTicks.push_back(value);
  Invalidate();
}

void TTrackBar::Changed() { OnChange(this); }

// The target is 64 bits wide so that a step from the position cannot overflow before the clamp:
// 2147483647 plus a line of 1 arrives as 2147483648 and is cut back to FMax. Changed stands
// outside the test because a notification such as EndTrack passes the current position and must
// still be reported.
void TTrackBar::Scroll(TTrackScroll, std::int64_t target) {
  const int newPosition = static_cast<int>(std::clamp<std::int64_t>(target, FMin, FMax));
  if (newPosition != FPosition) {
    FPosition = newPosition;
    Invalidate();
  }
  Changed();
}

// Geometry along the slider: the thumb is ThumbBreadth wide, its centre
// runs from ChannelStart to ChannelEnd.
int TTrackBar::ThumbBreadth() const { return std::clamp(FThumbLength / 2 + 1, 5, 15); }
// For a ThumbLength of 20 the thumb is 20 / 2 + 1 = 11 wide, so its centre starts at 5 + 4 = 9
// and, on a control 150 long, ends at 150 - 5 - 5 = 140.
int TTrackBar::ChannelStart() const { return ThumbBreadth() / 2 + 4; }
int TTrackBar::ChannelEnd() const {
  const int length = Horizontal() ? Width() : Height();
  // On a control too short for its thumb the end falls back to the start, so the span is zero and
  // not negative.
  return std::max(length - ThumbBreadth() / 2 - 5, ChannelStart());
}

// In 64 bits: a range may span the whole of int32.
int TTrackBar::PixelOf(int position) const {
  const std::int64_t range = std::int64_t{FMax} - FMin;
  if (range <= 0) return ChannelStart();
  const std::int64_t span = ChannelEnd() - ChannelStart();
  const std::int64_t offset = std::clamp<std::int64_t>(std::int64_t{position} - FMin, 0, range);
  // Half the range is added to round to the nearest pixel. With 0 to 10 on a channel from 9 to
  // 140, position 5 gives (5 * 131 + 5) / 10 = 66, so pixel 75. The offset stays below 2^32 and
  // the span below 2^31, so the product fits in 64 bits.
  return ChannelStart() + static_cast<int>((offset * span + range / 2) / range);
}

int TTrackBar::PositionAt(TPoint p) const {
  const int along = Horizontal() ? p.X : p.Y;
  const std::int64_t span = ChannelEnd() - ChannelStart();
  // A channel without length has no pixels to tell positions apart, and the division below needs a
  // span above zero.
  if (span <= 0) return FMin;
  const std::int64_t offset = std::clamp<std::int64_t>(std::int64_t{along} - ChannelStart(), 0, span);
  const std::int64_t range = std::int64_t{FMax} - FMin;
  // The inverse of PixelOf, again rounded to the nearest: pixel 75 on a channel from 9 to 140
  // gives (66 * 10 + 65) / 131 = 5. Points beyond either end give FMin or FMax.
  return static_cast<int>(FMin + (offset * range + span / 2) / span);
}

// Across the slider: tick rows take TickLength + 1 on their sides, the
// thumb the rest (at most ThumbLength), the channel runs through its
// middle.
TRect TTrackBar::ThumbRect() const {
  const int breadth = Horizontal() ? Height() : Width();
  const bool ticks = FTickStyle != tsNone;
  const int before = ticks && (FTickMarks == tmTopLeft || FTickMarks == tmBoth) ? TickLength + 1 : 0;
  const int after = ticks && (FTickMarks == tmBottomRight || FTickMarks == tmBoth) ? TickLength + 1 : 0;
  // At least 1, so that the clamp of the thumb's length has valid bounds even where the tick rows
  // take up the whole breadth.
  const int room = std::max(breadth - before - after, 1);
  const int length = std::clamp(FThumbLength, 0, room);
  // The thumb is centred in the room left by the tick rows. At a height of 45 with ticks below,
  // the room is 41 and a length of 20 starts at (41 - 20) / 2 = 10.
  const int across0 = before + (room - length) / 2;
  const int centre = PixelOf(FPosition);
  const int half = ThumbBreadth() / 2;
  // The far side is counted from the near one and not as centre + half, which would lose a pixel
  // of an odd breadth: centre 9 and breadth 11 cover 4 up to, but not including, 15.
  return Orient(Horizontal(), centre - half, across0, centre - half + ThumbBreadth(), across0 + length);
}

TRect TTrackBar::ChannelRect() const {
  const TRect thumb = ThumbRect();
  const int t0 = Horizontal() ? thumb.Top : thumb.Left;
  const int t1 = Horizontal() ? thumb.Bottom : thumb.Right;
  const int mid = t0 + (t1 - t0) / 2;
  // The channel reaches slightly past the thumb's centre at both ends: centres from 9 to 140 give
  // a channel from 7 to 143.
  return Orient(Horizontal(), ChannelStart() - 2, mid - ChannelBreadth / 2, ChannelEnd() + 3, mid + ChannelBreadth / 2);
}

void TTrackBar::PaintWindow(HDC dc) {
  const bool h = Horizontal();
  const TRect channel = ChannelRect();
  // Sunken channel: shadow above and left, highlight below and right.
  FillSolid(dc, channel, clWindow);
  // Frame3D shrinks the rectangle it is given, so it gets a copy; the selection below still needs
  // the channel's outer edges.
  TRect edge = channel;
  Frame3D(dc, edge, clBtnShadow, clBtnHighlight, 1);
  // The selection is stored as set and limited to the range only here. Equal ends, as in the
  // default 0 and 0, draw nothing; otherwise the pixel of the end position is included.
  if (FSelEnd > FSelStart) {
    const int s0 = PixelOf(std::clamp(FSelStart, FMin, FMax));
    const int s1 = PixelOf(std::clamp(FSelEnd, FMin, FMax));
    const TRect sel = h ? Rect(s0, channel.Top + 1, s1 + 1, channel.Bottom - 1)
                        : Rect(channel.Left + 1, s0, channel.Right - 1, s1 + 1);
    FillSolid(dc, sel, clHighlight);
  }

  const TRect thumb = ThumbRect();
  if (FTickStyle != tsNone) {
    // The tick list is what painting a slider allocates.
    const std::vector<int> at = TranslateOutOfMemory([&] {
      std::vector<int> ticks;
      if (FTickStyle == tsAuto && FFrequency > 0) {
        // Only the pixels of the part being painted are visited: a slider
        // may be far longer than the surface it paints on.
        std::int64_t first = ChannelStart();
        std::int64_t last = ChannelEnd();
        RECT clip{};
        if (GetClipBox(dc, &clip) != ERROR) {
          // The clip box excludes its right and bottom edges while last is a pixel to be drawn,
          // hence the 1 taken off the far side.
          first = std::max<std::int64_t>(first, h ? clip.Left : clip.Top);
          last = std::min<std::int64_t>(last, std::int64_t{h ? clip.Right : clip.Bottom} - 1);
        }
        // More ticks than pixels would only overlap: then one per pixel.
        const std::int64_t count = (std::int64_t{FMax} - FMin) / FFrequency + 1;
        const std::int64_t span = std::int64_t{ChannelEnd()} - ChannelStart();
        // With a range of 0 to 1000, a frequency of 1 and a channel from 9 to 140 there are 1001
        // ticks for 132 pixels. The range then exceeds the span, so each pixel's position maps
        // back to that same pixel when it is drawn.
        if (count > span + 1) {
          for (std::int64_t px = first; px <= last; ++px) {
            const int p = static_cast<int>(px);
            ticks.push_back(PositionAt(h ? Point(p, 0) : Point(0, p)));
          }
        } else if (first <= last) {
          // From a tick or two before the first pixel on, until past the last.
          const std::int64_t from =
              PositionAt(h ? Point(static_cast<int>(first), 0) : Point(0, static_cast<int>(first)));
          // The position found for the first pixel is rounded, so the walk starts two ticks early
          // and the test in the loop drops what lies before it. Counting in whole steps from FMin
          // keeps the ticks aligned: from 23 at a frequency of 5 it starts at 10. In 64 bits v can
          // step past FMax without overflowing.
          std::int64_t v = FMin + std::max<std::int64_t>((from - FMin) / FFrequency - 2, 0) * FFrequency;
          for (; v <= FMax && PixelOf(static_cast<int>(v)) <= last; v += FFrequency)
            if (PixelOf(static_cast<int>(v)) >= first) ticks.push_back(static_cast<int>(v));
        }
      }
      // Both ends are marked in either style, even where Max is no multiple of the frequency: 0 to
      // 10 by 3 shows 0, 3, 6, 9 and 10. An end listed twice only draws the same pixels again.
      ticks.push_back(FMin);
      ticks.push_back(FMax);
      if (FTickStyle == tsManual)
        for (int v : FTicks)
          if (v > FMin && v < FMax) ticks.push_back(v);
      return ticks;
    });
    const int t0 = h ? thumb.Top : thumb.Left;
    const int t1 = h ? thumb.Bottom : thumb.Right;
    for (int v : at) {
      // The ticks keep one pixel away from the thumb and so fill the TickLength + 1 that ThumbRect
      // reserves: below a thumb ending at 30 they cover 31 to 33.
      const int p = PixelOf(v);
      if (FTickMarks == tmBottomRight || FTickMarks == tmBoth)
        FillSolid(dc, Orient(h, p, t1 + 1, p + 1, t1 + 1 + TickLength), clBtnText);
      if (FTickMarks == tmTopLeft || FTickMarks == tmBoth)
        FillSolid(dc, Orient(h, p, t0 - 1 - TickLength, p + 1, t0 - 1), clBtnText);
    }
  }

  if (FSliderVisible) {
    FillSolid(dc, thumb, Enabled() ? clBtnFace : clBtnShadow);
    TRect rim = thumb;
    Frame3D(dc, rim, clBtnHighlight, cl3DDkShadow, 1);
    // The inner shade along the bottom and right only, also where the
    // thumb is too thin for a second ring.
    FillSolid(dc, Rect(thumb.Right - 2, thumb.Top + 1, thumb.Right - 1, thumb.Bottom - 1), clBtnShadow);
    FillSolid(dc, Rect(thumb.Left + 1, thumb.Bottom - 2, thumb.Right - 1, thumb.Bottom - 1), clBtnShadow);
  }

  if (Focused()) {
    // Dotted focus mark along the edges, every other pixel.
    const COLORREF ink = static_cast<COLORREF>(ColorToRGB(clBtnText));
    const int w = Width();
    const int hgt = Height();
    // Within the part being painted, on the even pixels.
    std::int64_t x0 = 0, x1 = w, y0 = 0, y1 = hgt;
    RECT clip{};
    if (GetClipBox(dc, &clip) != ERROR) {
      // Clearing the lowest bit moves an odd clip edge back to an even pixel, 7 to 6, so that
      // partial repaints put the dots where a full one does.
      x0 = std::max<std::int64_t>(0, clip.Left & ~1);
      x1 = std::min<std::int64_t>(w, clip.Right);
      y0 = std::max<std::int64_t>(0, clip.Top & ~1);
      y1 = std::min<std::int64_t>(hgt, clip.Bottom);
    }
    for (std::int64_t x = x0; x < x1; x += 2) {
      SetPixel(dc, static_cast<int>(x), 0, ink);
      SetPixel(dc, static_cast<int>(x), hgt - 1, ink);
    }
    for (std::int64_t y = y0; y < y1; y += 2) {
      SetPixel(dc, 0, static_cast<int>(y), ink);
      SetPixel(dc, w - 1, static_cast<int>(y), ink);
    }
  }
}

void TTrackBar::KeyDown(WORD& key, TShiftState shift) {
  // The inherited call comes first, and the switch acts on the key as that call leaves it.
  TWinControl::KeyDown(key, shift);
  switch (key) {
    case VK_LEFT:
    case VK_UP:
      Scroll(TTrackScroll::LineUp, std::int64_t{FPosition} - FLineSize);
      break;
    case VK_RIGHT:
    case VK_DOWN:
      Scroll(TTrackScroll::LineDown, std::int64_t{FPosition} + FLineSize);
      break;
    case VK_PRIOR:
      Scroll(TTrackScroll::PageUp, std::int64_t{FPosition} - FPageSize);
      break;
    case VK_NEXT:
      Scroll(TTrackScroll::PageDown, std::int64_t{FPosition} + FPageSize);
      break;
    case VK_HOME:
      Scroll(TTrackScroll::Top, FMin);
      break;
    case VK_END:
      Scroll(TTrackScroll::Bottom, FMax);
      break;
    default:
      return;
  }
  // Remembered so that the release of the key can send EndTrack. A held key may arrive here many
  // times and still gets one closing notification.
  FKeyScrolled = true;
  key = 0;
}

void TTrackBar::KeyUp(WORD& key, TShiftState shift) {
  TWinControl::KeyUp(key, shift);
  // A release whose press did not scroll this slider, for instance one made before it had the
  // focus, ends nothing here.
  if (!FKeyScrolled) return;
  switch (key) {
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END:
      FKeyScrolled = false;
      Scroll(TTrackScroll::EndTrack, FPosition);
      key = 0;
      break;
    default:
      break;
  }
}

// Runs once for the press and again for each timer tick, aiming at FPagePoint, which MouseMove
// keeps up to date. Once the thumb covers the pointer the timer is stopped, but FPaging stays set
// so that the release still sends EndTrack.
void TTrackBar::PageTowardPointer() {
  const TRect thumb = ThumbRect();
  const int along = Horizontal() ? FPagePoint.X : FPagePoint.Y;
  const int t0 = Horizontal() ? thumb.Left : thumb.Top;
  const int t1 = Horizontal() ? thumb.Right : thumb.Bottom;
  if (along >= t0 && along < t1) {
    StopRepeat();
    return;
  }
  if (along < t0)
    Scroll(TTrackScroll::PageUp, std::int64_t{FPosition} - FPageSize);
  else
    Scroll(TTrackScroll::PageDown, std::int64_t{FPosition} + FPageSize);
}

void TTrackBar::StopRepeat() {
  if (FRepeatTimer != 0) {
    Application.KillTimer(FRepeatTimer);
    // Zero means that no timer runs, which makes a second call harmless and lets MouseDown tell
    // whether to start one.
    FRepeatTimer = 0;
  }
}

void TTrackBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TWinControl::MouseDown(button, shift, x, y);
  if (button != mbLeft) return;
  // SetFocus raises when the control cannot take the focus or has no form, so both are tested
  // first; the press moves the slider either way.
  if (!Focused() && CanFocus() && GetParentForm() != nullptr) SetFocus();
  const TRect thumb = ThumbRect();
  if (FSliderVisible && x >= thumb.Left && x < thumb.Right && y >= thumb.Top && y < thumb.Bottom) {
    FDragging = true;
    // Keeps the grabbed point under the pointer: with the centre at pixel 75 and a press at 78 the
    // offset is 3, and moving to 88 places the centre at 85.
    FDragOffset = (Horizontal() ? x : y) - PixelOf(FPosition);
    return;
  }
  FPaging = true;
  FPagePoint = Point(x, y);
  PageTowardPointer();
  // FPaging is tested again because the page just made has run OnChange, whose handler may have
  // ended the press.
  if (FPaging && FRepeatTimer == 0 && Application.HasBackend()) {
    // The first repeat waits a little longer, so a click pages once.
    FRepeatTimer = Application.SetTimer(
        [this] {
          Application.KillTimer(FRepeatTimer);
          // The new timer is stored before paging, since PageTowardPointer may find the thumb
          // under the pointer and stop the timer through FRepeatTimer.
          FRepeatTimer = Application.SetTimer([this] { PageTowardPointer(); }, RepeatInterval);
          PageTowardPointer();
        },
        RepeatDelay);
  }
}

void TTrackBar::MouseMove(TShiftState shift, int x, int y) {
  TWinControl::MouseMove(shift, x, y);
  if (FDragging) {
    const int along =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{Horizontal() ? x : y} - FDragOffset,
                                                  std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    const int p = PositionAt(Horizontal() ? Point(along, y) : Point(x, along));
    // Pointer moves that stay within one position notify nothing, unlike the other notifications.
    if (p != FPosition) Scroll(TTrackScroll::ThumbTrack, p);
  } else if (FPaging) {
    FPagePoint = Point(x, y);
  }
}

void TTrackBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TWinControl::MouseUp(button, shift, x, y);
  if (button != mbLeft) return;
  if (FDragging) {
    // Cleared before the notifications, so a handler that runs from them finds the drag finished.
    FDragging = false;
    Scroll(TTrackScroll::ThumbPosition, FPosition);
    Scroll(TTrackScroll::EndTrack, FPosition);
  } else if (FPaging) {
    FPaging = false;
    // The timer goes before the last notification, so no page can follow EndTrack.
    StopRepeat();
    Scroll(TTrackScroll::EndTrack, FPosition);
  }
}

void TTrackBar::DoEnter() {
  // The focus mark is painted only while focused and runs along all the edges, so gaining or
  // losing the focus repaints the whole control.
  Invalidate();
  TWinControl::DoEnter();
}

void TTrackBar::DoExit() {
  Invalidate();
  TWinControl::DoExit();
}

}  // namespace swivlet
