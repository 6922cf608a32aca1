#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <swivlet/platform/codecs/Jpeg.h>

// jpeglib.h needs size_t and FILE declared before it, jerror.h the
// library's configuration.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <libexif/exif-data.h>

#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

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

// Stored rows moved together when a turn makes them columns: a 4000 x 3000
// photograph turned a quarter decodes in about 1.5 times the time it takes
// unturned, against 2.5 times when each row is moved alone.
constexpr std::size_t kTurnBandRows = 64;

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
  bool reachedEnd;   // the data ran out and libjpeg supplied an end marker
  bool outOfMemory;  // an allocation of libjpeg's failed
  long memoryLimit;  // max_memory_to_use, for the message
  // libjpeg's own allocators, which ours call once the fault switch agrees.
  jpeg_memory_mgr library;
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
                    errors.memoryLimit / (1024 * 1024));
      break;
    case JERR_OUT_OF_MEMORY:
      errors.outOfMemory = true;
      (*errors.pub.format_message)(cinfo, errors.message);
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

// libjpeg's allocators as the decompressor uses them: each first asks the
// fault switch, so that a test can make any of libjpeg's allocations fail;
// a failure takes libjpeg's own error path, as a failed malloc would.
void FailAllocation(j_common_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  cinfo->err->msg_parm.i[0] = 0;
  (*cinfo->err->error_exit)(cinfo);
}

void* AllocSmall(j_common_ptr cinfo, int pool, size_t size) {
  if (rtl::fault::AllocationFails()) FailAllocation(cinfo);
  return Errors(cinfo).library.alloc_small(cinfo, pool, size);
}

void* AllocLarge(j_common_ptr cinfo, int pool, size_t size) {
  if (rtl::fault::AllocationFails()) FailAllocation(cinfo);
  return Errors(cinfo).library.alloc_large(cinfo, pool, size);
}

JSAMPARRAY AllocSarray(j_common_ptr cinfo, int pool, JDIMENSION samplesPerRow, JDIMENSION rows) {
  if (rtl::fault::AllocationFails()) FailAllocation(cinfo);
  return Errors(cinfo).library.alloc_sarray(cinfo, pool, samplesPerRow, rows);
}

JBLOCKARRAY AllocBarray(j_common_ptr cinfo, int pool, JDIMENSION blocksPerRow, JDIMENSION rows) {
  if (rtl::fault::AllocationFails()) FailAllocation(cinfo);
  return Errors(cinfo).library.alloc_barray(cinfo, pool, blocksPerRow, rows);
}

void RealizeVirtArrays(j_common_ptr cinfo) {
  if (rtl::fault::AllocationFails()) FailAllocation(cinfo);
  Errors(cinfo).library.realize_virt_arrays(cinfo);
}

// Sends a decompressor's or compressor's allocations through the functions
// above, keeping the library's own for the memory itself.
void RouteAllocations(jpeg_memory_mgr& mem, ErrorManager& errors) {
  errors.library = mem;
  mem.alloc_small = AllocSmall;
  mem.alloc_large = AllocLarge;
  mem.alloc_sarray = AllocSarray;
  mem.alloc_barray = AllocBarray;
  mem.realize_virt_arrays = RealizeVirtArrays;
}

// Owns the decompressor; destroying it releases all of libjpeg's memory.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  bool created = false;
  bool multipleScans = false;  // the file is read whole before the first row comes out
  std::vector<JSAMPLE> row;    // one output row when it needs converting
  std::vector<JSAMPLE> shown;  // one converted row, when it is turned into place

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
  // libjpeg's buffers (coefficients of a multi-scan file, the picture for
  // two-pass colour quantization) come out of the picture memory budget too.
  d.errors.memoryLimit = static_cast<long>(std::min<std::uint64_t>(kJpegMaxMemory, PictureMemoryBudget()));
  d.cinfo.mem->max_memory_to_use = d.errors.memoryLimit;
  RouteAllocations(*d.cinfo.mem, d.errors);
  // Only APP1 segments are kept, for the EXIF orientation; comments and
  // the other application segments are passed over as they are read.
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  d.multipleScans = jpeg_has_multiple_scans(&d.cinfo) != 0;
  return true;
}

[[noreturn]] void RaiseFrom(const Decompressor& d) {
  if (d.errors.outOfMemory) Raise<EOutOfMemory>(SOutOfMemory);
  Raise<EInvalidGraphic>(std::string("JPEG: ") + d.errors.message);
}

std::uint16_t BigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Whether the markers from pos on reach an end-of-image marker: entropy-coded
// data is passed over up to the next marker, marker segments by their
// length.
bool ReachesEnd(std::span<const std::uint8_t> bytes, std::size_t pos) {
  while (pos < bytes.size()) {
    if (bytes[pos] != 0xFF) {
      ++pos;
      continue;
    }
    if (bytes.size() - pos < 2) return false;
    const std::uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
    } else if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;  // a stuffed 0xFF, or a marker without a segment
    } else if (marker == 0xD9) {
      return true;
    } else {
      if (bytes.size() - pos < 4) return false;
      pos += 2 + std::size_t{BigEndian16(bytes.data() + pos + 2)};
    }
  }
  return false;
}

// Refuses, before anything is allocated for the pixels, a file whose data
// cannot hold the picture its header declares, so that a few truncated
// kilobytes never cost the memory of the whole picture. Huffman coding
// spends at least one bit on the DC value of every block of a component
// that is scanned at all; arithmetic coding has no such floor. A file of
// several scans is read whole before the first row comes out, and running
// out of data on the way is fatal, so its end marker must be there.
void CheckDataCanHold(const Decompressor& d, std::span<const std::uint8_t> bytes) {
  const jpeg_decompress_struct& cinfo = d.cinfo;
  if (!cinfo.arith_code) {
    std::uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      fewest = std::min<std::uint64_t>(fewest, std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks);
    }
    if (bytes.size() < fewest / 8)
      Raise<EInvalidGraphic>("JPEG: the data is truncated: " + std::to_string(bytes.size()) +
                             " bytes cannot hold the " + std::to_string(cinfo.image_width) + " x " +
                             std::to_string(cinfo.image_height) + " picture");
  }
  const auto pos = static_cast<std::size_t>(cinfo.src->next_input_byte - bytes.data());
  if (d.multipleScans && !ReachesEnd(bytes, pos)) Raise<EInvalidGraphic>("JPEG: the data is truncated");
}

JpegHeader HeaderOf(const jpeg_decompress_struct& cinfo) {
  JpegHeader header;
  CheckImageSize<EInvalidGraphic>("JPEG", cinfo.image_width, cinfo.image_height);
  header.width = static_cast<std::int32_t>(cinfo.image_width);
  header.height = static_cast<std::int32_t>(cinfo.image_height);
  header.components = cinfo.num_components;
  header.colorSpace = ColorSpaceOf(cinfo.jpeg_color_space);
  header.progressive = cinfo.progressive_mode != 0;
  header.adobe = cinfo.saw_Adobe_marker != 0;
  static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kExif ||
        !std::equal(kExif, kExif + sizeof kExif, m->data))
      continue;
    header.orientation = ExifOrientation(std::span<const std::uint8_t>(m->data, m->data_length));
    break;
  }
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

// What the decoder puts out, once the options are applied.
struct Output {
  RowKind kind = RowKind::Bgr;
  bool gray = false;
  bool indexed = false;
  JDIMENSION width = 0, height = 0;  // as shown
  int orientation = 1;               // how the decoded rows are put in place
  std::uint64_t Bytes() const { return (std::uint64_t{width} * (indexed ? 8 : 24) + 31) / 32 * 4 * height; }
};

// Where the stored pixels of one row land in the bottom-up output: the byte
// offset of the row's first pixel and the step from one pixel to the next.
// The stored picture is width x height, x and y counted from its top left.
struct Placement {
  std::ptrdiff_t first = 0, step = 0;
};

Placement PlaceRow(int orientation, std::size_t y, std::size_t width, std::size_t height, std::size_t pixelBytes,
                   std::size_t stride) {
  const bool swap = OrientationSwapsSides(orientation);
  const std::size_t shownHeight = swap ? width : height;
  // The shown column u and row v of stored pixel (x, y), as u0 + x * du and
  // v0 + x * dv.
  std::ptrdiff_t u0 = 0, v0 = 0, du = 0, dv = 0;
  const auto sy = static_cast<std::ptrdiff_t>(y);
  const auto lastX = static_cast<std::ptrdiff_t>(width) - 1, lastY = static_cast<std::ptrdiff_t>(height) - 1;
  switch (orientation) {
    case 2:  // mirrored left to right
      u0 = lastX, du = -1, v0 = sy;
      break;
    case 3:  // turned 180 degrees
      u0 = lastX, du = -1, v0 = lastY - sy;
      break;
    case 4:  // mirrored top to bottom
      du = 1, v0 = lastY - sy;
      break;
    case 5:  // transposed
      u0 = sy, dv = 1;
      break;
    case 6:  // turned 90 degrees clockwise
      u0 = lastY - sy, dv = 1;
      break;
    case 7:  // transversed
      u0 = lastY - sy, v0 = lastX, dv = -1;
      break;
    case 8:  // turned 90 degrees anticlockwise
      u0 = sy, v0 = lastX, dv = -1;
      break;
    default:  // as stored
      du = 1, v0 = sy;
  }
  const auto px = static_cast<std::ptrdiff_t>(pixelBytes), row = static_cast<std::ptrdiff_t>(stride);
  // Rows are stored bottom-up: shown row v lies shownHeight - 1 - v rows in.
  const auto rowOf = [&](std::ptrdiff_t v) { return (static_cast<std::ptrdiff_t>(shownHeight) - 1 - v) * row; };
  return {rowOf(v0) + u0 * px, du * px - dv * row};
}

// Sets the output up from the options and works out its size. Returns false
// when libjpeg failed; the message is in d.errors.
[[nodiscard]] bool Configure(Decompressor& d, const JpegOptions& options, int orientation, Output& output) {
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
  jpeg_calc_output_dimensions(&cinfo);
  output = {kind, gray, indexed, cinfo.output_width, cinfo.output_height, 1};
  if (options.autoOrient) output.orientation = orientation;
  if (OrientationSwapsSides(output.orientation)) std::swap(output.width, output.height);
  return true;
}

// Checks what decoding with these options would take, before any of it is
// taken: the data must be able to hold the picture, and the output must fit
// the picture memory budget.
void CheckDecodable(const Decompressor& d, std::span<const std::uint8_t> bytes, const Output& output) {
  CheckDataCanHold(d, bytes);
  CheckPictureMemory<EInvalidGraphic>("JPEG", output.width, output.height, output.Bytes());
}

// Moves rows stored pixels of width Bytes-byte pixels each, one after the
// other from band, to where they are shown: row r's first pixel to
// bits + firsts[r], each next one step bytes on.
template <std::size_t Bytes>
void MoveBand(const std::uint8_t* band, std::size_t rows, std::size_t width, std::uint8_t* bits,
              const std::ptrdiff_t* firsts, std::ptrdiff_t step) {
  for (std::size_t x = 0; x < width; ++x) {
    const auto along = static_cast<std::ptrdiff_t>(x) * step;
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(bits + firsts[r] + along, band + (r * width + x) * Bytes, Bytes);
  }
}

// Takes the memory for the rows from target and reads every row into it;
// dib gets the layout and the palette. Returns false when libjpeg failed;
// the message is in d.errors.
[[nodiscard]] bool Decode(Decompressor& d, const Output& output, const JpegRowTarget& target, DibImage& dib) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(d.errors.jump)) return false;
  const RowKind kind = output.kind;
  const bool gray = output.gray, indexed = output.indexed;

  jpeg_start_decompress(&cinfo);
  d.errors.streaming = true;
  const JDIMENSION width = cinfo.output_width, height = cinfo.output_height;
  dib.width = static_cast<std::int32_t>(output.width);
  dib.height = static_cast<std::int32_t>(output.height);
  dib.bitCount = indexed ? 8 : 24;
  const std::size_t stride = dib.Stride();
  const std::size_t pixelBytes = indexed ? 1 : 3;
  std::uint8_t* const bits = target(dib);
  if (kind != RowKind::Bgr && kind != RowKind::Indexed)
    d.row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(cinfo.output_components));
  // Rows that are not put out as stored are made whole first, then moved
  // pixel by pixel to where they are shown. A turn makes each stored row a
  // column, so a band of rows is moved at once, column by column: each
  // shown row then gets the band's pixels side by side, not one pixel per
  // pass over the whole picture.
  const bool turned = output.orientation != 1;
  const std::size_t band = OrientationSwapsSides(output.orientation) ? kTurnBandRows : 1;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
  if (turned) d.shown.resize(band * rowBytes);
  std::ptrdiff_t firsts[kTurnBandRows] = {};
  std::ptrdiff_t step = 0;

  while (cinfo.output_scanline < height) {
    const JDIMENSION y = cinfo.output_scanline;
    const std::size_t inBand = y % band;
    std::uint8_t* const into = turned ? d.shown.data() + inBand * rowBytes : bits + (height - 1 - y) * stride;
    JSAMPROW row = d.row.empty() ? into : d.row.data();
    // The memory source never suspends, so no row means the decoder gave up.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      std::snprintf(d.errors.message, sizeof d.errors.message, "the decoder stopped before the last row");
      return false;
    }
    if (!d.row.empty()) ConvertRow(kind, d.row.data(), into, width);
    if (!turned) continue;
    const Placement place = PlaceRow(output.orientation, y, width, height, pixelBytes, stride);
    firsts[inBand] = place.first;
    step = place.step;
    if (inBand + 1 < band && y + 1 < height) continue;
    if (indexed)
      MoveBand<1>(d.shown.data(), inBand + 1, width, bits, firsts, step);
    else
      MoveBand<3>(d.shown.data(), inBand + 1, width, bits, firsts, step);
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

// Owns the compressor and the memory libjpeg writes the file into;
// destroying it releases both.
struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager errors{};
  bool created = false;
  unsigned char* out = nullptr;  // malloc'ed by libjpeg's memory destination
  unsigned long outSize = 0;

  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  Compressor() = default;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
};

// Every step of libjpeg's compression, with the jump target for its errors
// in this frame. Returns false when libjpeg failed; the message is in
// c.errors. The rows are handed to libjpeg as they are: it reads blue,
// green, red and a skipped fourth byte itself.
[[nodiscard]] bool Compress(Compressor& c, const Image32& image, int quality, bool grayscale) {
  c.cinfo.err = jpeg_std_error(&c.errors.pub);
  c.errors.pub.error_exit = ErrorExit;
  c.errors.pub.emit_message = EmitMessage;
  if (setjmp(c.errors.jump)) return false;
  c.created = true;
  jpeg_create_compress(&c.cinfo);
  RouteAllocations(*c.cinfo.mem, c.errors);
  jpeg_mem_dest(&c.cinfo, &c.out, &c.outSize);
  c.cinfo.image_width = static_cast<JDIMENSION>(image.width);
  c.cinfo.image_height = static_cast<JDIMENSION>(image.height);
  c.cinfo.input_components = 4;
  c.cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c.cinfo);
  if (grayscale) jpeg_set_colorspace(&c.cinfo, JCS_GRAYSCALE);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  jpeg_start_compress(&c.cinfo, TRUE);
  const auto width = static_cast<std::size_t>(image.width);
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    // libjpeg only reads the rows it is given.
    auto* row =
        const_cast<JSAMPLE*>(reinterpret_cast<const JSAMPLE*>(image.pixels.data() + c.cinfo.next_scanline * width));
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

std::vector<std::uint8_t> Encode(const Image32& image, int quality, bool grayscale) {
  if (quality < 1 || quality > 100)
    Raise<EInvalidGraphicOperation>("JPEG: quality " + std::to_string(quality) + " lies outside 1..100");
  if (image.width <= 0 || image.height <= 0)
    Raise<EInvalidGraphicOperation>("JPEG: cannot write an image of " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + " pixels");
  CheckImageSize<EInvalidGraphicOperation>("JPEG", static_cast<std::uint32_t>(image.width),
                                           static_cast<std::uint32_t>(image.height));
  const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.pixels.size() != pixels)
    Raise<EInvalidGraphicOperation>("JPEG: the image holds " + std::to_string(image.pixels.size()) + " pixels, not " +
                                    std::to_string(pixels));
  Compressor c;
  if (!Compress(c, image, quality, grayscale)) {
    if (c.errors.outOfMemory) Raise<EOutOfMemory>(SOutOfMemory);
    Raise<EInvalidGraphicOperation>(std::string("JPEG: ") + c.errors.message);
  }
  return std::vector<std::uint8_t>(c.out, c.out + c.outSize);
}

// libexif's allocations, through the fault switch. libexif goes on without
// what it could not allocate, so a failure is remembered here and reported
// once it has finished, rather than reading a block as if it had no tag.
thread_local bool exifAllocationFailed = false;

void* ExifAlloc(ExifLong size) {
  if (rtl::fault::AllocationFails()) {
    exifAllocationFailed = true;
    return nullptr;
  }
  void* p = std::calloc(size, 1);  // libexif expects zeroed memory
  if (p == nullptr && size != 0) exifAllocationFailed = true;
  return p;
}

void* ExifRealloc(void* p, ExifLong size) {
  if (rtl::fault::AllocationFails()) {
    exifAllocationFailed = true;
    return nullptr;
  }
  void* q = std::realloc(p, size);
  if (q == nullptr && size != 0) exifAllocationFailed = true;
  return q;
}

void ExifFree(void* p) { std::free(p); }

// Owns the allocator and the parsed block.
struct ExifBlock {
  ExifMem* mem = nullptr;
  ExifData* data = nullptr;
  ExifBlock(const ExifBlock&) = delete;
  ExifBlock& operator=(const ExifBlock&) = delete;
  ExifBlock() = default;
  ~ExifBlock() {
    if (data != nullptr) exif_data_unref(data);
    if (mem != nullptr) exif_mem_unref(mem);
  }
};

}  // namespace

int ExifOrientation(std::span<const std::uint8_t> app1) {
  if (app1.empty() || app1.size() > 0xFFFF) return 1;  // no segment holds more
  exifAllocationFailed = false;
  int orientation = 1;
  {
    ExifBlock block;
    block.mem = exif_mem_new(ExifAlloc, ExifRealloc, ExifFree);
    if (block.mem != nullptr) block.data = exif_data_new_mem(block.mem);
    if (block.data != nullptr) {
      // Read only: the block is not completed with the tags a writer must add.
      exif_data_unset_option(block.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
      exif_data_load_data(block.data, app1.data(), static_cast<unsigned int>(app1.size()));
      ExifEntry* entry = exif_content_get_entry(block.data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data != nullptr &&
          entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(block.data));
        if (value >= 1 && value <= kJpegOrientations) orientation = value;
      }
    }
  }
  if (exifAllocationFailed) {
    exifAllocationFailed = false;
    Raise<EOutOfMemory>(SOutOfMemory);
  }
  return orientation;
}

std::vector<std::uint8_t> EncodeJpeg(const Image32& image, int quality, bool grayscale) {
  return TranslateOutOfMemory([&] { return Encode(image, quality, grayscale); });
}

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes) {
  return TranslateOutOfMemory([&] {
    Decompressor d;
    if (!Start(d, bytes)) RaiseFrom(d);
    return HeaderOf(d.cinfo);
  });
}

JpegHeader ReadJpegHeader(std::span<const std::uint8_t> bytes, const JpegOptions& options) {
  return TranslateOutOfMemory([&] {
    Decompressor d;
    if (!Start(d, bytes)) RaiseFrom(d);
    const JpegHeader header = HeaderOf(d.cinfo);
    Output output;
    if (!Configure(d, options, header.orientation, output)) RaiseFrom(d);
    CheckDecodable(d, bytes, output);
    return header;
  });
}

DibImage DecodeJpegInto(std::span<const std::uint8_t> bytes, const JpegOptions& options, const JpegRowTarget& target) {
  return TranslateOutOfMemory([&] {
    Decompressor d;
    if (!Start(d, bytes)) RaiseFrom(d);
    const JpegHeader header = HeaderOf(d.cinfo);
    Output output;
    if (!Configure(d, options, header.orientation, output)) RaiseFrom(d);
    CheckDecodable(d, bytes, output);
    DibImage layout;
    if (!Decode(d, output, target, layout)) RaiseFrom(d);
    return layout;
  });
}

DibImage DecodeJpeg(std::span<const std::uint8_t> bytes, const JpegOptions& options) {
  std::vector<std::uint8_t> bits;
  DibImage dib = DecodeJpegInto(bytes, options, [&](const DibImage& layout) {
    bits.resize(layout.Stride() * static_cast<std::size_t>(layout.height));
    return bits.data();
  });
  dib.bits = std::move(bits);
  return dib;
}

}  // namespace codecs

}  // namespace swivlet
