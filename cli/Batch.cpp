/*
 * Turns a batch of picture files on a pool of threads and returns 0, or 1 when anything failed.
 * RunBatch expands directories into one file list, then its workers draw indexes from a shared
 * counter in TRun until the list is used up. Each file is loaded, checked against the other
 * outputs and the inputs, turned, encoded, written to a temporary file and renamed into place. A
 * failure costs only its own file and is counted by the console, whose lock keeps the messages
 * whole. The temporary names sit in global slots so that the handler set by
 * InstallInterruptCleanup can remove them.
 */
#include "Batch.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <swivlet/control/Rotate.h>
#include <swivlet/platform/codecs/Signature.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>
#include <swivlet/platform/graphics/Picture.h>
#include <swivlet/platform/graphics/PictureFormats.h>
#include <swivlet/platform/rtl/Streams.h>
#include <swivlet/platform/rtl/SysUtils.h>

namespace fs = std::filesystem;

namespace swivlet::cli {

namespace {

// A file that failed; the message is the reason shown after its name.
class EFileFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads errno itself, so nothing that may change errno can come between the failing call and this
// one.
[[noreturn]] void FailWithErrno(const std::string& what) { throw EFileFailed(what + ": " + std::strerror(errno)); }

// ---- Temporary outputs, removable from a signal handler ----

// One slot per worker: the temporary file it is writing, if any. The name
// is complete before Used is set, so the handler only ever reads finished
// names.
struct TTempSlot {
  std::atomic<bool> Used{false};
  char Path[PATH_MAX] = {};
};
TTempSlot gTempSlots[kMaxJobs];

// Runs inside a signal handler, so it takes no lock and allocates nothing. Restoring the default
// action and raising the signal again lets the process end by that signal, which the parent can
// see in its status.
extern "C" void RemoveTempsAndExit(int signal) {
  for (TTempSlot& slot : gTempSlots)
    if (slot.Used.load(std::memory_order_acquire)) ::unlink(slot.Path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The identity of a file, which names (links, "./a" and "a") cannot hide.
struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  // The ordering is what lets std::set hold these identities.
  auto operator<=>(const TFileId&) const = default;
};

// stat follows symbolic links, so a link and its target give the same identity. A path that cannot
// be examined, a missing one included, gives nullopt.
std::optional<TFileId> IdOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TFileId{st.st_dev, st.st_ino};
}

// A temporary file beside the output, removed unless it is published.
class TTempFile {
 public:
  // Claims the slot and creates the file under a new name, trying the next number while the name
  // is taken. For out/a.png in process 4711 the first name is out/.a.png.4711-0.tmp. The file lies
  // in the output's own directory because a rename cannot cross file systems.
  TTempFile(TTempSlot& slot, const fs::path& output) : FSlot(slot) {
    static std::atomic<unsigned> counter{0};
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    for (;;) {
      std::string name(1, '.');
      name += output.filename().string();
      name += '.';
      name += std::to_string(::getpid());
      name += '-';
      name += std::to_string(counter.fetch_add(1));
      name += ".tmp";
      const std::string path = (dir / name).string();
      // A path of exactly the array's size is refused too, since the terminating zero needs a
      // byte.
      if (path.size() >= sizeof(FSlot.Path)) throw EFileFailed("the output's name is too long");
      std::memcpy(FSlot.Path, path.c_str(), path.size() + 1);
      // Set before open, so that a signal arriving just after the file is created still finds its
      // name.
      FSlot.Used.store(true, std::memory_order_release);
      // O_EXCL makes the call fail with EEXIST instead of opening a file that is already there.
      FFd = ::open(FSlot.Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FFd >= 0) break;
      FSlot.Used.store(false, std::memory_order_release);
      if (errno != EEXIST) FailWithErrno("cannot create a file in " + dir.string());
    }
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  // The slot is released last, so an interrupt during the removal still sees the name. The slot
  // can then serve the worker's next file.
  ~TTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FPublished) ::unlink(FSlot.Path);
    FSlot.Used.store(false, std::memory_order_release);
  }

  // Writes everything and closes the file, so it can be called once per object and must come
  // before Publish. write may accept fewer bytes than asked, hence the loop from the current
  // offset.
  void Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailWithErrno("cannot write the output");
      done += static_cast<std::size_t>(n);
    }
    // Forces the data to disk before the rename, so that the final name is not given to contents
    // still waiting to be written.
    if (::fsync(FFd) != 0) FailWithErrno("cannot write the output");
    // FFd is cleared before close, so the destructor does not close the same descriptor again when
    // close reports an error.
    const int fd = std::exchange(FFd, -1);
    if (::close(fd) != 0) FailWithErrno("cannot write the output");
  }

  // Gives the complete file its final name. Without replace, a file that
  // took the name meanwhile is kept and the call fails.
  void Publish(const fs::path& output, bool replace) {
    if (replace) {
      if (::rename(FSlot.Path, output.c_str()) != 0) FailWithErrno("cannot rename the output into place");
    } else if (::renameat2(AT_FDCWD, FSlot.Path, AT_FDCWD, output.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) throw EFileFailed(output.string() + " exists; --force replaces it");
      if (errno != EINVAL && errno != ENOSYS) FailWithErrno("cannot rename the output into place");
      // A file system without the exclusive rename: a new link fails when
      // the name is taken.
      if (::link(FSlot.Path, output.c_str()) != 0) {
        if (errno == EEXIST) throw EFileFailed(output.string() + " exists; --force replaces it");
        FailWithErrno("cannot link the output into place");
      }
      ::unlink(FSlot.Path);
    }
    // Reached only on success; after a throw the destructor still removes the temporary file.
    FPublished = true;
  }

 private:
  TTempSlot& FSlot;
  int FFd = -1;
  bool FPublished = false;
};

// ---- Progress and messages on stderr ----

class TConsole {
 public:
  TConsole(std::size_t total, bool bar, bool quiet) : FTotal(total), FBar(bar && !quiet), FQuiet(quiet) {}

  // Printed even in quiet mode, and counted, which later decides the exit code.
  void Failed(const std::string& file, const std::string& reason) {
    const std::lock_guard lock(FLock);
    ++FFailed;
    Say(file + ": " + reason);
  }
  void Note(const std::string& file, const std::string& note) {
    const std::lock_guard lock(FLock);
    if (!FQuiet) Say(file + ": " + note);
  }
  void FileDone() {
    const std::lock_guard lock(FLock);
    ++FDone;
    Draw();
  }
  void Finish() {
    const std::lock_guard lock(FLock);
    if (FBar && FDrawn) std::fputc('\n', stderr);
  }
  std::size_t FailedCount() {
    const std::lock_guard lock(FLock);
    return FFailed;
  }

 private:
  // Expects FLock to be held, as Draw does. A drawn bar is wiped first and drawn anew below the
  // message.
  void Say(const std::string& line) {
    if (FBar && FDrawn) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "swivlet-rotate: %s\n", line.c_str());
    FDrawn = false;
    Draw();
  }
  void Draw() {
    // The check for zero also guards the division below.
    if (!FBar || FTotal == 0) return;
    constexpr std::size_t kWidth = 30;
    // Rounds down: 3 of 12 files give 3 * 30 / 12 = 7 marks and 23 dots, and the bar is full only
    // when every file is done.
    const std::size_t filled = FDone * kWidth / FTotal;
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                      std::to_string(FDone) + "/" + std::to_string(FTotal) + " files";
    if (FFailed > 0) bar += ", " + std::to_string(FFailed) + " failed";
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
    FDrawn = true;
  }

  std::mutex FLock;
  std::size_t FTotal;
  std::size_t FDone = 0;
  std::size_t FFailed = 0;
  bool FBar;
  bool FQuiet;
  bool FDrawn = false;
};

// ---- The work ----

TOutputFormat OwnFormat(const TGraphic& graphic) {
  // Used when no format was asked for: a JPEG or a bitmap keeps its kind, and any other graphic
  // becomes PNG.
  if (dynamic_cast<const TJPEGImage*>(&graphic) != nullptr) return TOutputFormat::ofJpeg;
  if (dynamic_cast<const TBitmap*>(&graphic) != nullptr) return TOutputFormat::ofBmp;
  return TOutputFormat::ofPng;
}

class TRun {
 public:
  // The identities are collected before any worker starts and not changed afterwards, so
  // CheckTarget reads them without a lock. An input that cannot be examined is left out here.
  TRun(const TOptions& options, std::vector<fs::path> inputs, TConsole& console)
      : FOptions(options), FInputs(std::move(inputs)), FConsole(console) {
    for (const fs::path& input : FInputs)
      if (const std::optional<TFileId> id = IdOf(input)) FInputIds.insert(*id);
  }

  void Work(TTempSlot& slot) {
    for (;;) {
      // The atomic increment gives each index to one worker only. Every worker ends by drawing one
      // index past the list.
      const std::size_t index = FNext.fetch_add(1);
      if (index >= FInputs.size()) return;
      const fs::path& input = FInputs[index];
      try {
        TurnFile(input, slot);
      } catch (const std::bad_alloc&) {
        FConsole.Failed(input.string(), SOutOfMemory);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, so it is turned
        // into a message here.
        FConsole.Failed(input.string(), e.what());
      }
      FConsole.FileDone();
    }
  }

 private:
  void TurnFile(const fs::path& input, TTempSlot& slot) {
    TPicture picture;
    picture.LoadFromFile(input.string());
    TGraphic* graphic = picture.Graphic();
    if (graphic == nullptr || graphic->Empty()) throw EFileFailed("the file holds no picture");

    const TOutputFormat format = FOptions.Format.value_or(OwnFormat(*graphic));
    const fs::path output =
        !FOptions.Output.empty()
            ? fs::path(FOptions.Output)
            : fs::path(FOptions.OutDir) / (input.stem().string() + "." + std::string(ExtensionOf(format)));
    // Both checks come before the costly turning, so a refused output wastes only the load. A
    // claim stays in force even if this file fails later.
    Claim(input, output);
    CheckTarget(output);

    std::unique_ptr<TBitmap> turned = CreateRotatedGraphic(*graphic, FOptions.Fill, FOptions.Angle);
    const std::vector<std::uint8_t> bytes =
        graphics::EncodeGraphic(*turned, ExtensionOf(format), FOptions.Quality.value_or(90));
    TTempFile temp(slot, output);
    temp.Write(bytes);
    // Needed only with Force, because without it Publish itself refuses a name that is taken.
    if (FOptions.Force) CheckTarget(output);  // an input may have been linked there meanwhile
    temp.Publish(output, FOptions.Force);
  }

  // Two inputs of one run never write the same output.
  void Claim(const fs::path& input, const fs::path& output) {
    // Makes different spellings equal, such as out/./a.bmp and out/a.bmp. With an output
    // directory, x/a.bmp and y/a.bmp collide here, and so does one file listed twice; the first to
    // claim wins.
    const fs::path key = fs::absolute(output).lexically_normal();
    const std::lock_guard lock(FClaimLock);
    const auto [at, fresh] = FClaims.emplace(key, input);
    if (!fresh) throw EFileFailed("its output " + output.string() + " is also made from " + at->second.string());
  }

  void CheckTarget(const fs::path& output) const {
    const std::optional<TFileId> id = IdOf(output);
    if (!id) return;
    // Tested before Force, so that even a forced run does not replace an input, also when the
    // output is a link to it.
    if (FInputIds.contains(*id)) throw EFileFailed("the output " + output.string() + " is an input; it is kept");
    if (!FOptions.Force) throw EFileFailed(output.string() + " exists; --force replaces it");
  }

  const TOptions& FOptions;
  const std::vector<fs::path> FInputs;
  TConsole& FConsole;
  std::set<TFileId> FInputIds;
  std::atomic<std::size_t> FNext{0};
  std::mutex FClaimLock;
  std::map<fs::path, fs::path> FClaims;
};

}  // namespace

bool IsPicture(const fs::path& path) {
  const std::string ext = path.extension().string();
  // A known extension is enough and the file is not opened; substr drops the dot. Otherwise the
  // first bytes decide.
  if (!ext.empty() && FindFileFormatByExtension(std::string_view(ext).substr(1)) != nullptr) return true;
  std::uint8_t head[64];
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // Only the bytes really read are examined: none for a file that cannot be opened, fewer than 64
  // for a short one.
  return codecs::DetectPictureKind(std::span(head, static_cast<std::size_t>(in.gcount()))) !=
         codecs::PictureKind::Unknown;
}

int RunBatch(const TOptions& options, bool progressBar) {
  // The files to turn, in the order given, a directory's pictures sorted
  // by name; what cannot be listed is reported with the files.
  std::vector<fs::path> files;
  std::vector<std::pair<std::string, std::string>> unreadable;
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const std::string& input : options.Inputs) {
    std::error_code ec;
    // A path that is missing or cannot be examined also goes on the list, and its failure is
    // reported when a worker loads it. Files named directly are not tested with IsPicture.
    if (!fs::is_directory(input, ec)) {
      files.emplace_back(input);
      continue;
    }
    if (!options.Output.empty())
      throw EUsageError("-o takes one picture file, and " + input + " is a directory; use --out-dir DIR");
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) entries.push_back(it->path());
    // A listing that breaks off drops the whole directory, including the entries already found.
    if (ec) {
      unreadable.emplace_back(input, ec.message());
      continue;
    }
    std::sort(entries.begin(), entries.end());
    for (fs::path& entry : entries)
      if (IsPicture(entry))
        files.push_back(std::move(entry));
      else
        skipped.emplace_back(entry.string(), "skipped: not a picture the library reads");
  }

  TConsole console(files.size(), progressBar, options.Quiet);
  for (const auto& [file, reason] : unreadable) console.Failed(file, reason);
  for (const auto& [file, note] : skipped) console.Note(file, note);

  if (!options.OutDir.empty() && !files.empty()) {
    std::error_code ec;
    fs::create_directories(options.OutDir, ec);
    if (ec) {
      console.Failed(options.OutDir, "cannot make the output directory: " + ec.message());
      return 1;
    }
  }

  // Taken before the list is moved into the run.
  const std::size_t fileCount = files.size();
  TRun run(options, std::move(files), console);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = options.Jobs > 0 ? static_cast<std::size_t>(options.Jobs) : cores;
  // Capped by kMaxJobs because each worker needs its own slot. With 8 wanted and 3 files, and
  // kMaxJobs no lower, there are 3 workers: two new threads and the calling one.
  const std::size_t workers = std::min({wanted, fileCount, static_cast<std::size_t>(kMaxJobs)});
  std::vector<std::jthread> pool;
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back([&run, w] { run.Work(gTempSlots[w]); });
  // With no files this returns at once.
  run.Work(gTempSlots[0]);
  // Destroying the threads joins them, so the final newline and the failure count come after the
  // last file.
  pool.clear();
  console.Finish();
  return console.FailedCount() == 0 ? 0 : 1;
}

void InstallInterruptCleanup() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTempsAndExit);
}

}  // namespace swivlet::cli
