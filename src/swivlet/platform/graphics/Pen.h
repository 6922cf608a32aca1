#pragma once
// TPen: the colour, style and width lines are drawn with. The raster
// layer's pen is made on first use and again after every change.

#include <swivlet/platform/classes/Classes.h>
#include <swivlet/platform/classes/Events.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/rtl/Color.h>

namespace swivlet {

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

class TPen : public TPersistent {
 public:
  TPen() = default;
  ~TPen() override;
  std::string_view ClassName() const override { return "TPen"; }
  void Assign(const TPersistent* source) override;

  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle value);
  int Width() const { return FWidth; }
  void SetWidth(int value);

  // The raster layer's pen for the current settings, owned by this object.
  HPEN Handle();

  TNotifyEvent OnChange;

 private:
  void Changed();
  TColor FColor = clBlack;
  TPenStyle FStyle = TPenStyle::psSolid;
  int FWidth = 1;
  HPEN FHandle = nullptr;
};

}  // namespace swivlet
