/*
 * Supplies the codec tests with pictures decoded by outside tools. RunTool collects the output of
 * a shell command, ParseNetpbm turns those bytes into unscaled samples, and Netpbm::At picks one
 * of them. Problems are recorded as non-fatal test failures and an empty or partial result is
 * still returned, so a caller must compare sizes before it reads samples.
 */
#pragma once
// Runs the reference decoders (djpeg, pngtopam) and reads what they write:
// binary PGM, PPM and PAM files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace codecs_test {

// Goes up from tests/codecs to tests/data by way of this header's own path as the compiler saw it.
inline std::filesystem::path DataDir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "data"; }

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The standard output of a shell command; fails the test when it exits
// with an error.
inline std::vector<std::uint8_t> RunTool(const std::string& command) {
  std::vector<std::uint8_t> out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  const int status = pclose(pipe);
  // The output is read to its end before pclose, so the tool cannot block on a full pipe and its
  // exit status is final.
  EXPECT_EQ(status, 0) << command << " failed (is the package installed? see scripts/install-deps)";
  return out;
}

// A decoded netpbm picture: depth samples per pixel, top row first.
struct Netpbm {
  int width = 0, height = 0, depth = 0;
  unsigned maxValue = 0;
  std::vector<unsigned> samples;
  // Samples are interleaved by pixel, row after row. There is no range check.
  unsigned At(int x, int y, int channel) const {
    return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                       static_cast<std::size_t>(depth) +
                   static_cast<std::size_t>(channel)];
  }
};

inline Netpbm ParseNetpbm(const std::vector<std::uint8_t>& bytes) {
  Netpbm image;
  std::string text(bytes.begin(), bytes.end());
  std::size_t headerEnd = 0;
  if (text.rfind("P7", 0) == 0) {
    headerEnd = text.find("ENDHDR\n");
    std::istringstream header(text.substr(3, headerEnd - 3));
    std::string key;
    while (header >> key) {
      if (key == "WIDTH")
        header >> image.width;
      else if (key == "HEIGHT")
        header >> image.height;
      else if (key == "DEPTH")
        header >> image.depth;
      else if (key == "MAXVAL")
        header >> image.maxValue;
      else
        header >> key;
    }
    // Steps over "ENDHDR" and its newline, 7 bytes, to the first sample.
    headerEnd += 7;
  } else if (text.rfind("P5", 0) == 0 || text.rfind("P6", 0) == 0) {
    image.depth = text[1] == '5' ? 1 : 3;
    std::istringstream header(text.substr(2, 64));
    header >> image.width >> image.height >> image.maxValue;
    // The stream began at byte 2, and one whitespace byte ends the header. For "P5\n13 11\n255\n"
    // tellg is 10, so the samples start at 13.
    headerEnd = 2 + static_cast<std::size_t>(header.tellg()) + 1;
  } else {
    ADD_FAILURE() << "not a binary netpbm file";
    return image;
  }
  const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                            static_cast<std::size_t>(image.depth);
  // Samples above 255 take two bytes, high byte first.
  const std::size_t bytesPer = image.maxValue > 255 ? 2 : 1;
  // Must precede the loop, which indexes bytes unchecked.
  if (bytes.size() < headerEnd + count * bytesPer) {
    ADD_FAILURE() << "netpbm data is short";
    return image;
  }
  image.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    image.samples[i] =
        bytesPer == 2 ? (unsigned{bytes[headerEnd + 2 * i]} << 8) | bytes[headerEnd + 2 * i + 1] : bytes[headerEnd + i];
  return image;
}

}  // namespace codecs_test
