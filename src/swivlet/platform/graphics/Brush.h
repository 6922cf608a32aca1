#pragma once
// TBrush: how areas are filled, solid in a colour or not at all.

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Color.h>

namespace swivlet {

enum class TBrushStyle { bsSolid, bsClear };

class TBrush : public TPersistent {
 public:
  TBrush() = default;
  ~TBrush() override;
  std::string_view ClassName() const override { return "TBrush"; }
  void Assign(const TPersistent* source) override;

  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle value);

  // The raster layer's brush for the current settings, owned by this object.
  HBRUSH Handle();

  TNotifyEvent OnChange;

 private:
  void Changed();
  TColor FColor = clWhite;
  TBrushStyle FStyle = TBrushStyle::bsSolid;
  HBRUSH FHandle = nullptr;
};

}  // namespace swivlet
