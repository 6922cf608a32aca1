// The swivlet._swivlet extension: NumPy arrays and picture files in and
// out of the rotation engine. Every call that touches pixels releases the
// interpreter's lock while it works; every error leaves as a Python
// exception of the kind a Python user expects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/codecs/Png.h>
#include <swivlet/platform/codecs/Signature.h>
#include <swivlet/platform/gdi/Objects.h>
#include <swivlet/platform/graphics/Bitmap.h>
#include <swivlet/platform/graphics/Graphic.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/SysUtils.h>

#include "Arrays.h"
#include "Batch.h"
#include "Options.h"

namespace py = pybind11;
using namespace swivlet;
using swivlet::python::TArrayView;

namespace {

// ---- Errors ----

[[noreturn]] void Throw(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// An OSError whose errno picks the subclass (FileNotFoundError,
// PermissionError, IsADirectoryError) and whose filename is the path.
[[noreturn]] void ThrowOSError(const std::string& path, const std::string& message) {
  int code = EIO;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    code = ENOENT;
  else if (std::filesystem::is_directory(path, ec))
    code = EISDIR;
  else if (::access(path.c_str(), R_OK) != 0)
    code = errno;
  py::object error = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(PyExc_OSError, "isO", code, message.c_str(), py::str(path).ptr()));
  if (!error) throw py::error_already_set();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

std::string WithPath(const std::string* path, const std::string& message) {
  if (path == nullptr || message.find(*path) != std::string::npos) return message;
  return *path + ": " + message;
}

// The exception being handled as the Python exception it stands for; path
// is the file the call was about, if any.
[[noreturn]] void TranslateCurrent(const std::string* path) {
  try {
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const EOutOfMemory& e) {
    Throw(PyExc_MemoryError, WithPath(path, e.Message()));
  } catch (const std::bad_alloc&) {
    Throw(PyExc_MemoryError, WithPath(path, SOutOfMemory));
  } catch (const EFOpenError& e) {
    if (path == nullptr) Throw(PyExc_OSError, e.Message());
    ThrowOSError(*path, e.Message());
  } catch (const EFCreateError& e) {
    Throw(PyExc_OSError, WithPath(path, e.Message()));
  } catch (const EStreamError& e) {
    // A truncated or malformed file reads as EReadError: bad data, not a
    // failing disk.
    Throw(PyExc_ValueError, WithPath(path, e.Message()));
  } catch (const EInvalidGraphic& e) {
    // The decoders refuse a picture over the memory budget as bad input;
    // to Python that is a memory limit.
    const bool budget = e.Message().find("picture memory budget") != std::string::npos;
    Throw(budget ? PyExc_MemoryError : PyExc_ValueError, WithPath(path, e.Message()));
  } catch (const cli::EUsageError& e) {
    Throw(PyExc_ValueError, e.what());
  } catch (const Exception& e) {
    // EInvalidOp (a NaN or infinite angle), EInvalidGraphicOperation (a
    // picture too large to turn), ERangeError, ...: the values given.
    Throw(PyExc_ValueError, WithPath(path, e.Message()));
  } catch (const std::exception& e) {
    Throw(PyExc_RuntimeError, WithPath(path, e.what()));
  }
}

// Runs f without the interpreter's lock and translates what it raises.
template <class F>
decltype(auto) Unlocked(const std::string* path, F&& f) {
  try {
    py::gil_scoped_release unlocked;
    return f();
  } catch (...) {
    TranslateCurrent(path);
  }
}

// ---- Arguments ----

std::string TypeName(py::handle h) { return py::str(py::type::handle_of(h).attr("__name__")); }

std::int32_t ThreadCount(const std::optional<py::object>& threads) {
  if (!threads || threads->is_none()) return 0;
  if (!py::isinstance<py::int_>(*threads) || py::isinstance<py::bool_>(*threads))
    Throw(PyExc_TypeError, "threads must be a whole number of 1 or more, or None, not " + TypeName(*threads));
  const long long n = threads->cast<long long>();
  if (n < 1) Throw(PyExc_ValueError, "threads must be 1 or more (or None for the default), not " + std::to_string(n));
  return static_cast<std::int32_t>(std::min<long long>(n, std::numeric_limits<std::int32_t>::max()));
}

Extended Angle(double angle) {
  if (!std::isfinite(angle))
    Throw(PyExc_ValueError, "angle must be a finite number of degrees, not " + std::to_string(angle));
  return static_cast<Extended>(angle);
}

int ChannelsOf(const py::array& a, const char* what) {
  const auto shape = [&] {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
      if (d > 0) s += ", ";
      s += std::to_string(a.shape(d));
    }
    return s + (a.ndim() == 1 ? ",)" : ")");
  };
  if (a.ndim() != 2 && a.ndim() != 3)
    Throw(PyExc_ValueError, std::string(what) + " must be H x W (grey) or H x W x 3 or 4, not of shape " + shape());
  const int channels = a.ndim() == 2 ? 1 : static_cast<int>(a.shape(2));
  if (channels != 1 && channels != 3 && channels != 4)
    Throw(PyExc_ValueError, std::string(what) + " must have 1, 3 or 4 channels, not " + std::to_string(channels) +
                                " (shape " + shape() + ")");
  if (a.shape(0) == 0 || a.shape(1) == 0)
    Throw(PyExc_ValueError, std::string(what) + " is empty (shape " + shape() + "); it needs at least one pixel");
  constexpr py::ssize_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (a.shape(0) > kMaxSide || a.shape(1) > kMaxSide)
    Throw(PyExc_ValueError,
          std::string(what) + " of shape " + shape() + " is larger than any picture the engine turns");
  return channels;
}

// The array argument as a view; a uint8 numpy.ndarray only.
TArrayView ViewOf(const py::handle& image, py::array& hold, const char* what) {
  if (!py::isinstance<py::array>(image))
    Throw(PyExc_TypeError, std::string(what) + " must be a numpy.ndarray of uint8, not " + TypeName(image));
  hold = py::reinterpret_borrow<py::array>(image);
  if (!hold.dtype().is(py::dtype::of<std::uint8_t>()))
    Throw(PyExc_TypeError, std::string(what) + " must have dtype uint8, not " + std::string(py::str(hold.dtype())));
  TArrayView v;
  v.Channels = ChannelsOf(hold, what);
  v.Height = static_cast<std::int32_t>(hold.shape(0));
  v.Width = static_cast<std::int32_t>(hold.shape(1));
  v.Data = static_cast<const std::uint8_t*>(hold.data());
  v.Strides[0] = hold.strides(0);
  v.Strides[1] = hold.strides(1);
  v.Strides[2] = hold.ndim() == 3 ? hold.strides(2) : 1;
  return v;
}

// fill: one number for every channel, or one per channel in the array's
// order.
void FillOf(const py::handle& fill, int channels, std::uint8_t out[4]) {
  const std::string accepted = "fill must be a whole number from 0 to 255 or a sequence of " +
                               std::to_string(channels) + " of them (one per channel, in the array's order)";
  const auto value = [&](py::handle h) -> std::uint8_t {
    // Python's and NumPy's integers alike (anything with __index__).
    if (!PyIndex_Check(h.ptr())) Throw(PyExc_TypeError, accepted + ", not " + TypeName(h));
    const Py_ssize_t v = PyNumber_AsSsize_t(h.ptr(), nullptr);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (v < 0 || v > 255) Throw(PyExc_ValueError, accepted + ", not " + std::to_string(v));
    return static_cast<std::uint8_t>(v);
  };
  std::memset(out, 0, 4);
  if (py::isinstance<py::sequence>(fill) && !py::isinstance<py::str>(fill)) {
    const auto seq = py::reinterpret_borrow<py::sequence>(fill);
    if (static_cast<int>(seq.size()) != channels)
      Throw(PyExc_ValueError, accepted + ", not a sequence of " + std::to_string(seq.size()));
    for (int c = 0; c < channels; ++c) out[c] = value(seq[static_cast<std::size_t>(c)]);
    return;
  }
  const std::uint8_t v = value(fill);
  for (int c = 0; c < channels; ++c) out[c] = v;
}

// A fill colour for a whole picture: a colour name or #rrggbb as the
// command-line tool reads it, or an (r, g, b) sequence.
TColor ColourOf(const py::handle& fill) {
  if (py::isinstance<py::str>(fill)) {
    const std::string text = fill.cast<std::string>();
    return Unlocked(nullptr, [&] { return cli::ParseColour(text); });
  }
  std::uint8_t rgb[4];
  FillOf(fill, 3, rgb);
  return RGB(rgb[0], rgb[1], rgb[2]);
}

void CheckBudget(std::uint64_t bytes, const std::string& what) {
  const std::uint64_t budget = codecs::PictureMemoryBudget();
  if (bytes > budget)
    Throw(PyExc_MemoryError, what + " needs " + codecs::ReadableBytes(bytes) + ", more than the memory budget of " +
                                 codecs::ReadableBytes(budget) + " (swivlet.set_memory_budget raises it)");
}

// ---- The calls ----

// A new C-contiguous array over memory from the raster layer's pixel pool:
// a large result lies on huge pages that the pool keeps between calls, so
// turning one photograph after another does not fault fresh pages in each
// time. The array gives the memory back when it dies.
py::array_t<std::uint8_t> NewResult(const std::vector<py::ssize_t>& shape, std::size_t bytes) {
  auto memory = gdi::detail::PixelMemory::Allocate(bytes, false);
  if (memory == nullptr)
    Throw(PyExc_MemoryError, "out of memory for a turned picture of " + std::to_string(bytes) + " bytes");
  py::capsule owner(memory.get(),
                    [](void* pixels) { gdi::detail::PixelMemory::Free(static_cast<std::uint8_t*>(pixels)); });
  std::uint8_t* pixels = memory.release();
  return py::array_t<std::uint8_t>(shape, pixels, owner);
}

py::array Rotate(const py::handle& image, double angle, const py::handle& fill,
                 const std::optional<py::object>& threads) {
  py::array hold;
  const TArrayView view = ViewOf(image, hold, "image");
  std::uint8_t fillBytes[4];
  FillOf(fill, view.Channels, fillBytes);
  const std::int32_t count = ThreadCount(threads);
  const Extended a = Angle(angle);
  // The box first: a picture too large to turn is refused before anything
  // is allocated.
  const TSize size = Unlocked(nullptr, [&] { return RotatedSize(view.Width, view.Height, a); });
  const std::uint64_t resultBytes =
      std::uint64_t(size.Width) * std::uint64_t(size.Height) * std::uint64_t(view.Channels);
  CheckBudget(resultBytes + python::ScratchBytes(view),
              "Turning a " + std::to_string(view.Width) + " x " + std::to_string(view.Height) + " picture");
  std::vector<py::ssize_t> shape{size.Height, size.Width};
  if (hold.ndim() == 3) shape.push_back(view.Channels);
  py::array_t<std::uint8_t> result = NewResult(shape, static_cast<std::size_t>(resultBytes));
  std::uint8_t* dest = result.mutable_data();
  Unlocked(nullptr, [&] {
    const TRotationThreadsScope scope(count);
    python::RotateArray(view, dest, size.Width, size.Height, fillBytes, a);
  });
  return result;
}

py::tuple RotatedSizeOf(long long width, long long height, double angle) {
  constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
  if (width < 0 || height < 0) Throw(PyExc_ValueError, "width and height must not be negative");
  if (width > kMax || height > kMax) Throw(PyExc_ValueError, "width and height must be below 2**31");
  const Extended a = Angle(angle);
  const TSize size = Unlocked(
      nullptr, [&] { return RotatedSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), a); });
  return py::make_tuple(size.Width, size.Height);
}

std::unique_ptr<TPicture> LoadPicture(const std::string& path) {
  auto picture = std::make_unique<TPicture>();
  picture->LoadFromFile(path);
  if (picture->Graphic() == nullptr || picture->Graphic()->Empty()) Raise<EInvalidGraphic>("the file holds no picture");
  return picture;
}

py::array Load(const std::string& path) {
  codecs::Image32 image = Unlocked(&path, [&] {
    const std::unique_ptr<TPicture> picture = LoadPicture(path);
    return GraphicPixels32(*picture->Graphic(), clWhite);
  });
  py::array_t<std::uint8_t> result({py::ssize_t{image.height}, py::ssize_t{image.width}, py::ssize_t{3}});
  std::uint8_t* out = result.mutable_data();
  Unlocked(&path, [&] {
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const std::uint32_t p = image.pixels[i];  // blue, green, red, alpha in memory
      out[3 * i] = static_cast<std::uint8_t>(p >> 16);
      out[3 * i + 1] = static_cast<std::uint8_t>(p >> 8);
      out[3 * i + 2] = static_cast<std::uint8_t>(p);
    }
  });
  return result;
}

std::string ExtensionOfPath(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  const std::optional<cli::TOutputFormat> format = cli::FormatOfExtension(ext);
  if (!format)
    Throw(PyExc_ValueError, path + ": cannot tell the format to write; name the file .png, .jpg, .jpeg or .bmp");
  return ext.substr(1);
}

int QualityOf(const std::optional<int>& quality) {
  if (!quality) return 90;
  if (*quality < 1 || *quality > 100)
    Throw(PyExc_ValueError, "quality must be from 1 to 100, not " + std::to_string(*quality));
  return *quality;
}

void Save(const std::string& path, const py::handle& array, const std::optional<int>& quality) {
  py::array hold;
  const TArrayView v = ViewOf(array, hold, "array");
  const std::string ext = ExtensionOfPath(path);
  const int jpegQuality = QualityOf(quality);
  Unlocked(&path, [&] {
    // Blue, green, red, alpha in memory, as the encoders take them; grey
    // is every channel the same.
    codecs::Image32 image;
    image.width = v.Width;
    image.height = v.Height;
    image.pixels.resize(static_cast<std::size_t>(v.Width) * static_cast<std::size_t>(v.Height));
    for (std::int32_t y = 0; y < v.Height; ++y)
      for (std::int32_t x = 0; x < v.Width; ++x) {
        const std::uint8_t* p = v.Data + y * v.Strides[0] + x * v.Strides[1];
        const std::uint8_t r = p[0];
        const std::uint8_t g = v.Channels == 1 ? r : p[v.Strides[2]];
        const std::uint8_t b = v.Channels == 1 ? r : p[2 * v.Strides[2]];
        const std::uint8_t alpha = v.Channels == 4 ? p[3 * v.Strides[2]] : 255;
        image.hasAlpha = image.hasAlpha || alpha != 255;
        image.pixels[static_cast<std::size_t>(std::int64_t{y} * v.Width + x)] =
            b | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16) | (std::uint32_t{alpha} << 24);
      }
    if (cli::FormatOfExtension(ext) == cli::TOutputFormat::ofPng) {
      graphics::WritePictureFile(path, codecs::EncodePng(image));
      return;
    }
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap.SetSize(v.Width, v.Height);
    for (std::int32_t y = 0; y < v.Height; ++y)
      std::memcpy(bitmap.ScanLine(y), image.pixels.data() + static_cast<std::size_t>(std::int64_t{y} * v.Width),
                  std::size_t{4} * static_cast<std::size_t>(v.Width));
    graphics::WritePictureFile(path, graphics::EncodeGraphic(bitmap, ext, jpegQuality));
  });
}

void RotateFile(const std::string& src, const std::string& dst, double angle, const py::handle& fill) {
  const TColor colour = ColourOf(fill);
  const Extended a = Angle(angle);
  ExtensionOfPath(dst);
  const std::unique_ptr<TPicture> picture = Unlocked(&src, [&] { return LoadPicture(src); });
  const std::unique_ptr<TBitmap> turned =
      Unlocked(&src, [&] { return CreateRotatedGraphic(*picture->Graphic(), colour, a); });
  Unlocked(&dst, [&] { graphics::SaveGraphicToFile(*turned, dst); });
}

// The batch runner's --angle, read in extended precision as the tool reads
// it, so that both turn by the very same angle.
Extended AngleOfText(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Extended a = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), a);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(a))
    Throw(PyExc_ValueError, "--angle takes a finite number of degrees, not '" + text + "'");
  return a;
}

// A picture the batch runner turns: read once, asked its own format, then
// turned and encoded as the command-line tool does.
class TBatchPicture {
 public:
  explicit TBatchPicture(const std::string& path) : FPicture(Unlocked(nullptr, [&] { return LoadPicture(path); })) {}

  // The extension the tool writes when no format is asked for.
  std::string OwnExtension() const {
    const TGraphic* g = FPicture->Graphic();
    if (dynamic_cast<const TJPEGImage*>(g) != nullptr) return "jpg";
    if (dynamic_cast<const TBitmap*>(g) != nullptr) return "bmp";
    return "png";
  }

  // angle is the command line's text (AngleOfText).
  py::bytes Turn(const std::string& angle, TColor fill, const std::string& ext, std::optional<int> quality) {
    const Extended a = AngleOfText(angle);
    const int q = QualityOf(quality);
    std::vector<std::uint8_t> bytes = Unlocked(nullptr, [&] {
      const std::unique_ptr<TBitmap> turned = CreateRotatedGraphic(*FPicture->Graphic(), fill, a);
      return graphics::EncodeGraphic(*turned, ext, q);
    });
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  std::unique_ptr<TPicture> FPicture;
};

// The extension the batch runner names a file's output with when no
// format is asked for, from the file's first bytes as the picture reader
// chooses its reader: the format of a JPEG or a bitmap is kept, any other
// picture is written as PNG.
std::string PictureExtension(const std::string& path) {
  std::uint8_t head[64];
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  switch (codecs::DetectPictureKind(std::span(head, static_cast<std::size_t>(in.gcount())))) {
    case codecs::PictureKind::Jpeg:
      return "jpg";
    case codecs::PictureKind::Bmp:
      return "bmp";
    default:
      return "png";
  }
}

// Nanoseconds a call of the engine's own CreateRotatedPixels takes on a
// C-contiguous H x W x 4 array, the best of `repeats` calls: what the
// module's per-call overhead is measured against.
double NativeNanoseconds(const py::handle& image, double angle, int repeats) {
  py::array hold;
  const TArrayView v = ViewOf(image, hold, "image");
  if (v.Channels != 4 || v.Strides[1] != 4 || v.Strides[2] != 1)
    Throw(PyExc_ValueError, "image must be a C-contiguous H x W x 4 array");
  const TConstPixelBuffer source{v.Data, v.Width, v.Height, v.Strides[0]};
  return Unlocked(nullptr, [&] {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const TPixelImage turned = CreateRotatedPixels(source, 0xFFFFFFFFu, static_cast<Extended>(angle));
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    return best;
  });
}

}  // namespace

PYBIND11_MODULE(_swivlet, m) {
  m.doc() = "The rotation engine's calls; import swivlet rather than this module.";
  // Each docstring starts with its own signature, in Python's terms.
  py::options options;
  options.disable_function_signatures();
  m.def("rotate", &Rotate, py::arg("image"), py::arg("angle"), py::arg("fill") = 255, py::kw_only(),
        py::arg("threads") = py::none(),
        R"(rotate(image, angle, fill=255, *, threads=None) -> numpy.ndarray

Return image turned about its centre by angle degrees, anticlockwise (as
Pillow turns), in a new C-contiguous array the size of the turned
picture's bounding box (rotated_size). Every result pixel is a whole
source pixel, by the engine's 16.16 fixed-point backward mapping, or fill
where no source pixel lies: pixel for pixel what the engine gives for the
same picture as a bitmap, on every machine.

image: uint8, H x W (grey), H x W x 1, 3 or 4, in any channel order (RGB,
BGR, RGBA: whole pixels are moved) and any strides (slices, flipped and
Fortran-order views); read in place where the engine can, never written.
fill: a number from 0 to 255 for every channel, or one per channel in the
array's own order; white by default.
threads: the threads one large turn may use (1 or more); None uses the
library's setting (SWIVLET_THREADS, else every CPU this process may use).

The interpreter's lock is released while pixels turn. Raises TypeError
for a wrong type or dtype, ValueError for a wrong shape, an empty array, a
NaN or infinite angle, a bad fill or a picture too large to turn (a
diagonal of 32768 pixels or more), and MemoryError when memory or the
memory budget (memory_budget()) runs out.)");
  m.def("rotated_size", &RotatedSizeOf, py::arg("width"), py::arg("height"), py::arg("angle"),
        R"(rotated_size(width, height, angle) -> (width, height)

The size of the box rotate gives for a width x height picture turned by
angle degrees. Raises ValueError as rotate does for the angle and size.)");
  m.def("load", &Load, py::arg("path"),
        R"(load(path) -> numpy.ndarray

Read a picture file of any kind the library reads (BMP, ICO, PNG, JPEG,
WMF, EMF; by its contents, whatever its name) as a new H x W x 3 uint8 RGB
array. Metafiles are drawn at their natural size, and pictures with
transparency over white. Raises FileNotFoundError or another OSError for
a file that cannot be opened, ValueError naming the file and the reason
for a damaged one, MemoryError past the memory budget.)");
  m.def("save", &Save, py::arg("path"), py::arg("array"), py::arg("quality") = py::none(),
        R"(save(path, array, quality=None)

Write an H x W (grey), H x W x 3 (RGB) or H x W x 4 (RGBA) uint8 array as
a picture file of the format its extension names: .png (keeping a fourth
channel as alpha), .jpg or .jpeg (quality 1 to 100, default 90) or .bmp.
The file is written under a temporary name and renamed when complete, so
a failed save leaves no partial file and an existing file as it was.)");
  m.def("rotate_file", &RotateFile, py::arg("src"), py::arg("dst"), py::arg("angle"), py::arg("fill") = "white",
        R"(rotate_file(src, dst, angle, fill="white")

Turn the picture file src by angle degrees and write it as dst, in the
format dst's extension names (.png, .jpg, .jpeg, .bmp): the file
swivlet-rotate src -o dst writes. fill is a colour name or #rrggbb as
swivlet-rotate --fill takes it, or an (r, g, b) sequence; a metafile is
drawn over it before it turns.)");
  m.def(
      "memory_budget", [] { return codecs::PictureMemoryBudget(); },
      R"(memory_budget() -> int

The bytes one picture may take: a file is refused before it is decoded,
and a turn before it allocates, when it would need more (MemoryError).
512 MiB unless set_memory_budget changed it.)");
  m.def(
      "set_memory_budget",
      [](long long bytes) {
        if (bytes < 0) Throw(PyExc_ValueError, "the memory budget must not be negative");
        codecs::SetPictureMemoryBudget(static_cast<std::uint64_t>(bytes));
      },
      py::arg("bytes"), "set_memory_budget(bytes)\n\nSets memory_budget() for every thread of the process.");
  m.def(
      "_parse_fill", [](const std::string& text) { return ColourOf(py::str(text)); }, py::arg("text"));
  m.def(
      "_check_angle", [](const std::string& text) { AngleOfText(text); }, py::arg("text"));
  m.def(
      "_is_picture", [](const std::string& path) { return cli::IsPicture(path); }, py::arg("path"));
  m.def("_picture_extension", &PictureExtension, py::arg("path"));
  m.def("_native_nanoseconds", &NativeNanoseconds, py::arg("image"), py::arg("angle"), py::arg("repeats"));
  py::class_<TBatchPicture>(m, "_BatchPicture")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def_property_readonly("own_extension", &TBatchPicture::OwnExtension)
      .def("turn", &TBatchPicture::Turn, py::arg("angle"), py::arg("fill"), py::arg("extension"),
           py::arg("quality") = py::none());
}
