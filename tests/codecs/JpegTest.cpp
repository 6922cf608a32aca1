// The JPEG adapter against libjpeg-turbo's own djpeg, and its refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "tests/codecs/JpegFixtures.h"
#include "tests/codecs/Netpbm.h"

using namespace swivlet;

using namespace codecs;
using codecs_test::DataDir;
using codecs_test::ReadFile;

namespace {

// MatchesDjpegWithTheSameSettings also puts this path on djpeg's command line, so both decoders
// read the same file.
std::string JpegPath(const std::string& name) { return (DataDir() / "jpeg" / name).string(); }

std::vector<std::uint8_t> Fixture(const std::string& name) { return ReadFile(JpegPath(name)); }

// The colour of pixel (x, y), counted from the top, as red, green, blue.
struct Rgb {
  // Unsigned fields let the luma sum in the CMYK test run without casts; its largest value, 65536
  // * 255 + 32768, fits 32 bits.
  unsigned r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// DIB rows are stored bottom-up, so y = 0 of a 23-row picture is stored row 22. Pixels without a
// palette are read as three bytes in blue, green, red order, so this suits 8-bit and 24-bit
// results only.
Rgb PixelOf(const DibImage& dib, int x, int y) {
  const std::uint8_t* row = dib.bits.data() + static_cast<std::size_t>(dib.height - 1 - y) * dib.Stride();
  if (dib.bitCount == 8) {
    const PaletteEntry& e = dib.palette.at(row[x]);
    return {e.red, e.green, e.blue};
  }
  const std::uint8_t* p = row + 3 * x;
  return {p[2], p[1], p[0]};
}

// A one-channel reference is repeated into all three colours, so grey output can be compared with
// a palette or 24-bit DIB.
Rgb PixelOf(const codecs_test::Netpbm& ref, int x, int y) {
  if (ref.depth == 1) return {ref.At(x, y, 0), ref.At(x, y, 0), ref.At(x, y, 0)};
  return {ref.At(x, y, 0), ref.At(x, y, 1), ref.At(x, y, 2)};
}

// Compares every pixel and reports the first few that differ.
void ExpectSamePixels(const DibImage& dib, const codecs_test::Netpbm& ref) {
  // These three checks are ASSERTs because the loop below indexes both pictures by the reference's
  // size. A mismatch ends this function, though not the test that called it.
  ASSERT_EQ(dib.width, ref.width);
  ASSERT_EQ(dib.height, ref.height);
  ASSERT_EQ(dib.bits.size(), dib.Stride() * static_cast<std::size_t>(dib.height));
  int differences = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const Rgb got = PixelOf(dib, x, y), want = PixelOf(ref, x, y);
      // The order of the conditions matters: a pixel is counted only when it differs, and counting
      // goes on after the fifth report so that the final check shows the full total.
      if (got != want && ++differences <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b << " want "
                      << want.r << "," << want.g << "," << want.b;
    }
  EXPECT_EQ(differences, 0);
}

// The options and djpegArgs of a row must describe the same settings, or the comparison fails
// without a decoder being wrong.
struct ReferenceCase {
  const char* file;
  JpegOptions options;
  const char* djpegArgs;
};

// Lets a table row state only what differs from the default options. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything.
JpegOptions With(void (*change)(JpegOptions&)) {
  JpegOptions options;
  change(options);
  return options;
}

}  // namespace

TEST(JpegDefaults, StartUpChoosesFullColourExceptOnPaletteScreens) {
  // These read the shared JpegDefaults object itself, so a test in the same process that changes
  // it has to put it back.
  EXPECT_EQ(JpegDefaults.pixelFormat, JpegPixelFormat::jf24Bit);
  EXPECT_EQ(JpegDefaults.scale, JpegScale::jsFullSize);
  EXPECT_FALSE(JpegDefaults.grayscale);
  EXPECT_EQ(JpegDefaults.performance, JpegPerformance::jpBestQuality);
  EXPECT_TRUE(JpegDefaults.smoothing);
  EXPECT_EQ(StartupJpegDefaults(24).pixelFormat, JpegPixelFormat::jf24Bit);
  EXPECT_EQ(StartupJpegDefaults(8).pixelFormat, JpegPixelFormat::jf8Bit);
  EXPECT_EQ(StartupJpegDefaults(4).pixelFormat, JpegPixelFormat::jf8Bit);
}

TEST(JpegHeader, ReadsSizeAndKindWithoutDecoding) {
  // Every fixture here is 37 x 23, which is no multiple of 8, so the blocks at the right and
  // bottom edges are only partly used. The component count alone does not settle the colour space:
  // rgb.jpg and the YCbCr files both have three.
  struct Case {
    const char* file;
    int width, height, components;
    JpegColorSpace space;
    bool progressive, adobe;
  } cases[] = {
      {"baseline-420.jpg", 37, 23, 3, JpegColorSpace::YCbCr, false, false},
      {"progressive-420.jpg", 37, 23, 3, JpegColorSpace::YCbCr, true, false},
      {"gray.jpg", 37, 23, 1, JpegColorSpace::Grayscale, false, false},
      {"rgb.jpg", 37, 23, 3, JpegColorSpace::Rgb, false, true},
      {"cmyk-adobe.jpg", 37, 23, 4, JpegColorSpace::Cmyk, false, true},
      {"ycck-adobe.jpg", 37, 23, 4, JpegColorSpace::Ycck, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const JpegHeader header = ReadJpegHeader(Fixture(c.file));
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.components, c.components);
    EXPECT_EQ(header.colorSpace, c.space);
    EXPECT_EQ(header.progressive, c.progressive);
    EXPECT_EQ(header.adobe, c.adobe);
  }
}

TEST(JpegDecode, MatchesDjpegWithTheSameSettings) {
  // Default options pair with "-dct int"; jpBestSpeed needs both "-dct fast" and "-nosmooth".
  // Colour files at 8 bits are compared with a 236-colour reduction, while gray.jpg needs no such
  // switch because its 256 possible levels fit a palette.
  const ReferenceCase cases[] = {
      {"baseline-420.jpg", {}, "-dct int"},
      {"baseline-444.jpg", {}, "-dct int"},
      {"baseline-422-restart.jpg", {}, "-dct int"},
      {"progressive-420.jpg", {}, "-dct int"},
      {"progressive-arith.jpg", {}, "-dct int"},
      {"gray.jpg", {}, "-dct int"},
      {"gray-progressive.jpg", {}, "-dct int"},
      {"rgb.jpg", {}, "-dct int"},
      {"cmyk-adobe.jpg", {}, "-dct int"},
      {"ycck-adobe.jpg", {}, "-dct int"},
      {"baseline-420.jpg", With([](JpegOptions& o) { o.performance = JpegPerformance::jpBestSpeed; }),
       "-dct fast -nosmooth"},
      {"baseline-420.jpg", With([](JpegOptions& o) { o.grayscale = true; }), "-dct int -grayscale"},
      {"progressive-420.jpg", With([](JpegOptions& o) { o.scale = JpegScale::jsHalf; }), "-dct int -scale 1/2"},
      {"baseline-444.jpg", With([](JpegOptions& o) { o.scale = JpegScale::jsQuarter; }), "-dct int -scale 1/4"},
      {"baseline-420.jpg", With([](JpegOptions& o) { o.scale = JpegScale::jsEighth; }), "-dct int -scale 1/8"},
      {"baseline-420.jpg", With([](JpegOptions& o) { o.pixelFormat = JpegPixelFormat::jf8Bit; }),
       "-dct int -colors 236"},
      {"progressive-420.jpg", With([](JpegOptions& o) { o.pixelFormat = JpegPixelFormat::jf8Bit; }),
       "-dct int -colors 236"},
      {"gray.jpg", With([](JpegOptions& o) { o.pixelFormat = JpegPixelFormat::jf8Bit; }), "-dct int"},
  };
  for (const ReferenceCase& c : cases) {
    // The arguments are part of the trace because a file name alone is ambiguous: baseline-420.jpg
    // appears in five rows.
    SCOPED_TRACE(std::string(c.file) + " " + c.djpegArgs);
    const DibImage dib = DecodeJpeg(Fixture(c.file), c.options);
    const bool indexed = c.options.pixelFormat == JpegPixelFormat::jf8Bit;
    EXPECT_EQ(dib.bitCount, indexed ? 8 : 24);
    // The palette has 256 entries even where djpeg is told to use 236 colours.
    EXPECT_EQ(dib.palette.size(), indexed ? 256u : 0u);
    ExpectSamePixels(dib, codecs_test::ParseNetpbm(codecs_test::RunTool(std::string("djpeg ") + c.djpegArgs +
                                                                        " -ppm '" + JpegPath(c.file) + "'")));
  }
}

TEST(JpegDecode, GreyOutputOfCmykIsTheLumaOfItsColours) {
  const auto bytes = Fixture("cmyk-adobe.jpg");
  JpegOptions gray;
  gray.grayscale = true;
  const DibImage colour = DecodeJpeg(bytes, {}), grey = DecodeJpeg(bytes, gray);
  // Grey output still has 24 bits per pixel; the grayscale option changes the colours, not the
  // format.
  ASSERT_EQ(grey.bitCount, 24);
  for (int y = 0; y < colour.height; ++y)
    for (int x = 0; x < colour.width; ++x) {
      const Rgb c = PixelOf(colour, x, y), g = PixelOf(grey, x, y);
      // Fixed-point luma: the weights 0.299, 0.587 and 0.114 times 65536, which add up to exactly
      // 65536, with 32768 for rounding. White stays 255, and pure red gives (19595 * 255 + 32768)
      // >> 16 = 76.
      const unsigned luma = (19595 * c.r + 38470 * c.g + 7471 * c.b + 32768) >> 16;
      ASSERT_EQ(g, (Rgb{luma, luma, luma})) << x << ", " << y;
    }
}

TEST(JpegDecode, ASequentialFileLackingOnlyItsEndMarkerKeepsEveryPixel) {
  for (const char* file : {"baseline-420.jpg", "baseline-422-restart.jpg", "gray.jpg"}) {
    SCOPED_TRACE(file);
    auto bytes = Fixture(file);
    const DibImage whole = DecodeJpeg(bytes, {});
    // The last two bytes are the end marker, FF D9. The same cut on a progressive file is an
    // error, as BadFilesRaiseCleanlyWithAMessage shows.
    bytes.resize(bytes.size() - 2);
    EXPECT_EQ(DecodeJpeg(bytes, {}).bits, whole.bits);
  }
}

TEST(JpegDecode, ACutFileRaisesOrKeepsEveryPixel) {
  // Cut at every length: the result is an error or, when only bytes
  // without pixel data are gone, the whole picture; never grey filler.
  for (const char* file : {"baseline-420.jpg", "baseline-422-restart.jpg", "progressive-420.jpg", "gray.jpg",
                           "progressive-arith.jpg", "cmyk-adobe.jpg"}) {
    SCOPED_TRACE(file);
    const auto bytes = Fixture(file);
    const DibImage whole = DecodeJpeg(bytes, {});
    int decoded = 0;
    // Starts with no bytes at all and stops one short of the whole file, so the intact file is
    // never counted as decoded.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      try {
        // The span only views the first size bytes, so trying every length copies no file data. An
        // exception other than EInvalidGraphic escapes the catch and fails the test.
        const DibImage dib = DecodeJpeg(std::span(bytes.data(), size), {});
        ++decoded;
        ASSERT_EQ(dib.bits, whole.bits) << "cut to " << size << " bytes";
      } catch (const EInvalidGraphic&) {
      }
    }
    // Two lengths may succeed: those that lose one or both bytes of the end marker. A higher count
    // would mean that missing pixel data went unnoticed.
    EXPECT_LE(decoded, 2);
  }
}

TEST(JpegDecode, CmykIsReadAsInvertedWithOrWithoutTheAdobeMarker) {
  auto bytes = Fixture("cmyk-adobe.jpg");
  const DibImage adobe = DecodeJpeg(bytes, {});
  // Segments follow one another from offset 2: marker, 16-bit length.
  auto segmentSize = [&](std::size_t at) { return 2 + (std::size_t{bytes[at + 2]} << 8) + bytes[at + 3]; };
  // Starts behind the two-byte start marker and steps over whole segments, so an FF EE inside a
  // segment's contents is not mistaken for the marker. A length field of 00 0E counts itself but
  // not the marker, giving a step of 2 + 14 = 16. The fixture must contain the segment, as the
  // loop has no other end.
  std::size_t app14 = 2;
  while (!(bytes[app14] == 0xFF && bytes[app14 + 1] == 0xEE)) app14 += segmentSize(app14);
  const std::size_t length = segmentSize(app14);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(app14),
              bytes.begin() + static_cast<std::ptrdiff_t>(app14 + length));
  const JpegHeader header = ReadJpegHeader(bytes);
  // Proves that the marker is really gone; otherwise the comparison of pixels below would show
  // nothing.
  EXPECT_FALSE(header.adobe);
  EXPECT_EQ(header.colorSpace, JpegColorSpace::Cmyk);
  EXPECT_EQ(DecodeJpeg(bytes, {}).bits, adobe.bits);
}

TEST(JpegDecode, ExtraBytesBetweenMarkersAreTolerated) {
  // Some cameras leave padding between segments; libjpeg skips it with a
  // warning and loses no pixel.
  auto bytes = Fixture("baseline-420.jpg");
  const DibImage original = DecodeJpeg(bytes, {});
  std::size_t sos = 2;
  while (!(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA)) ++sos;
  // None of the three bytes is FF, so the padding cannot be taken for the start of a marker.
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(sos), {0x00, 0x12, 0x34});
  const DibImage padded = DecodeJpeg(bytes, {});
  EXPECT_EQ(padded.bits, original.bits);
}

namespace {

// Offset of the first marker 0xFF code at or after from.
using jpegfixtures::FindMarker;
using jpegfixtures::WithSize;

// Takes a copy, so the fixture passed in stays whole for the other cases. A size beyond the end
// would append zeros instead of cutting.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

}  // namespace

TEST(JpegDecode, BadFilesRaiseCleanlyWithAMessage) {
  const auto baseline = Fixture("baseline-420.jpg");
  const auto progressive = Fixture("progressive-420.jpg");
  const auto restart = Fixture("baseline-422-restart.jpg");
  const std::size_t scan = FindMarker(baseline, 0xDA);

  auto wrongRestart = restart;
  // FindMarker gives the offset of the FF byte, and the code follows it. RST1 becomes RST5, which
  // is the 0xd5 named in the expected message.
  wrongRestart[FindMarker(restart, 0xD1) + 1] = 0xD5;
  auto eoiInScan = baseline;
  // Forty bytes past the scan marker lies behind the 14-byte scan header of a three-component
  // file, so this lands in the coded pixel data.
  eoiInScan[scan + 40] = 0xFF;
  eoiInScan[scan + 41] = 0xD9;
  auto progressiveFrame = Fixture("baseline-420.jpg");
  progressiveFrame[FindMarker(progressiveFrame, 0xC0) + 1] = 0xC2;  // baseline scans under a progressive frame

  // The two large sizes test different checks. 20000 x 20000 is 400,000,000 pixels, above the
  // 268,435,456 limit; 16000 x 16000 is 256,000,000, which passes that limit and is refused
  // because the file is too short for it. "scan cut" ends halfway between the scan marker and the
  // end of the file.
  const struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // a part of the message
  } cases[] = {
      {"empty", {}, "JPEG: Empty input file"},
      {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, "JPEG: Not a JPEG file"},
      {"header only", Cut(baseline, scan), "JPEG: the data is truncated"},
      {"header cut", Cut(baseline, 100), "JPEG: the data is truncated"},
      {"scan cut", Cut(baseline, baseline.size() / 2 + scan / 2), "JPEG: the data is truncated"},
      {"last row cut", Cut(baseline, baseline.size() - 12), "JPEG: the data is truncated"},
      {"end marker of a progressive file missing", Cut(progressive, progressive.size() - 2),
       "JPEG: the data is truncated"},
      {"progressive cut", Cut(progressive, progressive.size() * 2 / 3), "JPEG: the data is truncated"},
      {"wrong restart marker", wrongRestart, "JPEG: Corrupt JPEG data: found marker 0xd5 instead of RST1"},
      {"end marker inside the scan", eoiInScan, "JPEG: Corrupt JPEG data: premature end of data segment"},
      {"frame and scans disagree", progressiveFrame, "JPEG: Invalid progressive parameters"},
      {"too large", WithSize(baseline, 0xC0, 20000, 20000),
       "JPEG: image is 20000 x 20000, larger than the 268435456-pixel limit"},
      {"no width", WithSize(baseline, 0xC0, 0, 23), "JPEG: Empty JPEG image"},
      {"too many scans", Fixture("many-scans.jpg"), "JPEG: the file has more than 1000 scans"},
      {"a kilobyte declaring a huge picture", WithSize(progressive, 0xC2, 16000, 16000),
       "JPEG: the data is truncated: 1032 bytes cannot hold the 16000 x 16000 picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DecodeJpeg(c.bytes, {});
      ADD_FAILURE() << "decoded without an error";
    } catch (const EInvalidGraphic& e) {
      // Looks for a part of the text because some messages continue with details, such as the byte
      // count after "the data is truncated".
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Arithmetic coding has no floor on the data a block takes, so this small
// file reaches libjpeg's buffers, whose limit stops it; the output, an
// eighth of the size, is well within the budget.
TEST(JpegDecode, CoefficientsBeyondTheMemoryLimitAreRefused) {
  JpegOptions options;
  options.scale = JpegScale::jsEighth;
  try {
    // This file's frame header uses marker CA, progressive with arithmetic coding, so FindMarker
    // would not find it under C2. At two bytes per coefficient, one full-size plane of 16000 x
    // 16000 takes 512,000,000 bytes, close to the 536,870,912 allowed before other planes or
    // buffers are counted.
    DecodeJpeg(WithSize(Fixture("progressive-arith.jpg"), 0xCA, 16000, 16000), options);
    ADD_FAILURE() << "decoded without an error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "JPEG: decoding needs more than the 512 MiB memory limit");
  }
}

TEST(JpegHeader, SizeCapIsCheckedOnTheHeader) {
  try {
    // Only the header is read here, yet the message is the one DecodeJpeg gives for the same size,
    // so a caller learns of the refusal before decoding.
    ReadJpegHeader(WithSize(Fixture("baseline-420.jpg"), 0xC0, 20000, 20000));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "JPEG: image is 20000 x 20000, larger than the 268435456-pixel limit");
  }
  // A header cut short must throw as well, not return partly filled fields; the message is left
  // open.
  EXPECT_THROW(ReadJpegHeader(Cut(Fixture("baseline-420.jpg"), 60)), EInvalidGraphic);
}
