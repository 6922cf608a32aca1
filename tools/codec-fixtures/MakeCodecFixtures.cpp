// Writes the small JPEG and PNG files that the codec tests decode, with the
// libraries themselves, so that every colour space, colour type, depth and
// interlace is present. The output is committed under tests/data/; the
// tools build it as make-codec-fixtures:
//
//   build/release/tools/codec-fixtures/make-codec-fixtures tests/data/jpeg tests/data/png

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace {

// A deterministic picture with smooth ramps, hard edges and a little noise,
// so that DCT, upsampling and filters all have work to do.
std::uint8_t Sample(int x, int y, int channel, int maxValue) {
  std::uint32_t h = static_cast<std::uint32_t>(x * 73856093) ^ static_cast<std::uint32_t>(y * 19349663) ^
                    static_cast<std::uint32_t>(channel * 83492791);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  int v;
  switch (channel % 4) {
    case 0:
      // The ramps are scaled for the 37 x 23 JPEG pictures: x = 36 gives 229 and y = 22 gives 233
      // before noise.
      v = x * 255 / 40;
      break;
    case 1:
      v = y * 255 / 24;
      break;
    case 2:
      v = ((x / 5 + y / 4) % 2) ? 220 : 30;
      break;
    default:
      // The remainder keeps the sign of the product, so this spans 29 to 227.
      v = 128 + ((x - 16) * (y - 10)) % 100;
      break;
  }
  // Noise of -15 to 15 can push a ramp below 0, so the clamp must come before scaling to maxValue.
  // The division truncates: 220 at a maximum of 15 gives 12.
  v += static_cast<int>(h % 31) - 15;
  v = v < 0 ? 0 : v > 255 ? 255 : v;
  return static_cast<std::uint8_t>(v * maxValue / 255);
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "MakeCodecFixtures: %s\n", what.c_str());
  std::exit(1);
}

// The sampling factors apply only to pictures stored with more than one component, and manyScans
// takes precedence over progressive.
struct JpegFixture {
  const char* name;
  int width, height;
  J_COLOR_SPACE input;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  J_COLOR_SPACE stored;
  int hSamp, vSamp;  // luma sampling; chroma is 1 x 1
  bool progressive;
  unsigned restartInterval;  // in MCUs
  bool arithmetic;
  bool manyScans;  // a valid progression of over a thousand scans
};

// Every coefficient of every component alone, in six steps of successive
// approximation each: 3 * 64 * 6 = 1152 scans.
std::vector<jpeg_scan_info> ManyScans() {
  // The loop order is part of what makes the script valid: a component's DC coefficient (k = 0)
  // must be sent before its AC coefficients, and the bits of one coefficient from high to low.
  std::vector<jpeg_scan_info> scans;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 64; ++k)
      for (int al = 5; al >= 0; --al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = c;
        scan.Ss = scan.Se = k;
        // The first scan of a coefficient has Ah 0 and leaves out the low 5 bits. Each refinement
        // names the previous scan's Al as its Ah, giving the pairs 0/5, 5/4, 4/3, 3/2, 2/1 and
        // 1/0.
        scan.Ah = al == 5 ? 0 : al + 1;
        scan.Al = al;
        scans.push_back(scan);
      }
  return scans;
}

void WriteJpeg(const std::string& dir, const JpegFixture& fixture) {
  const std::string path = dir + "/" + fixture.name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) Die("cannot create " + path);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors. The standard one prints the message and exits the process, which is why the libjpeg
  // calls below have no result checks.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(fixture.width);
  cinfo.image_height = static_cast<JDIMENSION>(fixture.height);
  cinfo.in_color_space = fixture.input;
  cinfo.input_components = fixture.input == JCS_GRAYSCALE ? 1 : fixture.input == JCS_CMYK ? 4 : 3;
  // The defaults depend on in_color_space, so that is set first. This call resets the other
  // parameters, and jpeg_set_colorspace resets the sampling factors, so the fixture's own settings
  // have to come after both.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, fixture.stored);
  jpeg_set_quality(&cinfo, 85, TRUE);
  if (cinfo.num_components > 1) {
    cinfo.comp_info[0].h_samp_factor = fixture.hSamp;
    cinfo.comp_info[0].v_samp_factor = fixture.vSamp;
    for (int c = 1; c < cinfo.num_components; ++c) {
      // The fourth component, K, is sampled like the first. For YCCK at 2 x 2 this keeps Y and K
      // at full resolution and halves only Cb and Cr.
      cinfo.comp_info[c].h_samp_factor = c == 3 ? fixture.hSamp : 1;
      cinfo.comp_info[c].v_samp_factor = c == 3 ? fixture.vSamp : 1;
    }
  }
  // cinfo keeps just a pointer to the script, so the vector must outlive jpeg_finish_compress.
  const std::vector<jpeg_scan_info> manyScans = ManyScans();
  if (fixture.manyScans) {
    cinfo.scan_info = manyScans.data();
    cinfo.num_scans = static_cast<int>(manyScans.size());
  } else if (fixture.progressive) {
    // The standard progression is chosen from the stored colour space and component count, so both
    // must be final by now.
    jpeg_simple_progression(&cinfo);
  }
  // With 2 x 1 sampling an MCU covers 16 x 8 pixels, so 37 x 23 takes 3 x 3 = 9 MCUs and an
  // interval of 2 puts several restarts in the picture. 0 means no restarts.
  cinfo.restart_interval = fixture.restartInterval;
  cinfo.arith_code = fixture.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(fixture.width * cinfo.input_components));
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and supplies y.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < fixture.width; ++x)
      for (int c = 0; c < cinfo.input_components; ++c)
        row[static_cast<std::size_t>(x * cinfo.input_components + c)] = Sample(x, y, c, 255);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Writes whatever is still buffered, including the remaining scans of a multi-scan file, so the
  // file must stay open until this returns.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

// trns means an alpha table for palette images and a single transparent key colour for gray and
// RGB. The table in main never sets it for types with an alpha channel, where PNG forbids tRNS.
struct PngFixture {
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced;
  bool trns;
};

// The sample of the tRNS key colour in channel c.
png_uint_16 KeyValue(const PngFixture& fixture, int c) {
  // Multiplying by 257 repeats the byte in both halves: 0xAB becomes 0xABAB.
  if (fixture.bitDepth == 16) return static_cast<png_uint_16>(Sample(3, 2, c, 255) * 257);
  return Sample(3, 2, c, (1 << fixture.bitDepth) - 1);
}

void WritePng(const std::string& dir, const PngFixture& fixture) {
  constexpr int kWidth = 13, kHeight = 11;
  const std::string path = dir + "/" + fixture.name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) Die("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // Given a null png this returns null too, so one check afterwards covers both allocations.
  png_infop info = png_create_info_struct(png);
  if (!png || !info) Die("out of memory");
  png_init_io(png, file);
  // The header has to be set first, since the channel count read below is derived from its colour
  // type.
  png_set_IHDR(png, info, kWidth, kHeight, fixture.bitDepth, fixture.colorType,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const int maxValue = (1 << fixture.bitDepth) - 1;
  const int channels = png_get_channels(png, info);
  if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) {
    // Fewer entries than the depth allows, so that a short palette is read.
    const int entries = fixture.bitDepth == 1 ? 2 : maxValue - 1;
    // Depths 2, 4 and 8 get 2, 14 and 254 entries. The pixel loop repeats this formula to keep its
    // indices inside the palette, so the two must change together.
    std::vector<png_color> palette(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
      palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i * 255 / entries),
                                              static_cast<png_byte>(255 - i * 97 % 256),
                                              static_cast<png_byte>(i * 53 % 256)};
    png_set_PLTE(png, info, palette.data(), entries);
    if (fixture.trns) {
      // Alpha for the first few entries only: the rest stay opaque.
      std::vector<png_byte> alpha = {0, 64, 128, 200};
      png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
  } else if (fixture.trns) {
    png_color_16 key{};
    // Gray images use key.gray and RGB images the other three; filling all of them avoids a branch
    // on colour type.
    key.gray = key.red = KeyValue(fixture, 0);
    key.green = KeyValue(fixture, 1);
    key.blue = KeyValue(fixture, 2);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // Lets the image buffer hold one byte per sample at depths 1, 2 and 4, with libpng packing the
  // bits as it writes.
  if (fixture.bitDepth < 8) png_set_packing(png);
  // Returns 7 passes for Adam7 and 1 otherwise. libpng picks the pixels of each pass itself, so
  // the loop below hands it all the full rows every time.
  const int passes = png_set_interlace_handling(png);
  const std::size_t bytesPerSample = fixture.bitDepth == 16 ? 2 : 1;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kWidth * kHeight * channels) * bytesPerSample);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < channels; ++c) {
        // Counts samples, not bytes; at 16 bits it is doubled below.
        const std::size_t at = static_cast<std::size_t>((y * kWidth + x) * channels + c);
        int v;
        if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) {
          const int entries = fixture.bitDepth == 1 ? 2 : maxValue - 1;
          v = (x + 3 * y) % entries;
        } else if (fixture.bitDepth == 16) {
          // The added term, 0 to 256, keeps the low byte from merely copying the high one, so
          // losing it in decoding shows.
          v = Sample(x, y, c, 255) * 257 + (x * 31 + y * 7 + c) % 257;
        } else {
          v = Sample(x, y, c, maxValue);
        }
        // The tRNS key colour appears on every fifth diagonal.
        if (fixture.trns && fixture.colorType != PNG_COLOR_TYPE_PALETTE && (x + y) % 5 == 0) v = KeyValue(fixture, c);
        // Alpha channels get fully transparent and fully opaque columns.
        if ((fixture.colorType & PNG_COLOR_MASK_ALPHA) && c == channels - 1)
          v = (x % 4 == 0) ? 0 : (x % 4 == 1) ? maxValue : v;
        // PNG stores 16-bit samples high byte first, and libpng takes rows in that order by
        // default.
        if (bytesPerSample == 2) {
          image[2 * at] = static_cast<std::uint8_t>(v >> 8);
          image[2 * at + 1] = static_cast<std::uint8_t>(v);
        } else {
          image[at] = static_cast<std::uint8_t>(v);
        }
      }
  const std::size_t rowBytes = static_cast<std::size_t>(kWidth * channels) * bytesPerSample;
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < kHeight; ++y) png_write_row(png, image.data() + static_cast<std::size_t>(y) * rowBytes);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

}  // namespace

// Both directories must already exist, because fopen does not create them. Existing files of the
// same names are overwritten, and the first failure ends the run with a non-zero status.
int main(int argc, char** argv) {
  if (argc != 3) Die("usage: make-codec-fixtures <jpeg-dir> <png-dir>");
  const std::string jpegDir = argv[1], pngDir = argv[2];

  // 37 x 23 is a multiple of neither 8 nor 16, so blocks at the right and bottom edges are
  // partial. The many-scans picture is a single 8 x 8 block per component, which keeps its 1152
  // scans small.
  const JpegFixture jpegs[] = {
      {"baseline-420.jpg", 37, 23, JCS_RGB, JCS_YCbCr, 2, 2, false, 0, false, false},
      {"baseline-444.jpg", 37, 23, JCS_RGB, JCS_YCbCr, 1, 1, false, 0, false, false},
      {"baseline-422-restart.jpg", 37, 23, JCS_RGB, JCS_YCbCr, 2, 1, false, 2, false, false},
      {"progressive-420.jpg", 37, 23, JCS_RGB, JCS_YCbCr, 2, 2, true, 0, false, false},
      {"progressive-arith.jpg", 37, 23, JCS_RGB, JCS_YCbCr, 2, 2, true, 0, true, false},
      {"gray.jpg", 37, 23, JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1, false, 0, false, false},
      {"gray-progressive.jpg", 37, 23, JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1, true, 0, false, false},
      {"rgb.jpg", 37, 23, JCS_RGB, JCS_RGB, 1, 1, false, 0, false, false},
      {"cmyk-adobe.jpg", 37, 23, JCS_CMYK, JCS_CMYK, 1, 1, false, 0, false, false},
      {"ycck-adobe.jpg", 37, 23, JCS_CMYK, JCS_YCCK, 2, 2, false, 0, false, false},
      {"many-scans.jpg", 8, 8, JCS_RGB, JCS_YCbCr, 1, 1, true, 0, true, true},
  };
  for (const JpegFixture& fixture : jpegs) WriteJpeg(jpegDir, fixture);

  const PngFixture pngs[] = {
      {"gray-1.png", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"gray-2.png", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"gray-4.png", PNG_COLOR_TYPE_GRAY, 4, false, false},
      {"gray-8.png", PNG_COLOR_TYPE_GRAY, 8, false, false},
      {"gray-16.png", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"gray-8-trns.png", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"gray-2-trns-interlaced.png", PNG_COLOR_TYPE_GRAY, 2, true, true},
      {"rgb-8.png", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"rgb-16.png", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"rgb-8-trns.png", PNG_COLOR_TYPE_RGB, 8, false, true},
      {"rgb-16-trns.png", PNG_COLOR_TYPE_RGB, 16, false, true},
      {"palette-1.png", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette-2.png", PNG_COLOR_TYPE_PALETTE, 2, false, false},
      {"palette-4.png", PNG_COLOR_TYPE_PALETTE, 4, false, false},
      {"palette-8.png", PNG_COLOR_TYPE_PALETTE, 8, false, false},
      {"palette-8-trns.png", PNG_COLOR_TYPE_PALETTE, 8, false, true},
      {"palette-4-trns-interlaced.png", PNG_COLOR_TYPE_PALETTE, 4, true, true},
      {"gray-alpha-8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"gray-alpha-16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
      {"rgba-8.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"rgba-16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
      {"gray-1-interlaced.png", PNG_COLOR_TYPE_GRAY, 1, true, false},
      {"rgb-8-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, false},
      {"rgba-16-interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
  };
  for (const PngFixture& fixture : pngs) WritePng(pngDir, fixture);
  return 0;
}
