#include "platform/codecs/Jpeg.h"

#include <csetjmp>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it, jerror.h the
// library's configuration.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "platform/rtl/SysUtils.h"

namespace codecs {

JpegOptions StartupJpegDefaults(int screenBitsPerPixel) {
  JpegOptions options;
  options.pixelFormat = screenBitsPerPixel <= 8 ? JpegPixelFormat::jf8Bit : JpegPixelFormat::jf24Bit;
  return options;
}

JpegOptions JpegDefaults = StartupJpegDefaults(32);

namespace {

// Colours the 8-bit output chooses, leaving room for the 20 fixed colours
// of a palette screen.
constexpr int kPaletteColors = 236;

// libjpeg keeps pointers to pub and progress; the rest is ours. Everything
// here is trivially destructible, because longjmp skips destructors.
struct ErrorManager {
  jpeg_error_mgr pub;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // Set once jpeg_start_decompress has returned: a file of several scans
  // has then been read whole, so only a single-scan file is still read.
  bool streaming;
  bool reachedEnd;  // the data ran out and libjpeg supplied an end marker
};

ErrorManager& Errors(j_common_ptr cinfo) {
  // pub is the first member of a standard-layout struct, so the two
  // addresses are the same.
  return *reinterpret_cast<ErrorManager*>(cinfo->err);
}

[[noreturn]] void Fail(j_common_ptr cinfo) {
  ErrorManager& errors = Errors(cinfo);
  const int code = errors.pub.msg_code;
  if (code == JWRN_JPEG_EOF || (code == JWRN_HIT_MARKER && errors.reachedEnd)) {
    std::snprintf(errors.message, sizeof errors.message, "the data is truncated");
    std::longjmp(errors.jump, 1);
  }
  switch (code) {
    case JERR_NO_BACKING_STORE:
      std::snprintf(errors.message, sizeof errors.message, "decoding needs more than the %ld MiB memory limit",
                    kJpegMaxMemory / (1024 * 1024));
      break;
    default:
      (*errors.pub.format_message)(cinfo, errors.message);
  }
  std::longjmp(errors.jump, 1);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) { Fail(cinfo); }

// Warnings that say pixel data is missing or damaged end the decoding:
// libjpeg would go on with grey or garbled blocks. Others (extra bytes
// between markers, an unknown JFIF revision or Adobe transform, a bad ICC
// marker) leave every pixel intact and are ignored, as is trace output.
//
// Running out of data is fatal while the header or the scans of a
// multi-scan file are read. In the one scan of a sequential file it is
// not yet: the decoder reads ahead, and a file that lacks only its end
// marker still has every pixel. If pixel data is really missing, the
// decoder then reports the premature end of its segment, which is fatal.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ErrorManager& errors = Errors(cinfo);
  switch (errors.pub.msg_code) {
    case JWRN_JPEG_EOF:
      if (!errors.streaming) Fail(cinfo);
      errors.reachedEnd = true;
      ++errors.pub.num_warnings;
      break;
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
      Fail(cinfo);
    default:
      ++errors.pub.num_warnings;
  }
}

void Progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
  if (scans > kJpegMaxScans) {
    ErrorManager& errors = Errors(cinfo);
    std::snprintf(errors.message, sizeof errors.message, "the file has more than %d scans", kJpegMaxScans);
    std::longjmp(errors.jump, 1);
  }
}

// Owns the decompressor; destroying it releases all of libjpeg's memory.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  bool created = false;
  std::vector<JSAMPLE> row;  // one output row when it needs converting

  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  Decompressor() = default;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegColorSpace ColorSpaceOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return JpegColorSpace::Grayscale;
    case JCS_YCbCr:
      return JpegColorSpace::YCbCr;
    case JCS_RGB:
      return JpegColorSpace::Rgb;
    case JCS_CMYK:
      return JpegColorSpace::Cmyk;
    case JCS_YCCK:
      return JpegColorSpace::Ycck;
    default:
      return JpegColorSpace::Unknown;
  }
}

// Everything from creating the decompressor to reading its header, with the
// jump target for libjpeg's errors in the caller's frame. Returns false when
// libjpeg failed; the message is in d.errors.
[[nodiscard]] bool Start(Decompressor& d, std::span<const std::uint8_t> bytes) {
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = ErrorExit;
  d.errors.pub.emit_message = EmitMessage;
  d.errors.progress.progress_monitor = Progress;
  if (setjmp(d.errors.jump)) return false;
  // Destroying is safe from here on, even if creating fails half-way.
  d.created = true;
  jpeg_create_decompress(&d.cinfo);
  d.cinfo.progress = &d.errors.progress;
  d.cinfo.mem->max_memory_to_use = kJpegMaxMemory;
  jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

[[noreturn]] void RaiseFrom(const Decompressor& d) { Raise<EInvalidGraphic>(std::string("JPEG: ") + d.errors.message); }

JpegHeader HeaderOf(const jpeg_decompress_struct& cinfo) {
  JpegHeader header;
  CheckImageSize<EInvalidGraphic>("JPEG", cinfo.image_width, cinfo.image_height);
  header.width = static_cast<std::int32_t>(cinfo.image_width);
  header.height = static_cast<std::int32_t>(cinfo.image_height);
  header.components = cinfo.num_components;
  header.colorSpace = ColorSpaceOf(cinfo.jpeg_color_space);
  header.progressive = cinfo.progressive_mode != 0;
  header.adobe = cinfo.saw_Adobe_marker != 0;
  return header;
}

// x * y / 255 rounded to nearest, for 8-bit x and y.
inline std::uint8_t MulDiv255(unsigned x, unsigned y) {
  const unsigned t = x * y + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// libjpeg's own weights for RGB to grey (0.299, 0.587, 0.114 in 16.16).
inline std::uint8_t Luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}

enum class RowKind { Bgr, GrayToBgr, Cmyk, CmykToGray, Indexed };

void ConvertRow(RowKind kind, const JSAMPLE* in, std::uint8_t* out, JDIMENSION width) {
  switch (kind) {
    case RowKind::GrayToBgr:
      for (JDIMENSION x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
      break;
    case RowKind::Cmyk:
    case RowKind::CmykToGray:
      for (JDIMENSION x = 0; x < width; ++x) {
        const JSAMPLE* p = in + 4 * x;
        // The samples are stored inverted, 255 minus the ink, as Adobe's
        // programs write them; libjpeg-turbo's own tools read every CMYK
        // file so, with or without the Adobe marker.
        const std::uint8_t r = MulDiv255(p[0], p[3]), g = MulDiv255(p[1], p[3]), b = MulDiv255(p[2], p[3]);
        if (kind == RowKind::CmykToGray) {
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = Luma(r, g, b);
        } else {
          out[3 * x] = b;
          out[3 * x + 1] = g;
          out[3 * x + 2] = r;
        }
      }
      break;
    case RowKind::Bgr:
    case RowKind::Indexed:
      break;
  }
}

// Sets the output up, allocates the bitmap and reads every row into it.
// Returns false when libjpeg failed; the message is in d.errors.
[[nodiscard]] bool Decode(Decompressor& d, const JpegOptions& options, Dib& dib) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(d.errors.jump)) return false;

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool gray = options.grayscale || cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool indexed = options.pixelFormat == JpegPixelFormat::jf8Bit && !cmyk;
  RowKind kind = RowKind::Bgr;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
    kind = options.grayscale ? RowKind::CmykToGray : RowKind::Cmyk;
  } else if (indexed) {
    kind = RowKind::Indexed;
    if (gray) {
      cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
      cinfo.out_color_space = JCS_RGB;
      cinfo.quantize_colors = TRUE;
      cinfo.desired_number_of_colors = kPaletteColors;
    }
  } else if (gray) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    kind = RowKind::GrayToBgr;
  } else {
    cinfo.out_color_space = JCS_EXT_BGR;
  }
  static constexpr unsigned kDenominators[] = {1, 2, 4, 8};
  cinfo.scale_num = 1;
  cinfo.scale_denom = kDenominators[static_cast<int>(options.scale)];
  const bool best = options.performance == JpegPerformance::jpBestQuality;
  cinfo.dct_method = best ? JDCT_ISLOW : JDCT_IFAST;
  cinfo.do_fancy_upsampling = best ? TRUE : FALSE;
  cinfo.do_block_smoothing = options.smoothing ? TRUE : FALSE;

  jpeg_start_decompress(&cinfo);
  d.errors.streaming = true;
  const JDIMENSION width = cinfo.output_width, height = cinfo.output_height;
  dib.width = static_cast<std::int32_t>(width);
  dib.height = static_cast<std::int32_t>(height);
  dib.bitCount = indexed ? 8 : 24;
  const std::size_t stride = dib.Stride();
  dib.bits.assign(stride * height, 0);
  if (kind != RowKind::Bgr && kind != RowKind::Indexed)
    d.row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(cinfo.output_components));

  while (cinfo.output_scanline < height) {
    std::uint8_t* target = dib.bits.data() + (height - 1 - cinfo.output_scanline) * stride;
    JSAMPROW row = d.row.empty() ? target : d.row.data();
    // The memory source never suspends, so no row means the decoder gave up.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      std::snprintf(d.errors.message, sizeof d.errors.message, "the decoder stopped before the last row");
      return false;
    }
    if (!d.row.empty()) ConvertRow(kind, d.row.data(), target, width);
  }

  if (indexed) {
    dib.palette.assign(256, PaletteEntry{});
    if (gray) {
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        dib.palette[static_cast<std::size_t>(i)] = {v, v, v, 0};
      }
    } else {
      for (int i = 0; i < cinfo.actual_number_of_colors; ++i)
        dib.palette[static_cast<std::size_t>(i)] = {cinfo.colormap[2][i], cinfo.colormap[1][i], cinfo.colormap[0][i],
                                                    0};
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes) {
  Decompressor d;
  if (!Start(d, bytes)) RaiseFrom(d);
  return HeaderOf(d.cinfo);
}

Dib DecodeJpeg(std::span<const std::uint8_t> bytes, const JpegOptions& options) {
  Decompressor d;
  if (!Start(d, bytes)) RaiseFrom(d);
  HeaderOf(d.cinfo);
  Dib dib;
  if (!Decode(d, options, dib)) RaiseFrom(d);
  return dib;
}

}  // namespace codecs
