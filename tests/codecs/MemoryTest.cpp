// What decoding costs: the picture memory budget, hostile files that declare
// huge pictures in a few bytes, and running out of memory inside a reader.
// Peaks are measured in a forked child: its growth in resident memory, and
// in the release build also a limit on its address space a few tens of
// megabytes above where it starts.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Bmp.h>
#include <swivlet/platform/codecs/Ico.h>
#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/codecs/Metafile.h>
#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Icon.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/MetafilePlayer.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/JpegFixtures.h"
#include "tests/codecs/Netpbm.h"
#include "tools/metagen/MetafileWriter.h"

using namespace swivlet;

#if defined(__SANITIZE_ADDRESS__)
#define SWIVLET_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWIVLET_ASAN 1
#endif
#endif

using namespace codecs;
using codecs_test::DataDir;
using codecs_test::ReadFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The most a refused file may add to the resident memory of the process.
constexpr long kSmallPeakBytes = 48L << 20;

// Sets the budget for a scope and puts the old one back.
class ScopedBudget {
 public:
  explicit ScopedBudget(std::uint64_t bytes) : FOld(PictureMemoryBudget()) { SetPictureMemoryBudget(bytes); }
  ~ScopedBudget() { SetPictureMemoryBudget(FOld); }
  ScopedBudget(const ScopedBudget&) = delete;
  ScopedBudget& operator=(const ScopedBudget&) = delete;

 private:
  std::uint64_t FOld;
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
long StatusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Makes the peak of resident memory start again from what is resident now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

#ifndef SWIVLET_ASAN
long MappedBytes() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}
#endif

// What a child reports through its exit status.
enum Outcome { kAsExpected = 0, kNoError = 1, kOtherError = 2, kWrongMessage = 3, kPeakTooHigh = 4 };

const char* Describe(int outcome) {
  switch (outcome) {
    case kNoError:
      return "no exception";
    case kOtherError:
      return "another exception";
    case kWrongMessage:
      return "a different message";
    case kPeakTooHigh:
      return "a peak above the small fixed amount";
    default:
      return "a crash";
  }
}

// Runs f in a child with the address space limited to addressLimit bytes
// above its start (release build only; 0: no limit). f must raise E with a
// message containing message, adding at most peakLimit bytes of resident
// memory (0: not checked). Returns the outcome.
template <class E>
int RunInChild(const std::function<void()>& f, const std::string& message, long addressLimit, long peakLimit) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
#ifndef SWIVLET_ASAN
    if (addressLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(MappedBytes() + addressLimit),
                         static_cast<rlim_t>(MappedBytes() + addressLimit)};
      setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)addressLimit;
#endif
    ResetPeak();
    const long start = StatusBytes("VmRSS");
    int outcome = kNoError;
    try {
      f();
    } catch (const E& e) {
      outcome = std::string(e.what()).find(message) == std::string::npos ? kWrongMessage : kAsExpected;
      if (outcome != kAsExpected) std::fprintf(stderr, "message: %s\n", e.what());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "other exception: %s\n", e.what());
      outcome = kOtherError;
    }
    const long peak = StatusBytes("VmHWM") - start;
    if (outcome == kAsExpected && peakLimit > 0 && peak > peakLimit) {
      std::fprintf(stderr, "peak: %ld bytes above the start\n", peak);
      outcome = kPeakTooHigh;
    }
    std::fflush(nullptr);
    _exit(outcome);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

std::uint32_t Crc(const std::string& type, const Bytes& data) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (data.empty()) return static_cast<std::uint32_t>(crc);  // crc32 of no buffer is its initial value
  return static_cast<std::uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG chunk; length, when given, is what the chunk declares instead of
// the size of its data.
void Chunk(Bytes& out, const std::string& type, const Bytes& data, std::int64_t length = -1) {
  Put32(out, static_cast<std::uint32_t>(length < 0 ? static_cast<std::int64_t>(data.size()) : length));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc(type, data));
}

// The signature and the header chunk: 8-bit RGB unless said otherwise.
Bytes PngStart(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8, std::uint8_t type = 2) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32(header, width);
  Put32(header, height);
  header.insert(header.end(), {depth, type, 0, 0, 0});
  Chunk(out, "IHDR", header);
  return out;
}

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A black width x height picture of 1-bit palette pixels, all of its data,
// deflated a row at a time: a few kilobytes for a picture of gigabytes.
Bytes BlackPng(std::uint32_t width, std::uint32_t height) {
  Bytes out = PngStart(width, height, 1, 3);
  Chunk(out, "PLTE", {0, 0, 0});
  z_stream z{};
  deflateInit(&z, 9);
  const Bytes row(1 + (width + 7) / 8, 0);
  Bytes idat;
  std::uint8_t buffer[65536];
  for (std::uint32_t y = 0; y <= height; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  Chunk(out, "IDAT", idat);
  Chunk(out, "IEND", {});
  return out;
}

// A 16 x 16 RGB picture with the given chunk before its image data.
Bytes SmallPngWith(const std::string& type, const Bytes& data) {
  Bytes out = PngStart(16, 16);
  Chunk(out, type, data);
  Chunk(out, "IDAT", Deflate(Bytes(16 * (1 + 48), 0)));
  Chunk(out, "IEND", {});
  return out;
}

// A keyword, its terminator, compression method 0, and deflated zeros.
Bytes CompressedText(const std::string& keyword, std::size_t bytes, bool profile) {
  Bytes text(bytes, 0);
  if (profile) {  // a profile that declares its own length
    for (int k = 0; k < 4; ++k) text[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bytes >> (24 - 8 * k));
    std::memcpy(text.data() + 36, "acsp", 4);
  }
  Bytes out(keyword.begin(), keyword.end());
  out.insert(out.end(), {0, 0});
  const Bytes z = Deflate(text);
  out.insert(out.end(), z.begin(), z.end());
  return out;
}

// An RLE8 bitmap file of width x height whose stream is codes and stops.
Bytes RleBmp(std::int32_t width, std::int32_t height, const Bytes& codes) {
  Bytes out = {'B', 'M'};
  const auto le32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const std::uint32_t offset = 14 + 40 + 8;
  le32(offset + static_cast<std::uint32_t>(codes.size()));
  le32(0);
  le32(offset);
  for (std::uint32_t v : {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) le32(v);
  out.insert(out.end(), {1, 0, 8, 0});
  for (std::uint32_t v : {1u, static_cast<std::uint32_t>(codes.size()), 0u, 0u, 2u, 0u}) le32(v);
  out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

Bytes Fixture(const std::string& path) { return ReadFile(DataDir() / path); }

// A JPEG fixture whose frame header declares width x height.
Bytes JpegOfSize(const std::string& name, std::uint8_t sof, unsigned width, unsigned height) {
  return jpegfixtures::WithSize(Fixture("jpeg/" + name), sof, width, height);
}

TEST(PictureMemory, HostileFilesAreRefusedWithoutTakingTheirDeclaredMemory) {
  Bytes hugeText = PngStart(16, 16);  // 104 bytes whose text chunk declares 1 GiB
  Put32(hugeText, 1u << 30);
  for (char c : std::string("tEXtComment")) hugeText.push_back(static_cast<std::uint8_t>(c));
  hugeText.resize(104, 'x');
  Bytes shortImageData = PngStart(11000, 11000);  // within the budget, but 100 bytes of image data
  Chunk(shortImageData, "IDAT", Bytes(100, 0));
  Chunk(shortImageData, "IEND", {});

  const struct Case {
    const char* name;
    std::function<void()> decode;
    std::string message;
  } cases[] = {
      {"a 104-byte PNG with a 1 GiB text chunk", [&] { DecodePng(hugeText); }, "PNG: the data is truncated"},
      {"a valid PNG over the budget", [] { DecodePng(BlackPng(16384, 16384)); },
       "PNG: image is 16384 x 16384, which needs 1 GiB "},
      {"a PNG whose image data cannot hold its pixels", [&] { DecodePng(shortImageData); },
       "PNG: the image data is truncated: 100 bytes of compressed data cannot hold the 11000 x 11000 picture"},
      {"a 300-byte RLE bitmap of 16384 x 16384 that stops early",
       [] { ReadBmpFile(RleBmp(16384, 16384, Bytes(200, 0))); },
       "BMP: RLE data ends at offset 262 in row 100 of 16384, before the end-of-bitmap marker"},
      {"a 300-byte RLE bitmap of 65535 x 4096 with a run past its row",
       [] {
         ReadBmpFile(RleBmp(65535, 4096, {0, 0, 0, 0, 255, 1, 0, 0}));
       },
       "BMP: RLE data ends"},
      {"a cut JPEG declaring 16384 x 16384", [] { DecodeJpeg(JpegOfSize("gray.jpg", 0xC0, 16384, 16384), {}); },
       "JPEG: the data is truncated: "},
      {"a cut JPEG declaring 16384 x 16384, at an eighth of the size",
       [] { DecodeJpeg(JpegOfSize("baseline-420.jpg", 0xC0, 16384, 16384), {.scale = JpegScale::jsEighth}); },
       "JPEG: the data is truncated: "},
      {"a progressive JPEG declaring 16384 x 16384",
       [] { DecodeJpeg(JpegOfSize("gray-progressive.jpg", 0xC2, 16384, 16384), {.scale = JpegScale::jsEighth}); },
       "JPEG: the data is truncated: "},
      {"an over-budget JPEG", [] { DecodeJpeg(JpegOfSize("progressive-arith.jpg", 0xCA, 16000, 16000), {}); },
       "JPEG: image is 16000 x 16000, which needs 732.4 MiB of memory decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int outcome = RunInChild<EInvalidGraphic>(c.decode, c.message, 64L << 20, kSmallPeakBytes);
    EXPECT_EQ(outcome, kAsExpected) << Describe(outcome);
  }
}

// libpng would inflate text and profiles up to its chunk limit; they are
// skipped unread now, and the pictures load. libjpeg keeps only APP1
// segments, for the EXIF orientation, which cost no more than the file's own
// bytes; comments and other application data are passed over as read.
TEST(PictureMemory, MetadataBombsCostNothing) {
  Bytes jpeg = Fixture("jpeg/baseline-420.jpg");
  Bytes comments;
  for (int k = 0; k < 64; ++k) {
    comments.insert(comments.end(), {0xFF, static_cast<std::uint8_t>(k % 2 ? 0xFE : 0xE1), 0xFF, 0xFF});
    comments.resize(comments.size() + 65533, 'c');
  }
  jpeg.insert(jpeg.begin() + 2, comments.begin(), comments.end());
  const int jpegOutcome = RunInChild<EInvalidGraphic>(
      [&] {
        if (DecodeJpeg(jpeg, {}).width > 0) Raise<EInvalidGraphic>("decoded");
      },
      "decoded", 64L << 20, 8L << 20);
  EXPECT_EQ(jpegOutcome, kAsExpected) << Describe(jpegOutcome);

  const Bytes files[] = {SmallPngWith("zTXt", CompressedText("Comment", 64u << 20, false)),
                         SmallPngWith("iTXt",
                                      [] {
                                        Bytes b = CompressedText("Comment", 64u << 20, false);
                                        b.insert(b.begin() + 8,
                                                 {1});  // compressed flag, then method, language, keyword
                                        b.insert(b.begin() + 10, {0, 0});
                                        return b;
                                      }()),
                         SmallPngWith("iCCP", CompressedText("icc", 64u << 20, true))};
  for (const Bytes& file : files) {
    const int outcome = RunInChild<EInvalidGraphic>(
        [&] {
          const PngImage png = DecodePng(file);
          if (png.image.width == 16) Raise<EInvalidGraphic>("decoded");
        },
        "decoded", 64L << 20, 16L << 20);
    EXPECT_EQ(outcome, kAsExpected) << Describe(outcome);
  }
}

TEST(PictureMemory, BudgetMessageNamesTheSizeTheNeedAndHowToRaiseIt) {
  try {
    DecodePng(PngStart(20000, 10000));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(),
                 "PNG: image is 20000 x 10000, which needs 762.9 MiB of memory decoded, more than the picture memory "
                 "budget of 512 MiB (a program can raise it with codecs::SetPictureMemoryBudget)");
  }
  EXPECT_EQ(PictureMemoryBudget(), kDefaultPictureMemoryBudget);
}

// An icon file holding one image: an embedded PNG file or a DIB with its
// mask.
Bytes IconOf(const Bytes& image) {
  Bytes ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  for (std::uint32_t v : {static_cast<std::uint32_t>(image.size()), 22u})
    for (int k = 0; k < 4; ++k) ico.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

// The 13 x 7 24-bit bitmap fixture as an icon image: its DIB with the
// height doubled, then an empty mask.
Bytes IconDib() {
  const Bytes bmp = Fixture("bmp/info-24bpp.bmp");
  Bytes dib(bmp.begin() + 14, bmp.end());
  dib[8] = 14;
  dib.resize(dib.size() + 4 * 7, 0);
  return dib;
}

// Each reader with a picture needing exactly the budget, and one byte less.
TEST(PictureMemory, BudgetLetsThroughWhatFitsAndRefusesWhatDoesNot) {
  const Bytes png = Fixture("png/rgb-8.png"), bmp = Fixture("bmp/info-24bpp.bmp"), jpeg = Fixture("jpeg/rgb.jpg");
  const Bytes ico = IconOf(png);
  const PngHeader pngHeader = ReadPngHeader(png);
  const DibImage bmpDib = ReadBmpFile(bmp);
  const JpegHeader jpegHeader = ReadJpegHeader(jpeg);
  const auto u = [](std::int32_t v) { return static_cast<std::uint64_t>(v); };
  const std::uint64_t jpegBytes = (u(jpegHeader.width) * 3 + 3) / 4 * 4 * u(jpegHeader.height);
  const struct Case {
    const char* name;
    std::uint64_t needs;
    std::function<void()> decode;
  } cases[] = {
      {"PNG", 4 * u(pngHeader.width) * u(pngHeader.height), [&] { DecodePng(png); }},
      {"BMP", bmpDib.bits.size(), [&] { ReadBmpFile(bmp); }},
      {"icon, at 4 bytes a pixel", 4 * u(pngHeader.width) * u(pngHeader.height), [&] { ReadIco(ico); }},
      {"JPEG", jpegBytes, [&] { DecodeJpeg(jpeg, {}); }},
      {"JPEG header for decoding", jpegBytes, [&] { ReadJpegHeader(jpeg, JpegOptions{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScopedBudget budget(c.needs);
      EXPECT_NO_THROW(c.decode());
    }
    {
      ScopedBudget budget(c.needs - 1);
      try {
        c.decode();
        ADD_FAILURE() << "no error";
      } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find("more than the picture memory budget of " + ReadableBytes(c.needs - 1)),
                  std::string::npos)
            << e.what();
      }
    }
    EXPECT_EQ(PictureMemoryBudget(), kDefaultPictureMemoryBudget);
  }
}

TEST(PictureMemory, ReadableBytes) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},
               {1, "1 byte"},
               {1023, "1023 bytes"},
               {1024, "1 KiB"},
               {1536, "1.5 KiB"},
               {512ull << 20, "512 MiB"},
               {(3ull << 30) / 2, "1.5 GiB"},
               {UINT64_MAX, "16 EiB"}};
  for (const auto& c : cases) EXPECT_EQ(ReadableBytes(c.bytes), c.text);
}

// The 32-bit pixels of a bitmap, bottom row first.
std::vector<std::uint32_t> Pixels32(TBitmap& bitmap) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bitmap.Width()) *
                                    static_cast<std::size_t>(bitmap.Height()));
  BITMAPINFO info = BitmapInfo32(bitmap.Width(), bitmap.Height());
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, bitmap.Handle(), 0, static_cast<UINT>(bitmap.Height()), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  return pixels;
}

// A JPEG picture decodes straight into its bitmap's image, with the pixels,
// depth and palette of the decoded DIB.
TEST(PictureMemory, JpegPictureDecodesIntoItsBitmapAsTheDibReads) {
  const Bytes bytes = Fixture("jpeg/baseline-420.jpg");
  const codecs::JpegOptions saved = codecs::JpegDefaults;
  for (const JpegPixelFormat format : {JpegPixelFormat::jf24Bit, JpegPixelFormat::jf8Bit}) {
    codecs::JpegDefaults.pixelFormat = format;
    TJPEGImage jpeg;
    codecs::JpegDefaults = saved;
    TMemoryStream stream(bytes);
    jpeg.LoadFromStream(stream);
    TBitmap reference;
    reference.AssignDib(DecodeJpeg(bytes, jpeg.Options()));
    TBitmap& decoded = jpeg.Bitmap();
    ASSERT_EQ(decoded.Width(), reference.Width());
    ASSERT_EQ(decoded.Height(), reference.Height());
    EXPECT_EQ(decoded.PixelFormat(), format == JpegPixelFormat::jf8Bit ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    EXPECT_EQ(decoded.PixelFormat(), reference.PixelFormat());
    EXPECT_EQ(Pixels32(decoded), Pixels32(reference));
  }
}

// The peak growth of resident memory while f runs in a child, or -1 when f
// raises or the child dies.
long PeakInChild(const std::function<void()>& f) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    ResetPeak();
    const long start = StatusBytes("VmRSS");
    long peak = -1;
    try {
      f();
      peak = StatusBytes("VmHWM") - start;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exception: %s\n", e.what());
    }
    const bool written = write(pipeEnds[1], &peak, sizeof peak) == static_cast<ssize_t>(sizeof peak);
    std::fflush(nullptr);
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  long peak = -1;
  if (read(pipeEnds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
}

// A large BMP file loads straight into its bitmap's image: the peak is the
// one copy of the picture and a little more, not the file's bytes, a
// decoded picture and the image at once. Rows in either order, from a
// memory stream read in place; from another stream the file is read first,
// and the peak is the file and the image.
TEST(PictureMemory, BmpFileDecodesIntoItsBitmap) {
  constexpr int kWidth = 4000, kHeight = 3000;
  DibImage dib;
  dib.width = kWidth;
  dib.height = kHeight;
  dib.bitCount = 24;
  dib.bits.resize(dib.Stride() * kHeight);
  for (std::size_t k = 0; k < dib.bits.size(); ++k) dib.bits[k] = static_cast<std::uint8_t>(k * 7 + k / 4001);
  const long picture = static_cast<long>(dib.bits.size());
  const long slack = 8L << 20;
  Bytes bottomUp = WriteBmpFile(dib);
  dib.bits = {};
  // The same picture with top-down rows: a negative height, rows reversed.
  Bytes topDown = bottomUp;
  {
    const std::int32_t height = -kHeight;
    std::memcpy(topDown.data() + 22, &height, 4);
    const std::size_t stride = (std::size_t{kWidth} * 3 + 3) / 4 * 4, bits = 54;
    static_assert(kWidth * 3 % 4 == 0);
    for (std::size_t y = 0; y < kHeight; ++y)
      std::memcpy(topDown.data() + bits + y * stride, bottomUp.data() + bits + (kHeight - 1 - y) * stride, stride);
  }
  // The top row as the file stores it (last), read without a bitmap in this
  // process: its image's memory would be recycled to the children.
  const std::size_t stride = (std::size_t{kWidth} * 3 + 3) / 4 * 4;
  const std::vector<std::uint8_t> expectedTop(
      bottomUp.begin() + static_cast<std::ptrdiff_t>(54 + (kHeight - 1) * stride),
      bottomUp.begin() + static_cast<std::ptrdiff_t>(54 + kHeight * stride));
  for (Bytes* file : {&bottomUp, &topDown}) {
    SCOPED_TRACE(file == &bottomUp ? "bottom-up" : "top-down");
    TMemoryStream stream(std::move(*file));
    const long peak = PeakInChild([&] {
      TBitmap bitmap;
      bitmap.LoadFromStream(stream);
      if (bitmap.Width() != kWidth || bitmap.Height() != kHeight ||
          std::memcmp(bitmap.ScanLine(0), expectedTop.data(), expectedTop.size()) != 0)
        throw std::runtime_error("the picture did not load as written");
    });
    EXPECT_GT(peak, picture * 9 / 10);
    EXPECT_LT(peak, picture + slack) << "picture: " << picture << " bytes";
    // Any other stream: the file's bytes are read first.
    TBytesStream bytes(stream.Bytes());
    const long streamed = PeakInChild([&] {
      TBitmap bitmap;
      bitmap.LoadFromStream(bytes);
    });
    EXPECT_GT(streamed, picture * 9 / 10);
    EXPECT_LT(streamed, 2 * picture + slack) << "picture: " << picture << " bytes";
    RecordProperty(file == &bottomUp ? "bottom_up_peaks" : "top_down_peaks",
                   std::to_string(peak) + " " + std::to_string(streamed));
  }
}

// A metafile's bitmap record with a gap between the bitmap's header and its
// pixels plays with one copy of the picture (the image it is drawn from)
// besides the display list.
TEST(PictureMemory, MetafileBitmapRecordsDecodeIntoOneImage) {
  constexpr std::int32_t kSide = 2000;
  constexpr std::uint32_t kGap = 8;
  const std::size_t stride = std::size_t{kSide} * 3;  // a multiple of 4
  const long picture = static_cast<long>(stride * kSide);
  metagen::Out record;
  record
      .L({0, 0, 0, 0})  // bounds
      .L({0, 0, 0, 0, kSide, kSide})
      .U32(80)
      .U32(40 + kGap)
      .U32(120 + kGap)
      .U32(static_cast<std::uint32_t>(picture))
      .U32(0)
      .U32(0x00CC0020)  // SRCCOPY
      .L({40, 40});
  record.U32(40).I32(kSide).I32(kSide).U16(1).U16(24).U32(0).U32(0).I32(0).I32(0).U32(0).U32(0);
  record.bytes.resize(record.bytes.size() + kGap + static_cast<std::size_t>(picture), 0x80);
  metagen::EmfWriter writer;
  writer.Record(81, record);  // EMR_STRETCHDIBITS
  record = {};
  codecs::Metafile metafile = codecs::ReadMetafile(writer.Finish({0, 0, 99, 99}, {0, 0, 3125, 3125}, 1));
  writer = {};
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf32bit);
  target.SetSize(64, 64);
  HDC dc = target.Canvas()->Handle();
  const long peak = PeakInChild([&] {
    const graphics::MetafilePlayResult result = graphics::PlayMetafile(dc, metafile, Rect(0, 0, 100, 100));
    if (result.skipped != 0) throw std::runtime_error("the bitmap record was skipped");
    if ((static_cast<const std::uint32_t*>(target.ScanLine(10))[10] & 0xFFFFFF) != 0x808080)
      throw std::runtime_error("the bitmap was not drawn");
  });
  EXPECT_GT(peak, picture * 9 / 10);
  EXPECT_LT(peak, picture + (8L << 20)) << "picture: " << picture << " bytes";
  RecordProperty("metafile_peak", std::to_string(peak));
}

#ifndef SWIVLET_ASAN
// A valid picture within the caps, allowed by a raised budget, in a process
// that cannot hold it: the public call raises EOutOfMemory.
TEST(PictureMemory, RunningOutOfMemoryWhileLoadingRaisesEOutOfMemory) {
  const Bytes file = BlackPng(16384, 16384);
  const auto load = [&] {
    ScopedBudget budget(UINT64_MAX);
    TPNGObject png;
    TMemoryStream stream(file);
    png.LoadFromStream(stream);
  };
  const int outcome = RunInChild<EOutOfMemory>(load, SOutOfMemory, 512L << 20, 0);
  EXPECT_EQ(outcome, kAsExpected) << Describe(outcome);
}
#endif

void LoadInto(TGraphic& graphic, const Bytes& bytes) {
  TMemoryStream stream(bytes);
  graphic.LoadFromStream(stream);
}

// Every allocation of loading a picture fails in turn: each run ends in the
// new picture or in EOutOfMemory (EOutOfResources for raster objects), with
// the old picture kept and no raster object leaked.
TEST(PictureMemory, EveryFailedAllocationWhileLoadingKeepsTheOldPicture) {
  const Bytes png = Fixture("png/rgba-16-interlaced.png"), small = SmallPngWith("tEXt", {'a', 0, 'b'});
  const Bytes jpeg = Fixture("jpeg/progressive-420.jpg"), otherJpeg = Fixture("jpeg/many-scans.jpg");
  const Bytes pngIcon = IconOf(png), dibIcon = IconOf(IconDib()), smallIcon = IconOf(small);
  const Bytes bmp = Fixture("bmp/info-24bpp-topdown.bmp"), rleBmp = Fixture("bmp/rle8.bmp");
  DibImage tiny;
  tiny.width = 3;
  tiny.height = 2;
  tiny.bitCount = 24;
  tiny.bits.assign(tiny.Stride() * 2, 0x40);
  const Bytes smallBmp = WriteBmpFile(tiny);
  DibImage withAlpha = tiny;
  withAlpha.width = withAlpha.height = 4;
  withAlpha.bitCount = 32;
  withAlpha.bitFields = true;
  const std::uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  std::copy(masks, masks + 4, withAlpha.masks);
  withAlpha.bits.assign(withAlpha.Stride() * 4, 0x80);
  const Bytes alphaBmp = WriteBmpFile(withAlpha);
  const Bytes turnedJpeg = jpegfixtures::StoredFile(jpegfixtures::kStored[5]);
  const auto drawn = [](TGraphic& graphic) { dynamic_cast<TJPEGImage&>(graphic).Bitmap(); };
  const auto blended = [](TGraphic& graphic) {
    TBitmap ground;
    ground.SetSize(4, 4);
    ground.Canvas()->Draw(0, 0, &graphic);
  };
  const struct Case {
    const char* name;
    std::function<std::unique_ptr<TGraphic>()> make;
    const Bytes& old;
    const Bytes& next;
    std::function<void(TGraphic&)> then;
  } cases[] = {
      {"PNG picture", [] { return std::make_unique<TPNGObject>(); }, small, png, nullptr},
      {"icon of a PNG image", [] { return std::make_unique<TIcon>(); }, smallIcon, pngIcon, nullptr},
      {"icon of a DIB image", [] { return std::make_unique<TIcon>(); }, smallIcon, dibIcon, nullptr},
      {"JPEG picture, drawn", [] { return std::make_unique<TJPEGImage>(); }, otherJpeg, jpeg, drawn},
      {"JPEG picture turned by its EXIF block, drawn", [] { return std::make_unique<TJPEGImage>(); }, otherJpeg,
       turnedJpeg, drawn},
      {"BMP file with alpha, drawn", [] { return std::make_unique<TBitmap>(); }, smallBmp, alphaBmp, blended},
      {"BMP file", [] { return std::make_unique<TBitmap>(); }, smallBmp, bmp, nullptr},
      {"RLE BMP file", [] { return std::make_unique<TBitmap>(); }, smallBmp, rleBmp, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sizeOf = [&](const Bytes& bytes) {
      const auto graphic = c.make();
      LoadInto(*graphic, bytes);
      return std::pair(graphic->Width(), graphic->Height());
    };
    const std::pair<int, int> oldSize = sizeOf(c.old), newSize = sizeOf(c.next);
    ASSERT_NE(oldSize, newSize);
    std::uint64_t failed = 0;
    for (std::uint64_t n = 1;; ++n) {
      const std::size_t objects = GdiObjectCount();
      {
        const auto graphic = c.make();
        LoadInto(*graphic, c.old);
        bool fired = false, loaded = false;
        TMemoryStream stream(c.next);
        try {
          rtl::fault::TArmed armed(n);
          try {
            graphic->LoadFromStream(stream);
            if (c.then) c.then(*graphic);
            loaded = true;
          } catch (...) {
            fired = rtl::fault::Fired();
            throw;
          }
          fired = rtl::fault::Fired();
        } catch (const EOutOfMemory&) {
          ++failed;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "allocation " << n << ": " << typeid(e).name() << ": " << e.what();
        }
        // A failed drawing of a JPEG picture leaves it loaded, not drawn.
        const bool newPicture = loaded || (c.then && graphic->Width() == newSize.first);
        EXPECT_EQ(std::pair(graphic->Width(), graphic->Height()), newPicture ? newSize : oldSize) << "allocation " << n;
        if (!fired) break;
      }
      EXPECT_EQ(GdiObjectCount(), objects) << "allocation " << n;
    }
    EXPECT_GT(failed, 0u);
  }
}

// Every allocation of a decoding fails in turn, libpng's and libjpeg's own
// included: each run ends in the picture or in EOutOfMemory.
TEST(PictureMemory, EveryFailedAllocationEndsInEOutOfMemory) {
  const Bytes png = Fixture("png/rgba-16-interlaced.png"), jpeg = Fixture("jpeg/progressive-420.jpg"),
              rle = Fixture("bmp/rle8.bmp");
  const Bytes turned = jpegfixtures::StoredFile(jpegfixtures::kStored[6]), exif = jpegfixtures::ExifBlock(6);
  const struct Case {
    const char* name;
    std::function<void()> decode;
  } cases[] = {
      {"PNG", [&] { DecodePng(png); }},
      {"PNG written", [&] { EncodePng(DecodePng(png).image); }},
      {"JPEG written", [&] { EncodeJpeg(DecodePng(png).image, 75, false); }},
      {"JPEG written in greys", [&] { EncodeJpeg(DecodePng(png).image, 75, true); }},
      {"JPEG", [&] { DecodeJpeg(jpeg, {}); }},
      {"JPEG to 8 bits", [&] { DecodeJpeg(jpeg, {.pixelFormat = JpegPixelFormat::jf8Bit}); }},
      {"JPEG turned by its EXIF block", [&] { DecodeJpeg(turned, {}); }},
      {"EXIF block", [&] { ExifOrientation(exif); }},
      {"BMP", [&] { ReadBmpFile(rle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_THROW(c.decode());
    std::uint64_t failed = 0;
    for (std::uint64_t n = 1;; ++n) {
      bool fired = false, raised = false;
      try {
        rtl::fault::TArmed armed(n);
        try {
          c.decode();
        } catch (...) {
          fired = rtl::fault::Fired();
          throw;
        }
        fired = rtl::fault::Fired();
      } catch (const EOutOfMemory&) {
        raised = true;
        ++failed;
      } catch (const std::exception& e) {
        raised = true;
        ADD_FAILURE() << "allocation " << n << ": " << typeid(e).name() << ": " << e.what();
      }
      if (!fired) break;
      if (!raised) ADD_FAILURE() << "allocation " << n << " failed, yet the decoding reported success";
    }
    EXPECT_GT(failed, 0u);
  }
}

// Every allocation of making and writing a file of another kind fails in
// turn: each run ends in success or EOutOfMemory, a failed Assign leaves
// the target as it was, no raster object leaks, and a failed save leaves
// no file, under the target's name or a temporary one.
TEST(PictureMemory, EveryFailedAllocationWhileWritingLeavesThingsAsTheyWere) {
  const Bytes jpeg = Fixture("jpeg/baseline-420.jpg"), png = Fixture("png/rgba-8.png");
  const Bytes oldPng = Fixture("png/gray-1.png"), oldJpeg = Fixture("jpeg/gray.jpg");
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(9, 7);
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("swivlet-writers-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const auto filesIn = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  };
  const struct Case {
    const char* name;
    std::function<std::unique_ptr<TGraphic>()> make;  // the target, loaded with an old picture
    std::function<void(TGraphic&)> write;             // after the target took the bitmap
  } cases[] = {
      {"PNG made from a bitmap",
       [&] {
         auto g = std::make_unique<TPNGObject>();
         LoadInto(*g, oldPng);
         return g;
       },
       [](TGraphic& g) {
         TMemoryStream out;
         g.SaveToStream(out);
       }},
      {"JPEG made from a bitmap",
       [&] {
         auto g = std::make_unique<TJPEGImage>();
         LoadInto(*g, oldJpeg);
         return g;
       },
       [](TGraphic&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t failed = 0;
    for (std::uint64_t n = 1;; ++n) {
      const std::size_t objects = GdiObjectCount();
      bool fired = false;
      {
        const auto target = c.make();
        const std::pair<int, int> oldSize(target->Width(), target->Height());
        bool assigned = false;
        try {
          rtl::fault::TArmed armed(n);
          try {
            target->Assign(&bitmap);
            assigned = true;
            c.write(*target);
          } catch (...) {
            fired = rtl::fault::Fired();
            throw;
          }
          fired = rtl::fault::Fired();
        } catch (const EOutOfMemory&) {
          ++failed;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "allocation " << n << ": " << typeid(e).name() << ": " << e.what();
        }
        if (!assigned) {
          EXPECT_EQ(std::pair(target->Width(), target->Height()), oldSize) << "allocation " << n;
        }
      }
      EXPECT_EQ(GdiObjectCount(), objects) << "allocation " << n;
      if (!fired) break;
    }
    EXPECT_GT(failed, 0u);
  }
  for (const char* ext : {"png", "jpg", "bmp"}) {
    for (const Bytes* source : {&jpeg, &png}) {
      SCOPED_TRACE(std::string(ext) + (source == &jpeg ? " from JPEG" : " from PNG"));
      TPicture picture;
      const std::string in = dir + "/in" + (source == &jpeg ? ".jpg" : ".png");
      {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(source->data()), static_cast<std::streamsize>(source->size()));
      }
      picture.LoadFromFile(in);
      std::filesystem::remove(in);
      const std::string out = dir + "/out." + ext;
      picture.SaveToFile(out);  // a JPEG decodes its pixels once, at the first drawing: a cache, not a leak
      std::uint64_t failed = 0;
      for (std::uint64_t n = 1;; ++n) {
        std::filesystem::remove(out);
        const std::size_t objects = GdiObjectCount();
        bool fired = false, saved = false;
        try {
          rtl::fault::TArmed armed(n);
          try {
            picture.SaveToFile(out);
            saved = true;
          } catch (...) {
            fired = rtl::fault::Fired();
            throw;
          }
          fired = rtl::fault::Fired();
        } catch (const EOutOfMemory&) {
          ++failed;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "allocation " << n << ": " << typeid(e).name() << ": " << e.what();
        }
        EXPECT_EQ(std::filesystem::exists(out), saved) << "allocation " << n;
        EXPECT_EQ(filesIn(), saved ? 1u : 0u) << "allocation " << n;
        EXPECT_EQ(GdiObjectCount(), objects) << "allocation " << n;
        if (!fired) break;
      }
      EXPECT_GT(failed, 0u);
      std::filesystem::remove(out);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
