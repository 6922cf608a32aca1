#pragma once
// Icon files (.ico): a directory of images, each a DIB with its 1-bit AND
// mask or an embedded PNG file. ReadIco picks the image a control that
// scales would want: the largest by area, then the one with the most bits
// per pixel, then the first in the file. Sizes and bit depths are taken
// from each image's own header, not from the directory, which real files
// often get wrong.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <swivlet/platform/codecs/Image.h>

namespace swivlet {

namespace codecs {

struct IconImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // An embedded PNG file, to be decoded by the PNG reader.
  bool isPng = false;
  std::span<const std::uint8_t> png;
  // Otherwise the picture as a DIB, and its AND mask: bottom-up rows of
  // MaskStride() bytes, a set bit marking a transparent pixel. A 32-bit
  // image whose alpha is not all zero is drawn by its alpha instead.
  DibImage dib;
  std::vector<std::uint8_t> mask;
  std::size_t MaskStride() const { return (static_cast<std::size_t>(width) + 31) / 32 * 4; }
};

// How many images the directory lists, and the chosen one. Raises
// EInvalidGraphic naming the problem for anything malformed: a bad
// directory, an entry outside the file, an image whose header cannot be
// read, a mask that ends early, a chosen image over the picture memory
// budget at 4 bytes a pixel (the form it takes when shown). Running out of
// memory raises EOutOfMemory.
IconImage ReadIco(std::span<const std::uint8_t> file);

}  // namespace codecs

}  // namespace swivlet
