#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/rtl/FaultInjection.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

namespace codecs {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// What libpng's callbacks reach through its user pointers. The jump target
// and the message are plain data, because longjmp skips destructors.
struct Session {
  std::jmp_buf jump;
  char message[256] = {};
  bool outOfMemory = false;  // an allocation of libpng's failed
  std::size_t refused = 0;   // the size of one libpng wanted above kPngMaxChunkBytes
};

// libpng's memory. A failure comes back to libpng as a null pointer, which
// it handles on its own error path; the session remembers it, so that the
// failure is reported as running out of memory and not as a bad file. No
// single block may exceed kPngMaxChunkBytes: libpng's rows and tables are
// far smaller, and a chunk that would need more is refused.
png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  Session& session = *static_cast<Session*>(png_get_mem_ptr(png));
  if (size > kPngMaxChunkBytes) {
    session.refused = size;
    return nullptr;
  }
  void* block = rtl::fault::AllocationFails() ? nullptr : std::malloc(size);
  if (block == nullptr) session.outOfMemory = true;
  return block;
}

void Free(png_structp, png_voidp block) { std::free(block); }

[[noreturn]] void ErrorFn(png_structp png, png_const_charp message) {
  Session& session = *static_cast<Session*>(png_get_error_ptr(png));
  std::snprintf(session.message, sizeof session.message, "%s", message);
  std::longjmp(session.jump, 1);
}

// libpng's warnings concern chunks it has already dropped or repaired
// (unknown profiles, ancillary oddities); every pixel is still read.
void WarningFn(png_structp, png_const_charp) {}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Checks the signature and, when the file starts with its header chunk, the
// size, so that a huge picture is named in our words before libpng's own
// limits stop it; for decoding, also the memory budget of its 32-bit
// pixels, before libpng has taken any memory.
void CheckStart(std::span<const std::uint8_t> bytes, bool decoding) {
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
    Raise<EInvalidGraphic>("PNG: the data is not a PNG file (its signature is missing)");
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    const std::uint64_t width = BigEndian32(bytes.data() + 16), height = BigEndian32(bytes.data() + 20);
    CheckImageSize<EInvalidGraphic>("PNG", width, height);
    if (decoding) CheckPictureMemory<EInvalidGraphic>("PNG", width, height, 4 * width * height);
  }
}

// Deflate packs at most 1032 bytes into one (a 258-byte match in two bits),
// so image data shorter than this cannot hold the picture: the file is
// refused before its pixels are allocated. The chunks are only walked here;
// libpng checks them.
void CheckDataCanHold(std::span<const std::uint8_t> bytes, const PngHeader& header) {
  std::uint64_t compressed = 0;
  for (std::size_t pos = sizeof kSignature; bytes.size() - pos >= 8;) {
    const std::uint64_t length = BigEndian32(bytes.data() + pos);
    const bool idat = std::memcmp(bytes.data() + pos + 4, "IDAT", 4) == 0;
    if (std::memcmp(bytes.data() + pos + 4, "IEND", 4) == 0) break;
    const std::uint64_t left = bytes.size() - pos - 8;
    if (idat) compressed += std::min(length, left);
    if (length + 4 >= left) break;
    pos += static_cast<std::size_t>(length + 12);
  }
  static constexpr int kChannels[] = {1, 3, 1, 2, 4};  // by PngColorType
  const std::uint64_t bits = std::uint64_t{static_cast<std::uint32_t>(header.width)} *
                             static_cast<std::uint32_t>(header.height) *
                             static_cast<unsigned>(kChannels[static_cast<int>(header.colorType)] * header.bitDepth);
  const std::uint64_t raw = bits / 8;
  if (raw > 1032 * compressed + 1024)
    Raise<EInvalidGraphic>("PNG: the image data is truncated: " + std::to_string(compressed) +
                           " bytes of compressed data cannot hold the " + std::to_string(header.width) + " x " +
                           std::to_string(header.height) + " picture");
}

struct Reader {
  Session session;
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;

  explicit Reader(std::span<const std::uint8_t> bytes) : data(bytes) {
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, ErrorFn, WarningFn, &session, Allocate, Free);
    if (png) info = png_create_info_struct(png);
    if (!png || !info) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      Raise<EOutOfMemory>("PNG: out of memory for the decoder");
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }

  // Raises what made libpng fail: memory running out, a block over the
  // limit, or its message about the data.
  [[noreturn]] void RaiseError() const {
    if (session.outOfMemory) Raise<EOutOfMemory>(SOutOfMemory);
    if (session.refused != 0)
      Raise<EInvalidGraphic>("PNG: a chunk of the file needs " + ReadableBytes(session.refused) + ", more than the " +
                             ReadableBytes(kPngMaxChunkBytes) + " one chunk may take");
    Raise<EInvalidGraphic>(std::string("PNG: ") + session.message);
  }
  // After a successful read: a failed allocation that libpng passed over
  // (a chunk it dropped) still counts as running out of memory.
  void CheckMemory() const {
    if (session.outOfMemory) Raise<EOutOfMemory>(SOutOfMemory);
  }
};

void ReadFn(png_structp png, png_bytep out, png_size_t count) {
  Reader& reader = *static_cast<Reader*>(png_get_io_ptr(png));
  if (count > reader.data.size() - reader.pos) png_error(png, "the data is truncated");
  std::memcpy(out, reader.data.data() + reader.pos, count);
  reader.pos += count;
}

PngColorType ColorTypeOf(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
      return PngColorType::Gray;
    case PNG_COLOR_TYPE_PALETTE:
      return PngColorType::Palette;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return PngColorType::GrayAlpha;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return PngColorType::RgbAlpha;
    default:
      return PngColorType::Rgb;
  }
}

// Reads up to the image data. Returns false when libpng failed; the message
// is in the reader's session.
[[nodiscard]] bool ReadInfo(Reader& r, PngHeader& header) {
  if (setjmp(r.session.jump)) return false;
  png_set_user_limits(r.png, kMaxSide, kMaxSide);
  png_set_chunk_cache_max(r.png, kPngMaxCachedChunks);
  png_set_chunk_malloc_max(r.png, kPngMaxChunkBytes);
  // Only the chunks that make the pixels are read; text, profiles, gamma,
  // suggested palettes, Exif and unknown chunks are skipped unread (their
  // CRC still checked), so none is buffered or decompressed, whatever
  // length it declares.
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // A bad CRC fails on every chunk: a dropped tRNS or palette would change
  // the picture silently.
  png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_read_fn(r.png, &r, ReadFn);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
  const int type = png_get_color_type(r.png, r.info);
  header.width = static_cast<std::int32_t>(width);
  header.height = static_cast<std::int32_t>(height);
  header.bitDepth = png_get_bit_depth(r.png, r.info);
  header.colorType = ColorTypeOf(type);
  header.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  header.carriesTransparency = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  return true;
}

// Reads the pixels into image, which has its size and storage already.
[[nodiscard]] bool ReadPixels(Reader& r, Image32& image) {
  if (setjmp(r.session.jump)) return false;
  png_set_expand(r.png);
  png_set_scale_16(r.png);
  png_set_gray_to_rgb(r.png);
  png_set_bgr(r.png);
  png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  if (png_get_rowbytes(r.png, r.info) != 4 * static_cast<std::size_t>(image.width))
    png_error(r.png, "unexpected row layout after conversion");
  png_read_image(r.png, r.rows.data());
  png_read_end(r.png, nullptr);
  return true;
}

PngHeader ReadHeader(std::span<const std::uint8_t> bytes) {
  CheckStart(bytes, false);
  Reader reader(bytes);
  PngHeader header;
  if (!ReadInfo(reader, header)) reader.RaiseError();
  reader.CheckMemory();
  CheckImageSize<EInvalidGraphic>("PNG", static_cast<std::uint32_t>(header.width),
                                  static_cast<std::uint32_t>(header.height));
  return header;
}

PngImage Decode(std::span<const std::uint8_t> bytes) {
  CheckStart(bytes, true);
  Reader reader(bytes);
  PngImage result;
  if (!ReadInfo(reader, result.header)) reader.RaiseError();
  Image32& image = result.image;
  const auto w = static_cast<std::uint32_t>(result.header.width), h = static_cast<std::uint32_t>(result.header.height);
  CheckImageSize<EInvalidGraphic>("PNG", w, h);
  CheckPictureMemory<EInvalidGraphic>("PNG", w, h, 4 * std::uint64_t{w} * h);
  CheckDataCanHold(bytes, result.header);
  image.width = result.header.width;
  image.height = result.header.height;
  const auto width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  image.pixels.assign(width * height, 0);
  reader.rows.resize(height);
  // Bytes blue, green, red, alpha land in each 32-bit pixel in memory order.
  auto* base = reinterpret_cast<png_bytep>(image.pixels.data());
  for (std::size_t y = 0; y < height; ++y) reader.rows[y] = base + 4 * width * y;
  if (!ReadPixels(reader, image)) reader.RaiseError();
  reader.CheckMemory();
  if constexpr (std::endian::native == std::endian::big)
    for (auto& p : image.pixels) p = (p >> 24) | ((p >> 8) & 0xFF00u) | ((p << 8) & 0xFF0000u) | (p << 24);
  for (const std::uint32_t p : image.pixels)
    if ((p >> 24) != 0xFF) {
      image.hasAlpha = true;
      break;
    }
  return result;
}

}  // namespace

PngHeader ReadPngHeader(std::span<const std::uint8_t> bytes) {
  return TranslateOutOfMemory([&] { return ReadHeader(bytes); });
}

PngImage DecodePng(std::span<const std::uint8_t> bytes) {
  return TranslateOutOfMemory([&] { return Decode(bytes); });
}

namespace {

struct Writer {
  Session session;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> row;
  png_structp png = nullptr;
  png_infop info = nullptr;

  Writer() {
    png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &session, ErrorFn, WarningFn, &session, Allocate, Free);
    if (png) info = png_create_info_struct(png);
    if (!png || !info) {
      png_destroy_write_struct(&png, nullptr);
      Raise<EOutOfMemory>("PNG: out of memory for the encoder");
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { png_destroy_write_struct(&png, &info); }
};

void WriteFn(png_structp png, png_bytep data, png_size_t count) {
  Writer& writer = *static_cast<Writer*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    writer.out.insert(writer.out.end(), data, data + count);
  } catch (...) {
    stored = false;
  }
  if (!stored) {
    writer.session.outOfMemory = true;
    png_error(png, "out of memory for the encoded data");
  }
}

void FlushFn(png_structp) {}

[[nodiscard]] bool Write(Writer& w, const Image32& image) {
  if (setjmp(w.session.jump)) return false;
  const auto width = static_cast<std::size_t>(image.width);
  png_set_write_fn(w.png, &w, WriteFn, FlushFn);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::uint32_t* source = image.pixels.data() + y * width;
    std::uint8_t* target = w.row.data();
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t p = source[x];
      *target++ = static_cast<std::uint8_t>(p >> 16);
      *target++ = static_cast<std::uint8_t>(p >> 8);
      *target++ = static_cast<std::uint8_t>(p);
      if (image.hasAlpha) *target++ = static_cast<std::uint8_t>(p >> 24);
    }
    png_write_row(w.png, w.row.data());
  }
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

namespace {

std::vector<std::uint8_t> Encode(const Image32& image) {
  if (image.width <= 0 || image.height <= 0)
    Raise<EInvalidGraphicOperation>("PNG: cannot write an image of " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + " pixels");
  CheckImageSize<EInvalidGraphicOperation>("PNG", static_cast<std::uint32_t>(image.width),
                                           static_cast<std::uint32_t>(image.height));
  const auto width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  if (image.pixels.size() != width * height)
    Raise<EInvalidGraphicOperation>("PNG: the image holds " + std::to_string(image.pixels.size()) + " pixels, not " +
                                    std::to_string(width * height));
  Writer writer;
  writer.row.resize(width * (image.hasAlpha ? 4 : 3));
  if (!Write(writer, image)) {
    if (writer.session.outOfMemory) Raise<EOutOfMemory>(SOutOfMemory);
    Raise<EInvalidGraphicOperation>(std::string("PNG: ") + writer.session.message);
  }
  return std::move(writer.out);
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Image32& image) {
  return TranslateOutOfMemory([&] { return Encode(image); });
}

}  // namespace codecs

}  // namespace swivlet
