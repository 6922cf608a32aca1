/*
 * Walks a decoded metafile once, header first and then the records in order, and stops at the
 * first record that breaks a rule. Check keeps a table of the object slots in use, because whether
 * a create, select or delete is valid depends on the records before it. Bitmaps inside records go
 * through CheckDib and transforms through Finite. A failure comes back as text for the caller to
 * report.
 */
#pragma once
// What the metafile reader promises its player about a display list it
// returns; the fuzz targets and the tests check every list against it.
// Returns the first broken promise, or an empty string.

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include <swivlet/platform/codecs/Image.h>
#include <swivlet/platform/codecs/Metafile.h>

using namespace swivlet;

namespace metafile_check {

inline bool Finite(const codecs::meta::XForm& x) {
  return std::isfinite(x.m11) && std::isfinite(x.m12) && std::isfinite(x.m21) && std::isfinite(x.m22) &&
         std::isfinite(x.dx) && std::isfinite(x.dy);
}

inline std::string CheckDib(const codecs::meta::PackedDib& dib) {
  if (dib.bitsOffset > dib.packed.size()) return "bits begin past the bitmap's bytes";
  // Only zero is refused for the height: a negative one is legal and marks a bitmap stored top row
  // first.
  if (dib.width <= 0 || dib.height == 0) return "bitmap without pixels";
  if (dib.width > static_cast<std::int32_t>(codecs::kMaxSide)) return "bitmap wider than the cap";
  if (dib.usage > 1) return "bitmap colour usage out of range";
  return {};
}

inline std::string Check(const codecs::Metafile& mf) {
  using namespace codecs::meta;
  const codecs::MetafileHeader& h = mf.header;
  // The tests against 1 come first, so the casts to unsigned never see a negative side. The area
  // is multiplied in 64 bits because 65536 x 65536 would wrap to 0 in 32.
  if (h.width < 1 || h.height < 1 || static_cast<std::uint32_t>(h.width) > codecs::kMaxSide ||
      static_cast<std::uint32_t>(h.height) > codecs::kMaxSide ||
      std::uint64_t(static_cast<std::uint32_t>(h.width)) * static_cast<std::uint32_t>(h.height) > codecs::kMaxPixels)
    return "picture size outside the caps";
  if (mf.records.size() > codecs::kMaxMetafileRecords || h.skipped > h.recordCount) return "record counts";
  const bool emf = h.kind == codecs::MetafileKind::Emf;
  // One flag per slot of the object table, true from the record that creates an object to the one
  // that deletes it.
  std::vector<bool> used(h.objectCount, false);
  std::string problem;
  // Has to run before used is indexed, and the index may be used only while problem is still
  // empty. EMF handles start at 1, as 0 stands for the metafile itself; WMF slots start at 0.
  const auto slot = [&](std::uint32_t index) {
    if (index >= h.objectCount || (emf && index == 0)) problem = "object index outside the table";
  };
  for (const codecs::MetafileRecord& record : mf.records) {
    // Record types without a branch below pass unchecked.
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, CreatePen> || std::is_same_v<T, CreateBrush> ||
                        std::is_same_v<T, CreatePatternBrush> || std::is_same_v<T, CreateOtherObject> ||
                        std::is_same_v<T, CreateFont>) {
            slot(r.index);
            // A WMF create record names no slot; the object takes the lowest free one. With slots
            // 0 to 2 in use and 1 deleted, the next create must land in 1. EMF records carry their
            // own index, so an occupied slot is accepted there.
            if (problem.empty() && !emf &&
                r.index != static_cast<std::uint32_t>(std::find(used.begin(), used.end(), false) - used.begin()))
              problem = "WMF object not created in the lowest free slot";
            if (problem.empty()) used[r.index] = true;
            if constexpr (std::is_same_v<T, CreateBrush>)
              if (r.style > 2 || r.hatch > 5) problem = "brush style or hatch out of range";
            if constexpr (std::is_same_v<T, CreatePatternBrush>)
              if (problem.empty()) problem = CheckDib(r.dib);
          } else if constexpr (std::is_same_v<T, SelectObject> || std::is_same_v<T, DeleteObject>) {
            slot(r.index);
            if (problem.empty() && !used[r.index]) problem = "select or delete of an empty slot";
            // Frees the slot, which changes where the next WMF create must go.
            if constexpr (std::is_same_v<T, DeleteObject>)
              if (problem.empty()) used[r.index] = false;
          } else if constexpr (std::is_base_of_v<PolyPointList, T>) {
            // Summed in 64 bits so that huge counts cannot wrap to a matching total: two counts of
            // 0x80000000 would add up to 0 in 32 bits and agree with an empty point list.
            std::uint64_t sum = 0;
            for (std::uint32_t c : r.counts) sum += c;
            if (sum != r.points.size()) problem = "polygon counts do not add up to the points";
          } else if constexpr (std::is_same_v<T, PolyBezier>) {
            // A start point and then three points for each curve: 1, 4, 7 and so on. An empty list
            // fails, since 0 % 3 is 0.
            if (r.points.size() % 3 != 1) problem = "bezier point count";
          } else if constexpr (std::is_same_v<T, PolyBezierTo>) {
            // The current position serves as the start point, so only whole groups of three are
            // allowed, including none.
            if (r.points.size() % 3 != 0) problem = "bezier-to point count";
          } else if constexpr (std::is_same_v<T, ScaleWindowExt> || std::is_same_v<T, ScaleViewportExt>) {
            if (r.xDenom == 0 || r.yDenom == 0) problem = "zero denominator";
          } else if constexpr (std::is_same_v<T, SetWorldTransform>) {
            if (!Finite(r.xform)) problem = "transform not finite";
          } else if constexpr (std::is_same_v<T, ModifyWorldTransform>) {
            if (!Finite(r.xform) || r.mode < 1 || r.mode > 4) problem = "transform not finite or mode out of range";
          } else if constexpr (std::is_same_v<T, SetMapMode>) {
            if (r.mode < 1 || r.mode > 8) problem = "map mode out of range";
          } else if constexpr (std::is_same_v<T, SetBkMode> || std::is_same_v<T, SetPolyFillMode>) {
            if (r.mode < 1 || r.mode > 2) problem = "mode out of range";
          } else if constexpr (std::is_same_v<T, SetROP2>) {
            if (r.mode < 1 || r.mode > 16) problem = "ROP2 out of range";
          } else if constexpr (std::is_same_v<T, SelectClipPath> || std::is_same_v<T, SelectClipRegion>) {
            if (r.mode < 1 || r.mode > 5) problem = "clip mode out of range";
          } else if constexpr (std::is_same_v<T, TextOut>) {
            const std::size_t units = r.wide.size() + r.ansi.size();
            // With option bit 0x2000 set each character unit has two advances, otherwise one:
            // three units need 6 or 3 entries. An empty list passes in both cases.
            const std::size_t per = (r.options & 0x2000) != 0 ? 2 : 1;
            if (!r.wide.empty() && !r.ansi.empty()) problem = "text both wide and 8-bit";
            if (!r.dx.empty() && r.dx.size() != units * per) problem = "advances do not match the text";
            if (r.graphicsMode != 1 && r.graphicsMode != 2) problem = "graphics mode out of range";
          } else if constexpr (std::is_same_v<T, StretchDib> || std::is_same_v<T, SetDibitsToDevice>) {
            problem = CheckDib(r.dib);
          }
        },
        record);
    // Returning here means problem is empty whenever a new record is visited.
    if (!problem.empty()) return problem;
  }
  return {};
}

}  // namespace metafile_check
