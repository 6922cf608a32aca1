// The control: construction, the effects of each property write, the
// intake of every picture kind, auto-size, the outline region, painting in
// both ways, loading from form data, and the faults it must not have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/classes/FormText.h>
#include <swivlet/platform/classes/Reader.h>
#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/Metafile.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/Netpbm.h"
#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

using gditest::Surface;

namespace {

// Counts what each write does and exposes the control's state.
class TProbe : public TSwivlet {
  SWIVLET_PUBLISHED_CLASS(TProbe)

 public:
  explicit TProbe(TComponent* owner) : TSwivlet(owner) { ResetCounts(); }
  int Rotations = 0, Invalidates = 0, Resizes = 0;
  std::vector<std::string> Bounds;
  void ResetCounts() {
    Rotations = Invalidates = Resizes = 0;
    Bounds.clear();
  }
  void Invalidate() override {
    ++Invalidates;
    TSwivlet::Invalidate();
  }
  void SetBounds(int l, int t, int w, int h) override {
    Bounds.push_back(std::to_string(w) + "x" + std::to_string(h));
    TSwivlet::SetBounds(l, t, w, h);
  }
  using TSwivlet::CacheFlags;
  using TSwivlet::DiagonalSize;
  using TSwivlet::GetDisplayRect;
  using TSwivlet::InPictureChange;
  using TSwivlet::OwnsSource;
  using TSwivlet::RotatedBitmap;
  using TSwivlet::SourceBitmap;
  void Warm() {  // fills both caches
    TRect r;
    GetDisplayRect(r);
    GetClipRegion();
  }

 protected:
  void NotifyRotation() override {
    ++Rotations;
    TSwivlet::NotifyRotation();
  }
  void Resize() override {
    ++Resizes;
    TSwivlet::Resize();
  }
};

const TClassInfo& TProbe::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TProbe, TSwivlet>("TProbe").Build();
  return info;
}

// A w x h 8-bit bitmap on white (palette 1) with a black (palette 0)
// horizontal bar through the middle row and, optionally, a black
// bottom-left pixel.
std::unique_ptr<TBitmap> ArrowLike(int w, int h, bool blackCorner = false) {
  codecs::DibImage dib;
  dib.width = w;
  dib.height = h;
  dib.bitCount = 8;
  dib.palette.assign(256, codecs::PaletteEntry{});
  dib.palette[1] = {255, 255, 255, 0};
  dib.bits.assign(dib.Stride() * static_cast<std::size_t>(h), 1);
  for (int x = w / 4; x < w - w / 4; ++x)
    dib.bits[static_cast<std::size_t>(h / 2) * dib.Stride() + static_cast<std::size_t>(x)] = 0;
  if (blackCorner) dib.bits[0] = 0;
  auto b = std::make_unique<TBitmap>();
  b->AssignDib(dib);
  return b;
}

void SetPictureGraphic(TSwivlet& s, const TGraphic& g) {
  TPicture p;
  p.Assign(&g);
  s.SetPicture(&p);
}

// A graphic of a given size that draws nothing, or raises while drawing.
class TFake : public TGraphic {
 public:
  TFake(int w, int h, bool fail = false) : FW(w), FH(h), FFail(fail) {}
  std::string_view ClassName() const override { return "TFake"; }
  std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TFake>(FW, FH, FFail); }
  void Assign(const TPersistent* s) override {
    if (const auto* f = dynamic_cast<const TFake*>(s)) {
      FW = f->FW, FH = f->FH, FFail = f->FFail;
      Changed(this);
      return;
    }
    TGraphic::Assign(s);
  }
  int Width() const override { return FW; }
  int Height() const override { return FH; }
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}

 protected:
  void Draw(TCanvas&, const TRect&) override {
    if (FFail) Raise<EInvalidGraphic>("drawing failed");
  }

 private:
  int FW, FH;
  bool FFail;
};

class SwivletTest : public gditest::GdiTest {};

// A parent that records the rectangles its children ask to have repainted.
class TRecordingParent : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::vector<TRect> Invalid;

 protected:
  void InvalidateRect(const TRect& rect) override { Invalid.push_back(rect); }
};

}  // namespace

TEST_F(SwivletTest, ConstructionValues) {
  TProbe s(nullptr);
  EXPECT_EQ(s.Width(), 105);
  EXPECT_EQ(s.Height(), 105);
  EXPECT_TRUE(s.UniqueSize());
  EXPECT_FALSE(s.Center() || s.Stretch() || s.Proportional() || s.Transparent() || s.AutoSize());
  EXPECT_EQ(s.Angle(), 0.0L);
  EXPECT_EQ(s.DiagonalSize, 0);
  EXPECT_EQ(s.SourceBitmap, nullptr);
  EXPECT_FALSE(s.OwnsSource());
  ASSERT_NE(s.RotatedBitmap, nullptr);
  EXPECT_TRUE(s.RotatedBitmap->Empty());
  EXPECT_TRUE(s.CacheFlags.Empty());
  EXPECT_FALSE(s.InPictureChange);
  EXPECT_TRUE(s.ControlStyle().Contains(csReplicatable));
  EXPECT_FALSE(s.ControlStyle().Contains(csOpaque));
  EXPECT_EQ(s.Picture()->Graphic(), nullptr);
}

// The published properties in their order, after those published further
// up; a new control holds every declared default, so the writer would
// store none of them but the sizes.
TEST_F(SwivletTest, PublishedPropertiesInOrderWithTheirDefaults) {
  const std::vector<std::string> own = {
      "Align",          "Anchors",    "Angle",      "AutoSize",     "Center",      "Color",
      "Constraints",    "DragCursor", "DragKind",   "DragMode",     "Enabled",     "ParentColor",
      "ParentShowHint", "Picture",    "PopupMenu",  "Proportional", "ShowHint",    "Stretch",
      "Transparent",    "UniqueSize", "Visible",    "OnCanResize",  "OnClick",     "OnConstrainedResize",
      "OnDblClick",     "OnDragDrop", "OnDragOver", "OnEndDock",    "OnEndDrag",   "OnMouseDown",
      "OnMouseMove",    "OnMouseUp",  "OnResize",   "OnRotation",   "OnStartDock", "OnStartDrag"};
  std::vector<std::string> names;
  for (const TPropInfo* p : TSwivlet::StaticClassInfo().Properties()) names.push_back(p->Name);
  ASSERT_GE(names.size(), own.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(own.size()), names.end()), own);
  for (const char* up :
       {"Left", "Top", "Width", "Height", "Cursor", "Hint", "HelpType", "HelpKeyword", "HelpContext", "Tag"})
    EXPECT_NE(TSwivlet::StaticClassInfo().FindProperty(up), nullptr) << up;

  TSwivlet s(nullptr);
  for (const char* name : {"Align", "Anchors", "AutoSize", "Center", "DragCursor", "DragKind", "DragMode", "Enabled",
                           "ParentColor", "ParentShowHint", "Proportional", "Stretch", "Transparent", "UniqueSize",
                           "Visible", "Cursor", "HelpType", "HelpContext"}) {
    const TPropInfo* p = TSwivlet::StaticClassInfo().FindProperty(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_TRUE(p->IsDefaultValue(s)) << name << " is not at its declared default";
  }
  // A colour of its own is stored only when it does not follow the parent.
  const TPropInfo* color = TSwivlet::StaticClassInfo().FindProperty("Color");
  EXPECT_FALSE(color->IsStored(s));
  s.SetColor(clRed);
  EXPECT_TRUE(color->IsStored(s));
}

// One row per write: whether it rebuilds the turned bitmap, empties the
// caches, repaints and fires OnRotation.
TEST_F(SwivletTest, EffectsOfEachWrite) {
  struct Case {
    const char* what;
    std::function<void(TProbe&)> write;
    bool rebuilds, empties, repaints, rotates;
  };
  const std::vector<Case> cases = {
      {"Center", [](TProbe& s) { s.SetCenter(true); }, false, true, true, false},
      {"Center unchanged", [](TProbe& s) { s.SetCenter(false); }, false, false, false, false},
      {"Stretch", [](TProbe& s) { s.SetStretch(true); }, false, true, true, false},
      {"Proportional", [](TProbe& s) { s.SetProportional(true); }, false, true, true, false},
      {"UniqueSize", [](TProbe& s) { s.SetUniqueSize(false); }, false, true, true, false},
      {"UniqueSize unchanged", [](TProbe& s) { s.SetUniqueSize(true); }, false, false, false, false},
      {"Angle", [](TProbe& s) { s.SetAngle(30); }, true, true, true, true},
      {"Angle unchanged", [](TProbe& s) { s.SetAngle(0); }, false, false, false, false},
      {"Angle -0", [](TProbe& s) { s.SetAngle(-0.0L); }, false, false, false, false},
      {"Transparent", [](TProbe& s) { s.SetTransparent(true); }, true, true, true, true},
      {"Picture, the same again", [](TProbe& s) { s.SetPicture(s.Picture()); }, true, true, true, true},
      {"Moving", [](TProbe& s) { s.SetLeft(s.Left() + 3); }, false, true, true, false},
  };
  for (const Case& c : cases) {
    TProbe s(nullptr);
    s.SetBounds(10, 20, 301, 301);
    SetPictureGraphic(s, *ArrowLike(31, 21));
    s.Warm();
    s.ResetCounts();
    const TBitmap* before = s.RotatedBitmap.get();
    c.write(s);
    EXPECT_EQ(s.RotatedBitmap.get() != before, c.rebuilds) << c.what;
    EXPECT_EQ(s.CacheFlags.Empty(), c.empties) << c.what;
    EXPECT_EQ(s.Invalidates > 0, c.repaints) << c.what;
    EXPECT_EQ(s.Rotations, c.rotates ? 1 : 0) << c.what;
    EXPECT_TRUE(s.Bounds.empty() || std::string(c.what) == "Moving") << c.what;
  }
}

TEST_F(SwivletTest, AngleWithoutAGraphicOrNotFiniteIsOnlyStoredOrRefused) {
  TProbe s(nullptr);
  s.SetAngle(45);
  EXPECT_EQ(s.Angle(), 45.0L);
  EXPECT_EQ(s.Rotations, 0);
  EXPECT_EQ(s.Invalidates, 0);
  for (Extended bad : {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity()})
    EXPECT_THROW(s.SetAngle(bad), EInvalidOp);
  EXPECT_EQ(s.Angle(), 45.0L);
  // The stored angle applies to the next picture.
  SetPictureGraphic(s, *ArrowLike(30, 10));
  EXPECT_EQ(s.RotatedBitmap->Width(), 28);  // 45 degrees: (46340 * 40) >> 16
  EXPECT_EQ(s.Rotations, 1);
}

// A bitmap is borrowed and its bottom-left pixel is the key; any other kind
// is drawn over Color into an owned 32-bit copy whose key is that colour.
TEST_F(SwivletTest, IntakeOfEachPictureKind) {
  {
    TProbe s(nullptr);
    SetPictureGraphic(s, *ArrowLike(301, 301));
    EXPECT_EQ(s.DiagonalSize, 426);
    EXPECT_EQ(s.SourceBitmap, s.Picture()->Graphic());
    EXPECT_FALSE(s.OwnsSource());
    EXPECT_EQ(s.RotatedBitmap->TransparentColor(), clWhite | 0x02000000);
    EXPECT_EQ(s.RotatedBitmap->TransparentMode(), TTransparentMode::tmFixed);
    s.SetTransparent(true);
    EXPECT_TRUE(s.RotatedBitmap->Transparent());
    EXPECT_TRUE(s.Picture()->Graphic()->Transparent());
  }
  {
    TProbe s(nullptr);
    SetPictureGraphic(s, *ArrowLike(20, 10, true));  // black bottom-left: black is the key
    EXPECT_EQ(s.RotatedBitmap->TransparentColor() & 0xFFFFFF, clBlack);
    auto fixed = ArrowLike(20, 10, true);
    fixed->SetTransparentColor(clRed);
    SetPictureGraphic(s, *fixed);
    EXPECT_EQ(s.RotatedBitmap->TransparentColor() & 0xFFFFFF, clRed);
  }
  {
    TProbe s(nullptr);
    s.SetColor(clYellow);
    TJPEGImage jpeg;
    const auto bytes = codecs_test::ReadFile(codecs_test::DataDir() / "jpeg" / "gray.jpg");
    TBytesStream in(bytes);
    jpeg.LoadFromStream(in);
    SetPictureGraphic(s, jpeg);
    ASSERT_NE(s.SourceBitmap, nullptr);
    EXPECT_TRUE(s.OwnsSource());
    EXPECT_NE(s.SourceBitmap, s.Picture()->Graphic());
    EXPECT_EQ(s.SourceBitmap->PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(s.RotatedBitmap->TransparentColor() & 0xFFFFFF, clYellow);
    // A later colour does not change the key until the picture changes.
    s.SetColor(clAqua);
    s.SetAngle(10);
    EXPECT_EQ(s.RotatedBitmap->TransparentColor() & 0xFFFFFF, clYellow);
  }
  for (bool alpha : {true, false}) {
    TProbe s(nullptr);
    codecs::Image32 image;
    image.width = image.height = 4;
    image.hasAlpha = alpha;
    image.pixels.assign(16, alpha ? 0x00FF0000u : 0xFF00FF00u);
    TPNGObject png;
    const auto bytes = codecs::EncodePng(image);
    TBytesStream in(bytes);
    png.LoadFromStream(in);
    s.SetColor(clBlue);
    SetPictureGraphic(s, png);
    EXPECT_TRUE(s.OwnsSource());
    EXPECT_EQ(s.RotatedBitmap->Transparent(), alpha);
    // A fully transparent PNG leaves the control's colour: the key.
    const auto* row = static_cast<const std::uint32_t*>(s.SourceBitmap->ScanLine(0));
    EXPECT_EQ(row[0] & 0xFFFFFF, alpha ? 0x0000FFu : 0x00FF00u);  // memory order: blue first
  }
}

TEST_F(SwivletTest, IconsStayTransparentWhateverTheControlSays) {
  // A 2 x 2 icon, 4-bit, all of it masked out.
  std::vector<std::uint8_t> dib = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 4, 0};
  dib.resize(40 + 64, 0);
  for (int row = 0; row < 2; ++row) dib.insert(dib.end(), {0, 0, 0, 0});
  for (int row = 0; row < 2; ++row) dib.insert(dib.end(), {0xC0, 0, 0, 0});
  std::vector<std::uint8_t> file = {0, 0, 1, 0, 1, 0, 2, 2, 16, 0, 1, 0, 4, 0};
  const auto size = static_cast<std::uint32_t>(dib.size());
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  file.insert(file.end(), {22, 0, 0, 0});
  file.insert(file.end(), dib.begin(), dib.end());
  TIcon icon;
  TBytesStream in(file);
  icon.LoadFromStream(in);
  TProbe s(nullptr);
  SetPictureGraphic(s, icon);
  EXPECT_TRUE(s.RotatedBitmap->Transparent());
  s.ResetCounts();
  s.SetTransparent(true);
  s.SetTransparent(false);
  EXPECT_TRUE(s.RotatedBitmap->Transparent());
  EXPECT_EQ(s.Rotations, 0);  // toggling only repaints
  EXPECT_EQ(s.Invalidates, 2);
}

// A metafile draws over the control's colour, which becomes the key; like
// an icon it is always transparent.
TEST_F(SwivletTest, MetafilesDrawOverTheControlsColourAndStayTransparent) {
  TPicture picture;
  picture.LoadFromFile((codecs_test::DataDir() / "metafile" / "shapes.emf").string());
  TProbe s(nullptr);
  s.SetColor(clFuchsia);
  s.SetPicture(&picture);
  ASSERT_NE(s.SourceBitmap, nullptr);
  EXPECT_TRUE(s.OwnsSource());
  EXPECT_TRUE(s.RotatedBitmap->Transparent());
  EXPECT_EQ(s.RotatedBitmap->TransparentColor() & 0xFFFFFF, clFuchsia);
  s.SetTransparent(true);
  s.SetTransparent(false);
  EXPECT_TRUE(s.RotatedBitmap->Transparent());
}

// A picture that is not a bitmap shows exactly what CreateRotatedGraphic
// gives for it over the control's colour, see-through parts included.
TEST_F(SwivletTest, ShowsWhatCreateRotatedGraphicGives) {
  const auto data = codecs_test::DataDir();
  TMetafile emf;
  emf.LoadFromFile((data / "metafile" / "shapes.emf").string());
  TJPEGImage jpeg;
  jpeg.LoadFromFile((data / "jpeg" / "rgb.jpg").string());
  TPNGObject png;
  png.LoadFromFile((data / "png" / "palette-8-trns.png").string());
  for (TGraphic* g : {static_cast<TGraphic*>(&emf), static_cast<TGraphic*>(&jpeg), static_cast<TGraphic*>(&png)}) {
    TProbe s(nullptr);
    s.SetColor(clFuchsia);
    s.SetAngle(33);
    SetPictureGraphic(s, *g);
    auto expected = CreateRotatedGraphic(*g, clFuchsia, 33);
    ASSERT_FALSE(expected->Empty()) << g->ClassName();
    ASSERT_EQ(s.RotatedBitmap->Width(), expected->Width()) << g->ClassName();
    ASSERT_EQ(s.RotatedBitmap->Height(), expected->Height()) << g->ClassName();
    for (int y = 0; y < expected->Height(); ++y) {
      const auto* shown = static_cast<const std::uint32_t*>(s.RotatedBitmap->ScanLine(y));
      const auto* want = static_cast<const std::uint32_t*>(expected->ScanLine(y));
      ASSERT_TRUE(std::equal(want, want + expected->Width(), shown)) << g->ClassName() << " row " << y;
    }
  }
}

TEST_F(SwivletTest, DiagonalsAndAutoSize) {
  for (auto [w, h, d] : {std::tuple{3, 4, 5}, std::tuple{1, 1, 1}, std::tuple{2, 3, 4}}) {
    TProbe s(nullptr);
    SetPictureGraphic(s, *ArrowLike(w, h));
    EXPECT_EQ(s.DiagonalSize, d) << w << "x" << h;
  }
  TProbe s(nullptr);
  s.SetUniqueSize(false);
  s.SetAutoSize(true);
  SetPictureGraphic(s, *ArrowLike(400, 100));
  EXPECT_EQ(s.Width(), 400);
  EXPECT_EQ(s.Height(), 100);
  s.SetAngle(90);
  EXPECT_EQ(s.Width(), 100);
  EXPECT_EQ(s.Height(), 400);
  s.SetUniqueSize(true);  // through AdjustSize: the diagonal square
  EXPECT_EQ(s.Width(), 412);
  EXPECT_EQ(s.Height(), 412);
  // Clearing the picture changes no bounds but empties the turned bitmap.
  s.ResetCounts();
  s.SetPicture(nullptr);
  EXPECT_EQ(s.Width(), 412);
  EXPECT_TRUE(s.RotatedBitmap->Empty());
  EXPECT_EQ(s.Rotations, 1);
}

TEST_F(SwivletTest, ClipRegionIsTheTurnedOutlineInTheParent) {
  TProbe s(nullptr);
  s.SetBounds(176, 152, 301, 301);
  s.SetCenter(true);
  SetPictureGraphic(s, *ArrowLike(301, 301));
  s.SetAngle(45);
  const POINT diamond[4] = {{114, 302}, {327, 89}, {540, 302}, {327, 515}};
  HRGN expected = CreatePolygonRgn(diamond, 4, ALTERNATE);
  EXPECT_TRUE(EqualRgn(s.GetClipRegion(), expected));
  HRGN cached = s.GetClipRegion();
  EXPECT_EQ(s.GetClipRegion(), cached);  // not rebuilt while nothing changed
  // Moving the control moves the outline.
  s.SetLeft(186);
  OffsetRgn(expected, 10, 0);
  EXPECT_TRUE(EqualRgn(s.GetClipRegion(), expected));
  DeleteObject(expected);
}

// The demo's way: Transparent on, white see-through, nothing outside the
// control; the opaque way: clipped to the turned outline.
TEST_F(SwivletTest, PaintsBothWays) {
  for (bool transparent : {true, false}) {
    Surface surface(120, 100);
    surface.Clear(gditest::kGreen);
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 120, 100);
    parent.SetColor(clLime);
    TProbe s(nullptr);
    s.SetBounds(30, 20, 50, 50);
    s.SetCenter(true);
    s.SetTransparent(transparent);
    s.SetParent(&parent);
    SetPictureGraphic(s, *ArrowLike(35, 35));  // white ground, black bar in row 17, x 8 .. 26
    s.SetAngle(45);
    parent.PaintHandler(surface.dc());
    const auto all = surface.All();
    int black = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 120; ++x) {
        const COLORREF c = all[static_cast<std::size_t>(y * 120 + x)];
        const bool inside = x >= 30 && x < 80 && y >= 20 && y < 70;
        if (!inside) {
          ASSERT_EQ(c, gditest::kGreen) << "drawn outside the control at " << x << "," << y;
        }
        if (c == gditest::kBlack) ++black;
        if (transparent) {
          ASSERT_NE(c, gditest::kWhite) << "white is see-through";
        }
      }
    EXPECT_GT(black, 10);
    // The turned bar runs from lower left to upper right through the turned
    // bitmap's centre pixel (24, 24), drawn 1:1 at the control's corner.
    for (int k = -5; k <= 5; ++k) EXPECT_EQ(surface.At(54 + k, 44 - k), gditest::kBlack) << k;
    if (!transparent) {
      // Opaque: the white ground shows inside the diamond; the corners of
      // the control outside it keep the parent's green.
      EXPECT_EQ(surface.At(55, 32), gditest::kWhite);
      EXPECT_EQ(surface.At(31, 21), gditest::kGreen);
      EXPECT_EQ(surface.At(78, 68), gditest::kGreen);
    }
    s.SetParent(nullptr);
  }
}

// An angle write asks for a repaint of every pixel it changes: painted
// whole before and after, the two pictures differ only inside the
// rectangles asked for, whatever the layout. A see-through thin bar turned
// by small steps asks for far less than the whole control.
TEST_F(SwivletTest, AnAngleWriteRepaintsEveryPixelItChanges) {
  struct Case {
    const char* what;
    bool transparent, stretch, proportional, center, uniqueSize;
    int width, height;  // of the control; the picture is 35 x 35
  };
  const Case cases[] = {
      {"see-through, centred", true, false, false, true, true, 50, 50},
      {"see-through, corner", true, false, false, false, true, 50, 50},
      {"see-through, smaller than the picture", true, false, false, true, true, 21, 17},
      {"see-through, stretched", true, true, false, false, true, 97, 61},
      {"see-through, proportional", true, false, true, true, false, 23, 70},
      {"see-through, own size", true, false, false, true, false, 50, 50},
      {"clipped to the outline", false, false, false, true, true, 50, 50},
      {"clipped, stretched", false, true, false, false, false, 80, 45},
  };
  const Extended angles[] = {1, 2, 3, 45, 46, 90, 135, 180, 181, 270, 359, 360, -30, 720.5L, 7.25L};
  constexpr int W = 120, H = 100;
  for (const Case& c : cases) {
    Surface before(W, H), after(W, H);
    TRecordingParent parent(nullptr);
    parent.SetBounds(0, 0, W, H);
    parent.SetColor(clLime);
    TProbe s(nullptr);
    s.SetBounds(30, 20, c.width, c.height);
    s.SetCenter(c.center);
    s.SetStretch(c.stretch);
    s.SetProportional(c.proportional);
    s.SetUniqueSize(c.uniqueSize);
    s.SetTransparent(c.transparent);
    s.SetParent(&parent);
    SetPictureGraphic(s, *ArrowLike(35, 35));  // white ground, black bar in row 17, x 8 .. 26
    std::int64_t asked = 0;
    for (Extended angle : angles) {
      before.Clear(gditest::kGreen);
      parent.PaintHandler(before.dc());
      parent.Invalid.clear();
      s.SetAngle(angle);
      after.Clear(gditest::kGreen);
      parent.PaintHandler(after.dc());
      const auto was = before.All(), is = after.All();
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          if (was[static_cast<std::size_t>(y * W + x)] == is[static_cast<std::size_t>(y * W + x)]) continue;
          const bool covered = std::any_of(parent.Invalid.begin(), parent.Invalid.end(), [&](const TRect& r) {
            return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
          });
          ASSERT_TRUE(covered) << c.what << ", angle " << static_cast<double>(angle) << ": pixel " << x << "," << y
                               << " changed outside every rectangle asked for";
        }
      for (const TRect& r : parent.Invalid) asked += r.Width() * r.Height();
    }
    if (std::string(c.what) == "see-through, centred") {
      EXPECT_LT(asked, std::int64_t{c.width} * c.height * std::ssize(angles) / 2) << c.what;
    }
    s.SetParent(nullptr);
  }
}

TEST_F(SwivletTest, DestructionFreesEachBitmapOnce) {
  {
    TProbe borrowed(nullptr);
    SetPictureGraphic(borrowed, *ArrowLike(9, 9));
    TProbe owned(nullptr);
    SetPictureGraphic(owned, TFake(9, 9));
    EXPECT_TRUE(owned.OwnsSource());
    owned.SetAngle(30);
    owned.GetClipRegion();
  }
  // The fixture checks that the GDI object count is back where it started.
}

// A conversion that fails part-way and a picture too large to turn are
// refused: the picture keeps its graphic and the control what it showed,
// its source still the picture's own bitmap.
TEST_F(SwivletTest, FailuresLeaveTheControlSound) {
  const auto shows = [](TProbe& p) {
    return std::to_string(p.RotatedBitmap->Width()) + "x" + std::to_string(p.RotatedBitmap->Height()) + " " +
           std::to_string(p.DiagonalSize) + " " +
           std::to_string(*static_cast<std::uint32_t*>(p.RotatedBitmap->ScanLine(0)));
  };
  TProbe s(nullptr);
  SetPictureGraphic(s, *ArrowLike(9, 9));
  s.SetAngle(30);
  const TGraphic* graphic = s.Picture()->Graphic();
  const std::string before = shows(s);
  EXPECT_THROW(SetPictureGraphic(s, TFake(9, 9, true)), EInvalidGraphic);
  EXPECT_EQ(s.Picture()->Graphic(), graphic);
  EXPECT_EQ(s.SourceBitmap, graphic);
  EXPECT_FALSE(s.InPictureChange);
  EXPECT_EQ(shows(s), before);

  TProbe big(nullptr);
  SetPictureGraphic(big, *ArrowLike(9, 9));
  const std::string shown = shows(big);
  try {
    SetPictureGraphic(big, TFake(30000, 20000));
    ADD_FAILURE() << "a 30000 x 20000 picture was taken";
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_NE(e.Message().find("30000 x 20000"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(shows(big), shown);
  EXPECT_EQ(big.DiagonalSize, 13);
  EXPECT_EQ(big.SourceBitmap, big.Picture()->Graphic());
  EXPECT_FALSE(big.InPictureChange);
  big.SetAngle(20);  // still usable
  EXPECT_EQ(big.RotatedBitmap->Width(), 11);
}

// A graphic whose drawing empties the control's picture frees itself while
// the control converts it: the control must not touch it afterwards, and
// ends up showing what the picture then holds (nothing).
TEST_F(SwivletTest, AGraphicThatEmptiesThePictureWhileItDraws) {
  class TEmptier : public TGraphic {
   public:
    explicit TEmptier(TSwivlet* target) : FTarget(target) {}
    std::string_view ClassName() const override { return "TEmptier"; }
    std::unique_ptr<TGraphic> NewInstance() const override { return std::make_unique<TEmptier>(FTarget); }
    void Assign(const TPersistent* s) override {
      if (const auto* e = dynamic_cast<const TEmptier*>(s)) {
        FTarget = e->FTarget;
        Changed(this);
        return;
      }
      TGraphic::Assign(s);
    }
    int Width() const override { return 7; }
    int Height() const override { return 5; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}

   protected:
    void Draw(TCanvas& canvas, const TRect& rect) override {
      canvas.Brush().SetColor(clRed);
      canvas.FillRect(rect);
      TSwivlet* target = FTarget;  // this graphic is freed by the next line
      target->Picture()->Assign(nullptr);
    }

   private:
    TSwivlet* FTarget;
  };
  TProbe s(nullptr);
  SetPictureGraphic(s, *ArrowLike(9, 9));
  SetPictureGraphic(s, TEmptier(&s));
  EXPECT_EQ(s.Picture()->Graphic(), nullptr);
  EXPECT_EQ(s.SourceBitmap, nullptr);
  EXPECT_FALSE(s.OwnsSource());
  EXPECT_TRUE(s.RotatedBitmap->Empty());
  EXPECT_EQ(s.DiagonalSize, 0);
  EXPECT_FALSE(s.InPictureChange);
  s.SetAngle(45);
  SetPictureGraphic(s, *ArrowLike(9, 9));  // and it goes on working
  EXPECT_EQ(s.RotatedBitmap->Width(), 12);
}

// Loading from form data: writes only store, the graphic may be replaced
// while loading without a dangling source, and Loaded builds the picture
// once at the stored angle.
TEST_F(SwivletTest, LoadingThroughFormData) {
  RegisterSwivlet();
  RegisterClasses<TProbe>();
  const auto arrow = [] {
    TMemoryStream out;
    ArrowLike(21, 11)->SaveToStream(out);
    return out.Bytes();
  }();
  TFormTextOptions options;
  options.LoadFile = [&](const std::string&) { return arrow; };
  const std::string text =
      "object Root: TWinControl\n"
      "  object Swivlet1: TProbe\n"
      "    Left = 5\n    Top = 6\n    Width = 40\n    Height = 30\n"
      "    Angle = 90\n"
      "    Center = True\n"
      "    Picture.Data = file TBitmap 'arrow.bmp'\n"
      "    Transparent = True\n"
      "  end\n"
      "end\n";
  const auto data = ObjectTextToBinary(text, options);
  TWinControl root(nullptr);
  ReadRootComponent(root, data);
  auto* s = dynamic_cast<TProbe*>(root.FindComponent("Swivlet1"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Parent(), &root);
  EXPECT_EQ(s->Left(), 5);
  EXPECT_EQ(s->Angle(), 90.0L);
  EXPECT_TRUE(s->Center());
  EXPECT_TRUE(s->Transparent());
  const TProbe& probe = *s;
  EXPECT_EQ(probe.RotatedBitmap->Width(), 11);  // turned once, at 90 degrees
  EXPECT_EQ(probe.RotatedBitmap->Height(), 21);
  EXPECT_TRUE(probe.RotatedBitmap->Transparent());
  EXPECT_EQ(probe.SourceBitmap, s->Picture()->Graphic());
  EXPECT_EQ(probe.Rotations, 1);
}
