// Independent pictures worked on by several threads at once: every kind is
// loaded, drawn onto a 32-bit bitmap, drawn into a memory context with
// clipping and saved states, saved and turned on eight threads, with objects
// handed to another thread to be freed there. Each result must equal the one
// made on a single thread first; the ThreadSanitizer build runs the same
// program and must report nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/classes/Resources.h>
#include <swivlet/platform/classes/TypInfo.h>
#include <swivlet/platform/gdi/Gdi.h>
#include <swivlet/platform/gdi/GdiGuards.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/Streams.h>

using namespace swivlet;

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
// Whole passes over every job on each thread, unless the time budget ends
// the run first (the sanitizer build is many times slower).
constexpr int kMaxRounds = 200;
constexpr auto kBudget = std::chrono::seconds(20);

const fs::path kRoot = SWIVLET_SOURCE_DIR;

// One picture file and the angle it is turned by.
struct Job {
  fs::path file;
  Extended angle;
};

std::vector<Job> Jobs() {
  const char* files[] = {
      "tests/data/bmp/core-24bpp.bmp",
      "tests/data/bmp/info-1bpp-topdown.bmp",
      "tests/data/bmp/info-8bpp.bmp",
      "tests/data/bmp/rle8.bmp",
      "tests/data/bmp/v5-32bpp-alpha.bmp",
      "tests/data/bmp/info-16bpp-565-bitfields.bmp",
      "assets/arrow1.bmp",
      "tests/data/jpeg/baseline-420.jpg",
      "tests/data/jpeg/progressive-420.jpg",
      "tests/data/jpeg/gray.jpg",
      "tests/data/jpeg/cmyk-adobe.jpg",
      "tests/data/png/rgba-8.png",
      "tests/data/png/palette-4-trns-interlaced.png",
      "tests/data/png/gray-16.png",
      "tests/data/png/rgb-16-trns.png",
      "fuzz/corpus/ico_fuzz/rgb24.ico",
      "fuzz/corpus/ico_fuzz/two-dibs.ico",
      "fuzz/corpus/ico_fuzz/mono.ico",
      "tests/data/metafile/shapes.emf",
      "tests/data/metafile/bitmaps.emf",
      "tests/data/metafile/more.emf",
      "tests/data/metafile/placeable.wmf",
      "tests/data/metafile/plain.wmf",
      "tests/data/metafile/more.wmf",
  };
  const Extended angles[] = {0, 30, 90, 137.5L, -45, 180, 271};
  std::vector<Job> jobs;
  std::size_t k = 0;
  for (const char* f : files) jobs.push_back({kRoot / f, angles[k++ % std::size(angles)]});
  return jobs;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint32_t> Pixels(TBitmap& b) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const std::uint32_t*>(b.ScanLine(y));
    out.insert(out.end(), row, row + b.Width());
  }
  return out;
}

// Everything one job makes, compared as a whole.
struct Result {
  int width = 0, height = 0;
  std::vector<std::uint32_t> converted;   // the picture on a 32-bit bitmap
  std::vector<std::uint32_t> drawn;       // the memory context's pixels
  std::vector<std::uint8_t> saved;        // the graphic's own file
  std::vector<std::uint8_t> savedBitmap;  // the converted bitmap as BMP
  int turnedWidth = 0, turnedHeight = 0;
  std::vector<std::uint32_t> turned;
  bool operator==(const Result&) const = default;
};

// What a job leaves for another thread to free.
struct Leftovers {
  std::unique_ptr<TPicture> picture;  // a file load
  std::unique_ptr<TGraphic> graphic;  // a stream load
  std::unique_ptr<TBitmap> converted;
  std::unique_ptr<TBitmap> turned;
  HRGN region = nullptr;
  ~Leftovers() {
    if (region != nullptr) DeleteObject(region);
  }
};

// The picture drawn into a memory context of its own: a clip narrowed in
// two saved states, the graphic drawn in the inner one, the converted
// bitmap stretched in the outer one, then a frame and turned text drawn
// after both states are restored.
std::vector<std::uint32_t> DrawIntoContext(TGraphic& graphic, TBitmap& converted, Leftovers& left) {
  const int w = graphic.Width() + 8, h = graphic.Height() + 8;
  BITMAPINFO info = BitmapInfo32(w, -h);
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) throw std::runtime_error("CreateCompatibleDC failed");
  HBITMAP image = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (image == nullptr) {
    DeleteDC(dc);
    throw std::runtime_error("CreateDIBSection failed");
  }
  std::vector<std::uint32_t> out;
  {
    TSelection selected(dc, image);
    const RECT all{0, 0, w, h};
    HBRUSH ground = CreateSolidBrush(0x00336699);
    FillRect(dc, &all, ground);
    DeleteObject(ground);
    {
      TSavedDC outer(dc);
      const POINT diamond[] = {{w / 2, 0}, {w, h / 2}, {w / 2, h}, {0, h / 2}};
      left.region = CreatePolygonRgn(diamond, 4, ALTERNATE);
      ExtSelectClipRgn(dc, left.region, RGN_AND);
      {
        TSavedDC inner(dc);
        SetViewportOrgEx(dc, 4, 4, nullptr);
        ExcludeClipRect(dc, 0, 0, 3, 3);
        TCanvas canvas;
        canvas.SetHandle(dc);
        canvas.Draw(0, 0, &graphic);
        canvas.SetHandle(nullptr);
      }
      IntersectClipRect(dc, 0, 0, w, h / 2);
      HDC source = converted.Canvas()->Handle();
      StretchBlt(dc, 0, 0, w / 2, h / 2, source, 0, 0, converted.Width(), converted.Height(), SRCCOPY);
    }
    HPEN pen = CreatePen(PS_SOLID, 1, 0x00FF00FF);
    {
      TSelection framePen(dc, pen);
      TSelection hollow(dc, GetStockObject(NULL_BRUSH));
      Rectangle(dc, 0, 0, w, h);
    }
    DeleteObject(pen);
    // Text through the font service, whose faces and glyph caches every
    // thread shares; the size and the turn differ from picture to picture.
    LOGFONTW lf{};
    lf.lfHeight = -11 - w % 7;
    lf.lfEscapement = w * 97 % 3600;
    std::copy_n(u"Arial", 5, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    {
      TSelection text(dc, font);
      SetBkMode(dc, TRANSPARENT);
      TextOutW(dc, w / 2, h / 2, u"Swivlet 42", 10);
    }
    DeleteObject(font);
    const auto* p = static_cast<const std::uint32_t*>(bits);
    out.assign(p, p + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  }
  DeleteObject(image);
  DeleteDC(dc);
  return out;
}

// Load, convert, draw, save and turn one picture. The objects made are
// left in left, for the caller to free here or on another thread.
Result Work(const Job& job, bool fromStream, Leftovers& left) {
  Result r;
  TGraphic* graphic = nullptr;
  if (fromStream) {
    const std::vector<std::uint8_t> bytes = ReadFile(job.file);
    const TFileFormat* format = FindFileFormatByExtension(job.file.extension().string().substr(1));
    if (format == nullptr) throw std::runtime_error("no format for " + job.file.string());
    left.graphic = format->Create();
    TBytesStream in(bytes);
    left.graphic->LoadFromStream(in);
    graphic = left.graphic.get();
  } else {
    left.picture = std::make_unique<TPicture>();
    left.picture->LoadFromFile(job.file.string());
    graphic = left.picture->Graphic();
  }
  r.width = graphic->Width();
  r.height = graphic->Height();

  left.converted = std::make_unique<TBitmap>();
  TBitmap& converted = *left.converted;
  converted.SetPixelFormat(TPixelFormat::pf32bit);
  converted.Canvas()->Brush().SetColor(clWhite);
  converted.SetSize(r.width, r.height);
  converted.Canvas()->Draw(0, 0, graphic);
  r.converted = Pixels(converted);

  r.drawn = DrawIntoContext(*graphic, converted, left);

  TMemoryStream saved;
  graphic->SaveToStream(saved);
  r.saved = saved.Bytes();
  TMemoryStream savedBitmap;
  converted.SaveToStream(savedBitmap);
  r.savedBitmap = savedBitmap.Bytes();

  left.turned = CreateRotatedBitmap(converted, clFuchsia, job.angle);
  r.turnedWidth = left.turned->Width();
  r.turnedHeight = left.turned->Height();
  r.turned = Pixels(*left.turned);
  return r;
}

// Hands leftovers from one thread to another, which frees them.
class TMailbox {
 public:
  void Post(std::unique_ptr<Leftovers> item) {
    std::lock_guard guard(FLock);
    FItems.push_back(std::move(item));
  }
  std::vector<std::unique_ptr<Leftovers>> Take() {
    std::lock_guard guard(FLock);
    return std::move(FItems);
  }

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<Leftovers>> FItems;
};

void RegisterKinds() {
  RegisterJPEGFormat();
  RegisterPNGFormat();
}

TEST(Threads, EveryKindOnEightThreadsGivesTheSingleThreadResults) {
  RegisterKinds();
  const std::size_t objectsAtStart = GdiObjectCount();
  const std::vector<Job> jobs = Jobs();
  std::vector<Result> expected;
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.file);
    Leftovers left;
    expected.push_back(Work(job, false, left));
    ASSERT_GT(expected.back().width, 0) << job.file;
    ASSERT_FALSE(expected.back().turned.empty()) << job.file;
    Leftovers again;
    const Result s = Work(job, true, again);
    const Result& e = expected.back();
    ASSERT_TRUE(s == e) << job.file << ": a stream load differs from a file load" << (s.converted == e.converted)
                        << (s.drawn == e.drawn) << (s.saved == e.saved) << (s.savedBitmap == e.savedBitmap)
                        << (s.turned == e.turned) << s.saved.size() << " " << e.saved.size() << " " << std::hex
                        << s.converted[0] << " " << e.converted[0] << " " << s.drawn[40] << " " << e.drawn[40];
  }

  std::vector<TMailbox> mailboxes(kThreads);
  std::atomic<int> mismatches{0}, failures{0}, runs{0};
  std::mutex firstLock;
  std::string first;
  const auto note = [&](const std::string& what) {
    std::lock_guard guard(firstLock);
    if (first.empty()) first = what;
  };
  const auto deadline = std::chrono::steady_clock::now() + kBudget;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kMaxRounds; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          // Each thread starts at another job, so different kinds overlap.
          const std::size_t j = (k + static_cast<std::size_t>(t) * 3) % jobs.size();
          try {
            auto left = std::make_unique<Leftovers>();
            const Result r = Work(jobs[j], (round + t) % 2 == 1, *left);
            ++runs;
            if (!(r == expected[j])) {
              ++mismatches;
              note("thread " + std::to_string(t) + ": " + jobs[j].file.string() + " differs");
            }
            // Every other job is freed by the next thread.
            if (k % 2 == 0) mailboxes[static_cast<std::size_t>((t + 1) % kThreads)].Post(std::move(left));
          } catch (const std::exception& e) {
            ++failures;
            note("thread " + std::to_string(t) + ": " + jobs[j].file.string() + ": " + e.what());
          }
          mailboxes[static_cast<std::size_t>(t)].Take();  // frees what others handed over
        }
        if (std::chrono::steady_clock::now() > deadline) break;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (TMailbox& m : mailboxes) m.Take();

  EXPECT_EQ(failures.load(), 0) << first;
  EXPECT_EQ(mismatches.load(), 0) << first;
  EXPECT_GE(runs.load(), kThreads * static_cast<int>(jobs.size()));
  EXPECT_EQ(GdiObjectCount(), objectsAtStart);
}

// A producer and a consumer: every bitmap is made on one thread and freed
// on the other, many thousands of times, with a few alive at any moment.
// The handle table must keep handing out handles, and every object must
// be gone at the end.
TEST(Threads, BitmapsMadeOnOneThreadAndFreedOnAnother) {
  constexpr int kBitmaps = 20000;
  const std::size_t objectsAtStart = GdiObjectCount();
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::unique_ptr<TBitmap>> queue;
  bool done = false;
  std::atomic<int> made{0}, freed{0};
  std::thread consumer([&] {
    for (;;) {
      std::unique_ptr<TBitmap> b;
      {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return !queue.empty() || done; });
        if (queue.empty()) return;
        b = std::move(queue.front());
        queue.pop_front();
      }
      if (b->Handle() != nullptr && Pixels(*b) == std::vector<std::uint32_t>(16, 0x00FFFFFFu)) ++freed;
      b.reset();
    }
  });
  std::string problem;
  for (int k = 0; k < kBitmaps && problem.empty(); ++k) {
    auto b = std::make_unique<TBitmap>();
    try {
      b->SetPixelFormat(TPixelFormat::pf32bit);
      b->SetSize(4, 4);
    } catch (const std::exception& e) {
      problem = "bitmap " + std::to_string(k) + ": " + e.what();
      break;
    }
    ++made;
    {
      std::lock_guard guard(lock);
      queue.push_back(std::move(b));
    }
    ready.notify_one();
  }
  {
    std::lock_guard guard(lock);
    done = true;
  }
  ready.notify_one();
  consumer.join();
  EXPECT_EQ(problem, "");
  EXPECT_EQ(made.load(), kBitmaps);
  EXPECT_EQ(freed.load(), made.load());
  EXPECT_EQ(GdiObjectCount(), objectsAtStart);
}

// The format registry written and read from many threads at once: all
// threads register JPEG and PNG at the same moment (each only once in
// all), then each registers a format of its own and finds its own and the
// built-in ones while the others register theirs.
TEST(Threads, FormatRegistryTakesRegistrationsFromEveryThread) {
  std::atomic<int> wrong{0}, waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      RegisterKinds();
      const std::string ext = "thr" + std::to_string(t);
      RegisterFileFormat(ext, "Thread test", "TBitmap",
                         [] { return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>()); });
      for (int k = 0; k < 2000; ++k) {
        const TFileFormat* own = FindFileFormatByExtension(ext);
        if (own == nullptr || own->Extension != ext || FindFileFormatByClassName("TPNGObject") == nullptr ||
            FindFileFormatByExtension("jpg") == nullptr)
          ++wrong;
        if (k % 500 == 0 && FileFormats().size() < 7) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  const std::vector<TFileFormat> formats = FileFormats();
  const auto count = [&](std::string_view className) {
    return std::count_if(formats.begin(), formats.end(),
                         [&](const TFileFormat& f) { return f.ClassName == className; });
  };
  EXPECT_EQ(count("TJPEGImage"), 2);  // jpeg and jpg, once each
  EXPECT_EQ(count("TPNGObject"), 1);
  EXPECT_EQ(count("TBitmap"), 1 + kThreads);
  for (int t = 0; t < kThreads; ++t) EXPECT_NE(FindFileFormatByExtension("thr" + std::to_string(t)), nullptr);
}

// The class registry and the resource table, written and read from every
// thread at once.
TEST(Threads, ClassRegistryAndResourcesTakeRegistrationsFromEveryThread) {
  static const std::uint8_t bytes[kThreads] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "THREADRES" + std::to_string(t);
      RegisterResource(name, std::span(bytes + t, 1));
      for (int k = 0; k < 2000; ++k) {
        RegisterClass(TPicture::StaticClassInfo());  // a second registration is harmless
        if (GetClass("tpicture") != &TPicture::StaticClassInfo()) ++wrong;
        const auto found = FindResource(name);
        if (!found || found->size() != 1 || (*found)[0] != bytes[t]) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
