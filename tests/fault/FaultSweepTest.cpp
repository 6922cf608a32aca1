// Every allocation of ordinary scenarios fails in turn: load each picture
// kind, show it in a TSwivlet on a panel, turn it, paint it, switch
// Transparent, turn bitmaps directly, copy pictures, resize. Each run must
// end in success or EOutOfMemory, leave a failed call's object as it was,
// leak nothing and leave the objects working.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/gdi/TextRender.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/fault/Sweep.h"
#include "tests/support/GdiTestSupport.h"

using namespace swivlet;

using faultsweep::TScenario;
using faultsweep::TScene;
using faultsweep::TStep;

namespace {

// Builds scenarios as ordered lists of named steps over one shared scene, and hands each to the
// sweep as a parameterised test. The scene holds a panel with one control, two loose bitmaps and a
// picture; a step acts on them, and its snapshot turns the watched state into text for comparison.
// Steps build on what earlier ones left, so their order matters. Paints and drawn bitmaps are
// recorded as hashes in the scene's Results, which the sweep compares with a clean run's. The
// test's own work around the tested calls is suspended, so that it neither fails nor counts.
const std::filesystem::path kData = std::filesystem::path(SWIVLET_SOURCE_DIR) / "tests" / "data";

// How many N the CI run of one scenario takes at most;
// SWIVLET_FAULT_SWEEP=full runs every one.
constexpr std::size_t kBudget = 240;

// A 16 x 16 icon file: a 32-bit image with alpha (a red disc on clear) or
// a 4-bit one whose mask clears the left half.
std::filesystem::path IconFile(int bpp) {
  // The image is put together first, as header, palette if any, colour rows and mask rows, because
  // the directory in front of it has to state its final size.
  const int w = 16, h = 16;
  std::vector<std::uint8_t> dib(40, 0);
  const auto put32 = [](std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(x >> (8 * k));
  };
  put32(dib, 0, 40);
  put32(dib, 4, w);
  // An icon's header gives the height of the colour rows and the mask rows together, so a 16-row
  // image says 32.
  put32(dib, 8, 2 * h);
  dib[12] = 1;
  dib[14] = static_cast<std::uint8_t>(bpp);
  if (bpp == 4) {
    dib[32] = 16;
    std::vector<std::uint8_t> palette(64, 0);
    // Palette entries take four bytes in the order blue, green, red, unused: entry 1 starts at
    // byte 4, so its red is byte 6.
    palette[4 + 2] = 0xFF;                   // 1: red
    palette[8 + 0] = palette[8 + 1] = 0xFF;  // 2: cyan
    dib.insert(dib.end(), palette.begin(), palette.end());
    // A byte holds two pixels, the left one in the high half, so 0x12 is red then cyan and 0x21
    // the reverse. Eight bytes a row already end on a four-byte boundary and need no padding.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) dib.push_back(static_cast<std::uint8_t>((y + x) % 3 == 0 ? 0x12 : 0x21));
  } else {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Doubled coordinates put the centre between pixels 7 and 8 without fractions; the radius
        // of 14 is then 7 pixels. In row 7, x = 1 gives 169 + 1 = 170, under 196 and inside; x = 0
        // gives 226 and is outside, where alpha is 0x40.
        const int dx = 2 * x - 15, dy = 2 * y - 15;
        const bool inside = dx * dx + dy * dy < 14 * 14;
        dib.insert(dib.end(),
                   {static_cast<std::uint8_t>(x * 8), 0, 0xC0, static_cast<std::uint8_t>(inside ? 0xFF : 0x40)});
      }
  }
  // A mask row has one bit a pixel, 16 bits here, padded to four bytes. A set bit is a clear
  // pixel, so 0xFF in the first byte clears the left eight.
  for (int y = 0; y < h; ++y) dib.insert(dib.end(), {static_cast<std::uint8_t>(bpp == 4 ? 0xFF : 0), 0, 0, 0});
  std::vector<std::uint8_t> file = {0, 0, 1, 0, 1, 0, w, h, 0, 0, 1, 0, static_cast<std::uint8_t>(bpp), 0};
  const auto size = static_cast<std::uint32_t>(dib.size());
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  // The image starts at byte 22, after the 6-byte directory header and its single 16-byte entry. A
  // second entry would move it.
  file.insert(file.end(), {22, 0, 0, 0});
  file.insert(file.end(), dib.begin(), dib.end());
  const auto path = std::filesystem::temp_directory_path() /
                    ("swivlet-fault-" + std::to_string(getpid()) + "-" + std::to_string(bpp) + ".ico");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller can open the path. The process id and the depth in the name keep parallel test
  // processes and the two icons apart.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::ssize(file));
  return path;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pixels of a bitmap, row by row, with its size and format.
std::string Describe(TBitmap& b) {
  // Hashing no bytes returns the starting seed, so a bitmap without a handle still gets a fixed
  // description and ScanLine is not called on it.
  std::uint64_t h = faultsweep::Hash(nullptr, 0);
  // Rows are rounded up to whole 32-bit words: 21 pixels of 24 bits are 504 bits, which makes 16
  // words or 64 bytes. The padding byte is hashed with the pixels.
  const std::size_t stride =
      (static_cast<std::size_t>(b.Width()) * static_cast<std::size_t>(BitsPerPixel(b.PixelFormat())) + 31) / 32 * 4;
  if (b.Handle() != nullptr)
    for (int y = 0; y < b.Height(); ++y) h = faultsweep::Hash(b.ScanLine(y), stride, h);
  std::ostringstream out;
  out << b.Width() << "x" << b.Height() << " format " << static_cast<int>(b.PixelFormat()) << " transparent "
      << b.Transparent() << " pixels " << std::hex << h;
  return out.str();
}

// A panel with one control on it, painted into a 32-bit surface.
struct TControlScene : TScene {
  std::unique_ptr<TPanel> Panel;
  TSwivlet* Swivlet = nullptr;  // owned by the panel
  TBitmap Spare;                // a bitmap the steps work on directly
  TBitmap Fresh;                // one that is given its first image
  TPicture Other;               // a picture the control's is copied to and from

  // Paints the panel, its own face and frame and then the control.
  std::uint64_t Painted() {
    // Declared outside the suspended block so that it outlives it: making the surface is the
    // test's work, while the painting below must run with failures armed.
    std::unique_ptr<gditest::Surface> surface;
    {
      const rtl::fault::TSuspended quiet;
      surface = std::make_unique<gditest::Surface>(Panel->Width(), Panel->Height());
    }
    Panel->PaintHandler(surface->dc());
    const rtl::fault::TSuspended quiet;
    const std::vector<std::uint8_t> bytes = surface->Bytes();
    const std::uint64_t h = faultsweep::Hash(bytes.data(), bytes.size());
    // Released by hand while still suspended; left to its destructor, the surface would go only
    // after the suspension had ended.
    surface.reset();
    return h;
  }

  std::string ControlState() {
    std::ostringstream out;
    // The graphic's address is part of the state, so a failed call that swapped the graphic for an
    // equal one still shows as a change. Addresses differ between runs, which is why this text is
    // compared only within one run and never recorded in Results.
    const TGraphic* g = Swivlet->Picture()->Graphic();
    out << "angle " << static_cast<double>(Swivlet->Angle()) << " transparent " << Swivlet->Transparent() << " at "
        << Swivlet->Left() << "," << Swivlet->Top() << " " << Swivlet->Width() << "x" << Swivlet->Height()
        << " graphic " << static_cast<const void*>(g) << " " << (g != nullptr ? g->ClassName() : "none") << " "
        << Swivlet->Picture()->Width() << "x" << Swivlet->Picture()->Height() << " paints " << std::hex << Painted();
    return out.str();
  }
};

// The cast is unchecked. It holds because every scenario here makes its scene with
// MakeControlScene.
TControlScene& Scene(TScene& s) { return static_cast<TControlScene&>(s); }

// Constructs T in memory the test allocates, so that the sweep fails only
// the allocations of the construction itself.
template <class T, class... A>
T* Construct(A&&... args) {
  // A plain new expression would also count the memory of the object itself. Taking that memory
  // from the global operator new still lets an ordinary delete free the finished object.
  void* memory = nullptr;
  {
    const rtl::fault::TSuspended quiet;
    memory = ::operator new(sizeof(T));
  }
  try {
    // Placement new does not release its memory when the constructor throws, so the handler below
    // frees it and passes the exception on.
    return ::new (memory) T(std::forward<A>(args)...);
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
}

std::unique_ptr<TScene> MakeControlScene() {
  std::unique_ptr<TControlScene> s;
  {
    const rtl::fault::TSuspended quiet;
    s = std::make_unique<TControlScene>();
  }
  // From here on allocations count. If one fails, the half-built scene is destroyed on the way out
  // and the sweep sees no scene at all. The panel comes first because the control is given it as
  // owner and parent.
  s->Panel.reset(Construct<TPanel>(nullptr));
  s->Panel->SetBounds(0, 0, 64, 56);
  s->Swivlet = Construct<TSwivlet>(s->Panel.get());
  s->Swivlet->SetParent(s->Panel.get());
  s->Swivlet->SetBounds(6, 4, 48, 48);
  s->Swivlet->SetCenter(true);
  s->Swivlet->SetColor(clYellow);
  return s;
}

std::string ControlState(TScene& s) { return Scene(s).ControlState(); }
std::string SpareState(TScene& s) { return Describe(Scene(s).Spare) + " / " + Scene(s).ControlState(); }

// Wraps an action on the control scene as a step on the base type. The snapshot is compared around
// the whole step, so a change made by a first call shows if a later call in the same step fails.
// Unless told otherwise a step watches the control; nullptr means no comparison.
TStep Step(std::string name, std::function<void(TControlScene&)> run,
           std::function<std::string(TScene&)> snapshot = ControlState) {
  return {std::move(name), [run = std::move(run)](TScene& s) { run(Scene(s)); }, std::move(snapshot)};
}

TStep Load(const std::filesystem::path& file) {
  // The path is turned into a string while the scenario is built, so that conversion is not among
  // the step's allocations.
  return Step("load " + file.filename().string(),
              [name = file.string()](TControlScene& s) { s.Swivlet->Picture()->LoadFromFile(name); });
}
TStep Angle(Extended a) {
  return Step("angle " + std::to_string(static_cast<double>(a)), [a](TControlScene& s) { s.Swivlet->SetAngle(a); });
}
TStep Transparent(bool on) {
  return Step(on ? "transparent on" : "transparent off", [on](TControlScene& s) { s.Swivlet->SetTransparent(on); });
}
TStep Paint() {
  return Step("paint", [](TControlScene& s) {
    // Painting stays exposed to failure, but growing Results does not: an allocation failing there
    // would be blamed on the painting.
    const std::uint64_t painted = s.Painted();
    const rtl::fault::TSuspended quiet;
    s.Results.push_back(painted);
  });
}

// Shows a picture every way: turned, painted opaque and see-through.
// The disarmed run after a failure starts from wherever the failure left
// the control, so the state each picture is first shown in is set first.
void Prologue(std::vector<TStep>& steps) {
  // These are the angle, transparency and bounds of the first picture's start. A picture leaves
  // the control turned to -123.5 and transparent, which the next one must not inherit.
  steps.push_back(Angle(0));
  steps.push_back(Transparent(false));
  steps.push_back(Step("control placed", [](TControlScene& c) { c.Swivlet->SetBounds(6, 4, 48, 48); }));
}

void ShowEveryWay(std::vector<TStep>& steps, const std::filesystem::path& file) {
  Prologue(steps);
  // Seven steps follow the three of the prologue, and the three paints add three results, so a
  // scenario of six files has 60 steps and 18 results.
  steps.push_back(Load(file));
  steps.push_back(Paint());
  steps.push_back(Angle(30));
  steps.push_back(Paint());
  steps.push_back(Transparent(true));
  steps.push_back(Angle(-123.5L));
  steps.push_back(Paint());
}

struct TPart {
  const char* Name;
  // A function rather than a finished scenario, so that nothing is built, and no icon file
  // written, until the test that needs it runs.
  std::function<TScenario()> Make;
};

// GoogleTest finds this by its name and prints the part's name with it, where it would otherwise
// dump the bytes of the struct.
void PrintTo(const TPart& part, std::ostream* out) { *out << part.Name; }

TScenario Pictures(const std::vector<std::filesystem::path>& files) {
  TScenario s{MakeControlScene, {}};
  for (const auto& f : files) ShowEveryWay(s.Steps, f);
  return s;
}

// Direct calls on bitmaps and pictures: decoding from a stream, resizing,
// format changes, transparent drawing, turning, copying between pictures,
// records, and resizing the control.
TScenario BitmapCalls() {
  TScenario s{MakeControlScene, {}};
  auto& st = s.Steps;
  Prologue(st);
  const auto bmp = kData / "bmp" / "info-24bpp.bmp";
  st.push_back(Step(
      "TBitmap::LoadFromStream",
      [bmp](TControlScene& c) {
        // The file is read while suspended through a lambda called on the spot, which keeps the
        // vector const and leaves only the stream and the decoding exposed.
        const std::vector<std::uint8_t> bytes = [&] {
          const rtl::fault::TSuspended quiet;
          return ReadFile(bmp);
        }();
        TBytesStream in(bytes);
        c.Spare.LoadFromStream(in);
        c.Spare.SetTransparent(false);
      },
      SpareState));
  // From here up to the turning steps each call works on the Spare the previous one left: resized
  // to 21 x 9, then taken to 8, 1 and 24 bits in turn. Moving a step changes what the later ones
  // convert.
  st.push_back(Step(
      "TBitmap::SetSize", [](TControlScene& c) { c.Spare.SetSize(21, 9); }, SpareState));
  st.push_back(Step(
      "TBitmap::SetSize of an empty bitmap",
      [](TControlScene& c) {
        {
          // Emptied first, and without a failure, because in the disarmed repeat Fresh may already
          // be 6 x 5. Every pass then goes from empty to 6 x 5.
          const rtl::fault::TSuspended quiet;
          c.Fresh.SetSize(0, 0);
        }
        c.Fresh.SetSize(6, 5);
      },
      [](TScene& sc) { return Describe(Scene(sc).Fresh); }));
  st.push_back(Step(
      "pf8bit", [](TControlScene& c) { c.Spare.SetPixelFormat(TPixelFormat::pf8bit); }, SpareState));
  st.push_back(Step(
      "pf1bit", [](TControlScene& c) { c.Spare.SetMonochrome(true); }, SpareState));
  st.push_back(Step(
      "pf24bit", [](TControlScene& c) { c.Spare.SetPixelFormat(TPixelFormat::pf24bit); }, SpareState));
  st.push_back(Step(
      "TBitmap::SetTransparent", [](TControlScene& c) { c.Spare.SetTransparent(true); }, SpareState));
  st.push_back(Step(
      "draw transparent",
      [](TControlScene& c) {
        // The target is local and vanishes with the step; its hash goes into Results only when the
        // whole drawing succeeded. The snapshot watches Spare, the source, which drawing must not
        // alter.
        TBitmap onto;
        onto.SetPixelFormat(TPixelFormat::pf32bit);
        onto.Canvas()->Brush().SetColor(clBlue);
        onto.SetSize(30, 20);
        onto.Canvas()->StretchDraw(Rect(2, 3, 28, 17), &c.Spare);
        const rtl::fault::TSuspended quiet;
        c.Results.push_back(faultsweep::Hash(Describe(onto).data(), Describe(onto).size()));
      },
      SpareState));
  st.push_back(Step(
      "CreateRotatedBitmap",
      [](TControlScene& c) {
        std::unique_ptr<TBitmap> turned = CreateRotatedBitmap(c.Spare, clRed, 33);
        const rtl::fault::TSuspended quiet;
        const std::string d = Describe(*turned);
        c.Results.push_back(faultsweep::Hash(d.data(), d.size()));
      },
      SpareState));
  st.push_back(Step(
      "CreateRotatedGraphic",
      [](TControlScene& c) {
        TPicture metafile;
        {
          const rtl::fault::TSuspended quiet;
          // Loading is suspended so that only the turning is swept; loading this same metafile is
          // swept in the Metafiles scenario.
          metafile.LoadFromFile((kData / "metafile" / "shapes.emf").string());
        }
        std::unique_ptr<TBitmap> turned = CreateRotatedGraphic(*metafile.Graphic(), clRed, 33);
        const rtl::fault::TSuspended quiet;
        const std::string d = Describe(*turned);
        c.Results.push_back(faultsweep::Hash(d.data(), d.size()));
      },
      SpareState));
  st.push_back(Step("Picture.Assign(bitmap)", [](TControlScene& c) { c.Swivlet->Picture()->Assign(&c.Spare); }));
  st.push_back(Paint());
  // Watches the receiving picture instead of the control: its size and the address of its graphic
  // must survive a failed Assign.
  st.push_back(Step(
      "Other.Assign(picture)", [](TControlScene& c) { c.Other.Assign(c.Swivlet->Picture()); },
      [](TScene& sc) {
        TPicture& o = Scene(sc).Other;
        return std::to_string(o.Width()) + "x" + std::to_string(o.Height()) + " " +
               std::to_string(reinterpret_cast<std::uintptr_t>(o.Graphic()));
      }));
  // Both halves of the round trip can fail. Writing the record only reads Other, so a difference
  // in the control's state can come only from reading it back.
  st.push_back(Step("picture record", [](TControlScene& c) {
    const std::vector<std::uint8_t> record = c.Other.WriteFormData();
    c.Swivlet->Picture()->ReadFormData(record);
  }));
  st.push_back(Angle(-200));
  st.push_back(Paint());
  // The size is changed on the bitmap inside the picture, not through the control. The next paint
  // records what the control then shows, and the snapshot compares only the painting.
  st.push_back(Step(
      "picture's bitmap resized", [](TControlScene& c) { c.Swivlet->Picture()->Bitmap()->SetSize(15, 15); },
      [](TScene& sc) { return "paints " + std::to_string(Scene(sc).Painted()); }));
  st.push_back(Paint());
  st.push_back(Step("control resized", [](TControlScene& c) { c.Swivlet->SetBounds(2, 3, 58, 50); }));
  st.push_back(Paint());
  st.push_back(Step("SetPicture", [](TControlScene& c) { c.Swivlet->SetPicture(&c.Other); }));
  st.push_back(Angle(90));
  st.push_back(Step("control resized back", [](TControlScene& c) { c.Swivlet->SetBounds(6, 4, 48, 48); }));
  st.push_back(Paint());
  return s;
}

// Pictures of each kind saved as each written format, converted where the
// kinds differ; a failed save leaves the control's picture as it was.
TScenario Writers() {
  TScenario s{MakeControlScene, {}};
  Prologue(s.Steps);
  // One name for every run: each save replaces the file whole.
  const std::string out = (std::filesystem::temp_directory_path() / "swivlet-fault-sweep-writers").string();
  for (const auto& file : {kData / "bmp" / "info-8bpp.bmp", kData / "png" / "rgba-8.png", kData / "jpeg" / "gray.jpg",
                           kData / "metafile" / "plain.wmf"}) {
    // Each file is loaded once and then saved three times, so a save must leave the picture fit
    // for the next one. No paints are recorded here; the checks are the snapshots and that the
    // steps can be repeated.
    s.Steps.push_back(Load(file));
    for (const char* ext : {".png", ".jpg", ".bmp"})
      s.Steps.push_back(Step("save " + file.filename().string() + " as " + ext,
                             [path = out + ext](TControlScene& c) { c.Swivlet->Picture()->SaveToFile(path); }));
  }
  return s;
}

// Text with empty font caches, so that loading the face and rendering each
// glyph fail in turn too: a run drawn straight, the raster layer's calls
// with a font object, and a panel's caption.
TScenario Text() {
  TScenario s{MakeControlScene, {}};
  auto& st = s.Steps;
  st.push_back(Step(
      "font caches emptied, spare surface",
      [](TControlScene& c) {
        // The whole step is suspended, so it holds no failure points. It has to come first in each
        // pass, because text drawn earlier would leave the caches filled and the later steps with
        // fewer allocations to fail.
        const rtl::fault::TSuspended quiet;
        gdi::detail::SetFontConfigForTesting("", {});
        c.Spare.SetPixelFormat(TPixelFormat::pf32bit);
        c.Spare.SetSize(64, 48);
        c.Spare.Canvas()->Handle();
      },
      nullptr));
  st.push_back(Step(
      "DrawTextRun",
      [](TControlScene& c) {
        gdi::TTextRun run;
        {
          const rtl::fault::TSuspended quiet;
          run.Font.Family = "Times New Roman";
          run.Text = U"Turned Ag";
        }
        run.Font.Underline = true;
        run.EmHeight = 14;
        // A pure turn of about 37 degrees: 0.8 squared plus 0.6 squared is 1, so the text keeps
        // its size. The origin at 8, 40 leaves it room on the 64 x 48 surface.
        run.M11 = run.M22 = 0.8;
        run.M12 = -0.6;
        run.M21 = 0.6;
        run.Dx = 8;
        run.Dy = 40;
        run.Opaque = true;
        gdi::DrawTextRun(c.Spare.Canvas()->Handle(), run);
      },
      SpareState));
  st.push_back(Step(
      "ExtTextOutW",
      [](TControlScene& c) {
        LOGFONTW lf{};
        lf.lfHeight = -12;
        lf.lfWeight = FW_BOLD;
        // Escapement is in tenths of a degree, so this is 30 degrees.
        lf.lfEscapement = 300;
        // Copies the 11 characters without a terminator; the zeroed structure supplies it.
        std::copy_n(u"Courier New", 11, lf.lfFaceName);
        const TOwnedObject<HFONT> font(CreateFontIndirectW(&lf));
        // These calls report failure by their return value. Raising here turns that into the
        // exception the sweep expects; otherwise a failed call would pass for a finished step.
        if (font.Get() == nullptr) Raise<EOutOfMemory>(SOutOfMemory);
        HDC dc = c.Spare.Canvas()->Handle();
        // Declared after the font, so it is destroyed first and the selection ends before the font
        // is released.
        const TSelection selected(dc, font.Get());
        const RECT r{2, 2, 60, 30};
        // The call both fills the rectangle and draws the text. If it fails, the snapshot requires
        // Spare's pixels to be unchanged, the fill included.
        if (!ExtTextOutW(dc, 4, 20, ETO_OPAQUE | ETO_CLIPPED, &r, u"Hello", 5, nullptr))
          Raise<EOutOfMemory>(SOutOfMemory);
      },
      SpareState));
  st.push_back(Step("caption", [](TControlScene& c) { c.Panel->SetCaption("Caption"); }));
  st.push_back(Paint());
  return s;
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
const TPart kParts[] = {
    {"Bitmaps",
     [] {
       return Pictures({kData / "bmp" / "info-1bpp.bmp", kData / "bmp" / "rle4.bmp", kData / "bmp" / "info-8bpp.bmp",
                        kData / "bmp" / "info-16bpp-565-bitfields.bmp", kData / "bmp" / "info-24bpp-topdown.bmp",
                        kData / "bmp" / "v5-32bpp-alpha.bmp"});
     }},
    {"Icons",
     [] {
       return Pictures({IconFile(32), IconFile(4)});
     }},
    {"Metafiles",
     [] {
       return Pictures({kData / "metafile" / "plain.wmf", kData / "metafile" / "shapes.emf"});
     }},
    {"Jpeg",
     [] {
       return Pictures({kData / "jpeg" / "baseline-420.jpg", kData / "jpeg" / "gray.jpg"});
     }},
    {"Png",
     [] {
       return Pictures({kData / "png" / "rgba-8.png", kData / "png" / "palette-8-trns.png"});
     }},
    {"BitmapCalls", BitmapCalls},
    {"Writers", Writers},
    {"Text", Text},
};

class FaultSweep : public ::testing::TestWithParam<TPart> {
 protected:
  void SetUp() override {
    // Runs in the parent before any run is armed or forked, so registration is not swept and the
    // children inherit the formats.
    RegisterJPEGFormat();
    RegisterPNGFormat();
  }
};

TEST_P(FaultSweep, EveryFailurePointEndsCleanly) {
  if (!faultsweep::SanitizedBuild() && std::getenv("SWIVLET_FAULT_SWEEP") == nullptr)
    GTEST_SKIP() << "the sweep runs in the sanitize preset, where every failure is named by file and line";
  const TScenario scenario = GetParam().Make();
  const faultsweep::TSweepReport report = faultsweep::Sweep(scenario, kBudget);
  // Any value of the variable gets an unsanitized build past the skip above, but only "full" lifts
  // the budget.
  std::printf("%s: %llu failure points, %zu swept\n", GetParam().Name,
              static_cast<unsigned long long>(report.Allocations), report.Swept.size());
  // Without this check a sweep that counted nothing would try no failures, find no problems and
  // pass.
  EXPECT_GT(report.Allocations, 0u);
  std::string all;
  for (const std::string& p : report.Problems) all += p + "\n";
  EXPECT_TRUE(report.Problems.empty()) << report.Problems.size() << " problems:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<TPart>& part) { return std::string(part.param.Name); });

}  // namespace
