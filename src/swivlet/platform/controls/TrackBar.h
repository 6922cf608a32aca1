#pragma once
// TTrackBar: a slider drawn by the library itself: a sunken channel, tick
// marks, a raised thumb and, while focused, a dotted focus mark, all within
// its bounds.
//
// Input while it has the focus: Left/Up move by -LineSize, Right/Down by
// +LineSize, Page Up/Page Down by -/+PageSize, Home and End to Min and Max.
// A press on the channel away from the thumb pages toward the pointer, and
// keeps paging while the button is held (after 400 ms, every 100 ms) until
// the thumb reaches the pointer; dragging the thumb follows the pointer.
// Each of these is a scroll notification, and so is the release of a key
// or of the mouse button that ends one (even when it moves nothing): every
// notification raises OnChange once Position is up to date.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <swivlet/platform/controls/Controls.h>

namespace swivlet {

enum TTrackBarOrientation : std::uint8_t { trHorizontal, trVertical };
inline constexpr std::array<std::string_view, 2> TrackBarOrientationNames{"trHorizontal", "trVertical"};
enum TTickStyle : std::uint8_t { tsNone, tsAuto, tsManual };
inline constexpr std::array<std::string_view, 3> TickStyleNames{"tsNone", "tsAuto", "tsManual"};
enum TTickMark : std::uint8_t { tmBottomRight, tmTopLeft, tmBoth };
inline constexpr std::array<std::string_view, 3> TickMarkNames{"tmBottomRight", "tmTopLeft", "tmBoth"};

// The kinds of scroll notification a slider sends.
enum class TTrackScroll : std::uint8_t {
  LineUp,
  LineDown,
  PageUp,
  PageDown,
  Top,
  Bottom,
  ThumbTrack,
  ThumbPosition,
  EndTrack
};

class TTrackBar : public TWinControl {
  SWIVLET_PUBLISHED_CLASS(TTrackBar)

 public:
  explicit TTrackBar(TComponent* owner);
  ~TTrackBar() override;

  int Min() const { return FMin; }
  void SetMin(int value);
  int Max() const { return FMax; }
  void SetMax(int value);
  // Clamped to Min .. Max.
  int Position() const { return FPosition; }
  void SetPosition(int value);
  int LineSize() const { return FLineSize; }
  void SetLineSize(int value) { FLineSize = value; }
  int PageSize() const { return FPageSize; }
  void SetPageSize(int value) { FPageSize = value; }
  int Frequency() const { return FFrequency; }
  void SetFrequency(int value);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle value);
  TTickMark TickMarks() const { return FTickMarks; }
  void SetTickMarks(TTickMark value);
  int ThumbLength() const { return FThumbLength; }
  void SetThumbLength(int value);
  bool SliderVisible() const { return FSliderVisible; }
  void SetSliderVisible(bool value);
  int SelStart() const { return FSelStart; }
  void SetSelStart(int value);
  int SelEnd() const { return FSelEnd; }
  void SetSelEnd(int value);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation value);
  // Extra ticks of tsManual (Min and Max always have one).
  void SetTick(int value);

  // The thumb's rectangle and the channel's, in control coordinates.
  TRect ThumbRect() const;
  TRect ChannelRect() const;
  // The position a point along the channel stands for.
  int PositionAt(TPoint p) const;

  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyUp(WORD& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void DoEnter() override;
  void DoExit() override;

  TNotifyEvent OnChange;

 protected:
  // A scroll notification: Position has been updated; fires OnChange.
  virtual void Changed();
  void PaintWindow(HDC dc) override;

 private:
  // Moves to target (clamped to Min .. Max) and notifies.
  void Scroll(TTrackScroll kind, std::int64_t target);
  void PageTowardPointer();
  void StopRepeat();
  bool Horizontal() const { return FOrientation == trHorizontal; }
  int ThumbBreadth() const;
  int ChannelStart() const;
  int ChannelEnd() const;
  int PixelOf(int position) const;

  int FMin = 0;
  int FMax = 10;
  int FPosition = 0;
  int FLineSize = 1;
  int FPageSize = 2;
  int FFrequency = 1;
  TTickStyle FTickStyle = tsAuto;
  TTickMark FTickMarks = tmBottomRight;
  int FThumbLength = 20;
  bool FSliderVisible = true;
  int FSelStart = 0;
  int FSelEnd = 0;
  TTrackBarOrientation FOrientation = trHorizontal;
  std::vector<int> FTicks;
  bool FDragging = false;
  int FDragOffset = 0;
  bool FKeyScrolled = false;
  bool FPaging = false;
  TPoint FPagePoint;
  int FRepeatTimer = 0;
};

}  // namespace swivlet
