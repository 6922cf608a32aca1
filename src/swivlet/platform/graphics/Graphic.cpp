/*
 * Loads and saves graphics through whole files and reports changes to their listeners. Loading
 * reads the complete file into memory first and only then hands it to the virtual LoadFromStream,
 * so a format's decoder never deals with file errors. Writing goes through a temporary file beside
 * the target, which takes the target's name by a rename once every byte is written and the
 * descriptor has closed without an error. Failures surface as exceptions whose text takes its
 * reason from errno, so errno must survive until Reason reads it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <swivlet/platform/graphics/Graphic.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace swivlet {

void TGraphic::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  Changed(this);
}

void TGraphic::Changed(TObject*) { OnChange(this); }

void TGraphic::LoadFromFile(const std::string& fileName) {
  TranslateOutOfMemory([&] {
    TMemoryStream file(graphics::ReadPictureFile(fileName));
    LoadFromStream(file);
  });
}

void TGraphic::SaveToFile(const std::string& fileName) { graphics::SaveGraphicToFile(*this, fileName); }

namespace graphics {

namespace {

std::string Reason() { return std::strerror(errno); }

// Closes a descriptor on every way out.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : FD(fd) {}
  ~TDescriptor() {
    if (FD >= 0) ::close(FD);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return FD; }
  // Closes now; false (errno set) when the close reports a failed write.
  bool Close() {
    const int fd = FD;
    // Forgotten before closing, so the destructor does not close the same number again, even when
    // this close fails.
    FD = -1;
    return ::close(fd) == 0;
  }

 private:
  int FD;
};

// A name in fileName's directory that no file has yet, made and opened for
// writing with the usual permissions (0666 less the umask).
int CreateTemporary(const std::string& fileName, std::string& name) {
  static std::atomic<unsigned> counter{0};
  thread_local std::minstd_rand random{std::random_device{}()};
  // The directory part keeps its slash: "pics/a.png" gives "pics/" and "a.png", and a name such as
  // "pics/.a.png.812-0-4711.tmp". Staying in the same directory keeps the later rename within one
  // file system.
  const std::string::size_type slash = fileName.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = dir + "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(random() % 1000000) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; other errors, such as a missing directory,
    // would come back for each new name.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::vector<std::uint8_t> ReadPictureFile(const std::string& fileName) {
  const TDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) Raise<EFOpenError>("Cannot open file \"" + fileName + "\": " + Reason());
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) Raise<EFOpenError>("Cannot open file \"" + fileName + "\": " + Reason());
  if (S_ISDIR(info.st_mode)) Raise<EFOpenError>("Cannot open file \"" + fileName + "\": it is a directory");
  std::vector<std::uint8_t> bytes;
  // A regular file's size is known; anything else (a pipe) grows as it is read.
  std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 64 * 1024;
  std::size_t used = 0;
  for (;;) {
    // There must be room before each read, because a read of zero bytes returns 0 and would look
    // like the end of the file. A 1000-byte regular file gets 1001 bytes, so the read that finds
    // its end needs no growth; a pipe starts at 65536 and doubles.
    if (used == bytes.size()) bytes.resize(std::max(capacity, 2 * bytes.size()));
    const ssize_t got = ::read(file.Get(), bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Raise<EReadError>("Cannot read file \"" + fileName + "\": " + Reason());
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  if (bytes.empty()) Raise<EInvalidGraphic>("The picture file \"" + fileName + "\" is empty");
  return bytes;
}

void WritePictureFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  std::string temporary;
  TDescriptor file(CreateTemporary(fileName, temporary));
  if (file.Get() < 0) Raise<EFCreateError>("Cannot create file \"" + fileName + "\": " + Reason());
  const auto fail = [&](const std::string& what) {
    // Taken before the unlink, which may overwrite errno.
    const std::string reason = Reason();
    ::unlink(temporary.c_str());
    Raise<EWriteError>("Cannot " + what + " \"" + fileName + "\": " + reason);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so a reason is supplied for the message.
      if (put == 0) errno = ENOSPC;
      fail("write file");
    }
    written += static_cast<std::size_t>(put);
  }
  // Closing comes before the rename because a delayed write error may show up only here, while the
  // old file is still in place.
  if (!file.Close()) fail("write file");
  if (::rename(temporary.c_str(), fileName.c_str()) != 0) fail("replace file");
}

}  // namespace graphics

}  // namespace swivlet
