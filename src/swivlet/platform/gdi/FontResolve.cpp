/*
 * Resolves a font request (family, weight, slant, pitch, character set) to a font file and face
 * index, and maps codes of the Symbol encoding to Unicode. A request first passes through the
 * substitute table, then the cache, then fontconfig, and last a list of fixed file paths. The
 * outcome is cached even when nothing was found. One process-wide object holds the configuration,
 * cache and fallback list behind a reader-writer lock. Resetting it empties the cache and drops
 * the configuration, which is built again at the next cache miss.
 */
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>
#include <tuple>

#include <swivlet/platform/gdi/FontResolve.h>
#include <swivlet/platform/rtl/SysUtils.h>

#if defined(__SANITIZE_ADDRESS__)
#define SWIVLET_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define SWIVLET_LEAK_CHECKER 1
#endif
#endif
#ifdef SWIVLET_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace swivlet {

namespace gdi::detail {
namespace {

// Metric-compatible stand-ins for the families desktop programs name most;
// an empty substitute marks a symbol family.
struct TSubstitute {
  std::string_view Name;
  std::string_view Family;
};
constexpr std::string_view kSans = "Liberation Sans";
constexpr std::string_view kSerif = "Liberation Serif";
constexpr std::string_view kMono = "Liberation Mono";
// Searched from the top by whole name, so "MS Shell Dlg 2" needs its own entry beside "MS Shell
// Dlg".
constexpr TSubstitute kSubstitutes[] = {
    {"Arial", kSans},          {"Helvetica", kSans},   {"MS Sans Serif", kSans},    {"Microsoft Sans Serif", kSans},
    {"Tahoma", kSans},         {"Verdana", kSans},     {"Segoe UI", kSans},         {"MS Shell Dlg", kSans},
    {"MS Shell Dlg 2", kSans}, {"System", kSans},      {"Times New Roman", kSerif}, {"Times", kSerif},
    {"Georgia", kSerif},       {"Courier New", kMono}, {"Courier", kMono},          {"Consolas", kMono},
    {"Lucida Console", kMono}, {"Symbol", {}},         {"Wingdings", {}},           {"Wingdings 2", {}},
    {"Wingdings 3", {}},       {"Webdings", {}},
};
// Faces that hold symbols, in order of preference.
constexpr std::string_view kSymbolFaces[] = {"Symbol", "OpenSymbol", "Standard Symbols PS", "DejaVu Sans"};

constexpr std::uint8_t kSymbolCharset = 2;

// The size test has to come first, because std::equal is given no end for b. The casts are needed
// because std::tolower is undefined for negative values, which a plain char above 0x7F can be.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The generic family the pitch-and-family byte asks for.
const char* GenericFamily(std::uint8_t pitchAndFamily) {
  // The high four bits choose the family, and the low two bits count only when those name none of
  // the cases. So 0x31 gives "monospace" through 0x30, 0x01 gives it through the pitch bits, 0x02
  // gives "sans-serif", and 0x11 stays "serif" despite its fixed pitch, which Match requests
  // separately as spacing.
  switch (pitchAndFamily & 0xF0) {
    case 0x10:
      return "serif";
    case 0x30:
      return "monospace";
    case 0x40:
      return "cursive";
    case 0x50:
      return "fantasy";
    default:
      return (pitchAndFamily & 3) == 1 ? "monospace" : "sans-serif";
  }
}

std::vector<std::string> DefaultFallbacks() {
  return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/dejavu/DejaVuSans.ttf",
          "/usr/share/fonts/TTF/DejaVuSans.ttf", "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf"};
}

// fontconfig reports a failed allocation as a failed call.
void Check(bool ok) {
  // Throwing leaves Find before it reaches the cache insert, so a passing shortage of memory is
  // not remembered as a missing font.
  if (!ok) throw std::bad_alloc();
}

// fontconfig loses a few bytes while it parses some of the system's
// configuration files (a rejected-font pattern); under the leak checker
// what it allocates then is not taken for a leak of ours.
class TConfigParse {
 public:
#ifdef SWIVLET_LEAK_CHECKER
  // The checker counts disables and enables per thread, so the two calls must pair up. Tying them
  // to an object's lifetime does that on every way out of the scope, and copying is deleted
  // because a copy would enable once too often.
  TConfigParse() { __lsan_disable(); }
  ~TConfigParse() { __lsan_enable(); }
#else
  // Has to be spelled out, since declaring the copy constructor below suppresses the implicit
  // default one.
  TConfigParse() = default;
#endif
  TConfigParse(const TConfigParse&) = delete;
  TConfigParse& operator=(const TConfigParse&) = delete;
};

struct TPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using TPattern = std::unique_ptr<FcPattern, TPatternDeleter>;

using TKey = std::tuple<std::string, std::int32_t, bool, bool, std::uint8_t>;

// The configuration, made on first use, and the lookups made in it.
// Lookups that hit the cache share the lock; a miss asks fontconfig under
// the exclusive lock, which also serialises use of the configuration.
class TLookup {
 public:
  ~TLookup() {
    if (FConfig != nullptr) FcConfigDestroy(FConfig);
  }

  TFontFile Resolve(const TFontRequest& request) {
    return TranslateOutOfMemory([&] { return Find(request); });
  }

  // Takes the exclusive lock because lookups on other threads may be reading the cache or using
  // the configuration. Cached results came from the old configuration, so they go with it.
  void Reset(const std::string& configFile, const std::vector<std::string>& fallbacks) {
    std::unique_lock exclusive(FLock);
    FCache.clear();
    if (FConfig != nullptr) FcConfigDestroy(FConfig);
    FConfig = nullptr;
    // Lets Config try again, also after an earlier failure.
    FTried = false;
    FConfigFile = configFile;
    // The built-in list applies only when both arguments are empty. A named configuration file
    // with an empty list therefore means no fallback files at all.
    FFallbacks = fallbacks.empty() && configFile.empty() ? DefaultFallbacks() : fallbacks;
  }

 private:
  static constexpr std::size_t kMaxCached = 1024;

  // Resolve's work; raises std::bad_alloc.
  TFontFile Find(const TFontRequest& request) {
    bool symbol = request.CharSet == kSymbolCharset;
    // May turn symbol on, so it has to run before the key is built.
    std::string family = SubstituteFamily(request.Family, symbol);
    const bool italic = request.Italic;
    // Zero stands for the normal weight, 400. Other values are forced into 1 to 1000, so 1200
    // becomes 1000 and shares its cache entry.
    const std::int32_t weight = request.Weight == 0 ? 400 : std::clamp(request.Weight, 1, 1000);
    const std::uint8_t pitch = request.PitchAndFamily;
    TKey key{symbol ? std::string{} : family, weight, italic, symbol, pitch};
    {
      std::shared_lock shared(FLock);
      // The result is copied out while the lock is still held, so a later clear of the map cannot
      // touch what the caller received.
      if (auto it = FCache.find(key); it != FCache.end()) return it->second;
    }
    std::unique_lock exclusive(FLock);
    // A shared lock cannot be upgraded, so another thread may have stored this key between the two
    // locks. Looking again avoids a second fontconfig query.
    if (auto it = FCache.find(key); it != FCache.end()) return it->second;
    TFontFile file;
    if (symbol) {
      for (std::string_view face : kSymbolFaces) {
        // Asks for an exact match, since otherwise fontconfig would answer the first name with its
        // nearest face and the rest of the list would never be tried.
        file = Match(std::string(face), weight, italic, pitch, true);
        if (!file.Path.empty()) break;
      }
    }
    // Reached by ordinary requests and by symbol requests for which none of the listed faces is
    // installed. A family such as Wingdings is empty by now, hence the sans-serif default.
    if (file.Path.empty()) file = Match(family.empty() ? std::string(kSans) : family, weight, italic, pitch, false);
    if (file.Path.empty()) {
      // Also covers a fontconfig that could not start. Weight, slant and pitch play no part here:
      // the first readable file wins.
      for (const std::string& fallback : FFallbacks) {
        if (access(fallback.c_str(), R_OK) == 0) {
          file.Path = fallback;
          break;
        }
      }
    }
    // Emptying the whole map before the insert keeps it at 1024 entries or fewer without tracking
    // their age.
    if (FCache.size() >= kMaxCached) FCache.clear();
    FCache.emplace(std::move(key), file);
    return file;
  }

  // The configuration, made once; null when fontconfig cannot start (no
  // face is then found through it). Called under the exclusive lock.
  FcConfig* Config() {
    if (!FTried) {
      // Set before the attempt, so a failure is remembered and not repeated at each miss until
      // Reset.
      FTried = true;
      [[maybe_unused]] const TConfigParse parse;
      if (FConfigFile.empty()) {
        FConfig = FcInitLoadConfigAndFonts();
      } else {
        // Builds a configuration from the named file alone. Parsing comes before
        // FcConfigBuildFonts, which scans the font directories the file lists, and if either fails
        // the half-built configuration is destroyed so that callers see null.
        FConfig = FcConfigCreate();
        if (FConfig != nullptr &&
            (FcConfigParseAndLoad(FConfig, reinterpret_cast<const FcChar8*>(FConfigFile.c_str()), FcFalse) == 0 ||
             FcConfigBuildFonts(FConfig) == 0)) {
          FcConfigDestroy(FConfig);
          FConfig = nullptr;
        }
      }
    }
    return FConfig;
  }

  // fontconfig's best face for the family (then the generic family of the
  // pitch-and-family byte); with exact, only a face of that very family.
  TFontFile Match(const std::string& family, std::int32_t weight, bool italic, std::uint8_t pitch, bool exact) {
    FcConfig* config = Config();
    if (config == nullptr) return {};
    TPattern pattern(FcPatternCreate());
    Check(pattern != nullptr);
    FcPattern* p = pattern.get();
    Check(FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str())) != 0);
    if (!exact) Check(FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(GenericFamily(pitch))) != 0);
    // Converts from the 1 to 1000 scale to fontconfig's own, where 400 becomes 80 and 700 becomes
    // 200.
    Check(FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight)) != 0);
    Check(FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN) != 0);
    if ((pitch & 3) == 1) Check(FcPatternAddInteger(p, FC_SPACING, FC_MONO) != 0);
    Check(FcPatternAddBool(p, FC_SCALABLE, FcTrue) != 0);
    // FcFontMatch expects both substitution steps to have been applied, the configuration's rules
    // first and then the defaults for whatever is still unset.
    Check(FcConfigSubstitute(config, p, FcMatchPattern) != 0);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    TPattern match(FcFontMatch(config, p, &result));
    if (match == nullptr) return {};
    // Points into the match pattern's own storage, so it is valid only as long as match lives.
    FcChar8* path = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || path == nullptr) return {};
    // fontconfig returns its closest face even when the family is not installed, so the name must
    // be checked. A face can list several family names, and any of them may be the one asked for.
    if (exact) {
      bool found = false;
      FcChar8* name = nullptr;
      for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i)
        found = found || SameName(reinterpret_cast<const char*>(name), family);
      if (!found) return {};
    }
    // Selects the face within a file that holds several, such as a collection.
    int index = 0;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return TFontFile{reinterpret_cast<const char*>(path), index};
  }

  // Guards all the fields below. Config and Match change or use FConfig and so need it held
  // exclusively.
  std::shared_mutex FLock;
  std::map<TKey, TFontFile> FCache;
  FcConfig* FConfig = nullptr;
  // Tells a configuration not yet attempted from one that failed, as FConfig is null in both
  // cases.
  bool FTried = false;
  std::string FConfigFile;
  std::vector<std::string> FFallbacks = DefaultFallbacks();
};

// Lives as long as the process, as the faces do.
TLookup& Lookup() {
  static TLookup* const lookup = TranslateOutOfMemory([] { return new TLookup; });
  return *lookup;
}

// The Symbol encoding from 0x20 on, as Unicode; 0 where it holds nothing
// this table names (the code is then shown as it is).
constexpr char16_t kSymbolEncoding[0xE0] = {
    // 0x20
    u' ',
    u'!',
    0x2200,
    u'#',
    0x2203,
    u'%',
    u'&',
    0x220B,
    u'(',
    u')',
    0x2217,
    u'+',
    u',',
    0x2212,
    u'.',
    u'/',
    // 0x30
    u'0',
    u'1',
    u'2',
    u'3',
    u'4',
    u'5',
    u'6',
    u'7',
    u'8',
    u'9',
    u':',
    u';',
    u'<',
    u'=',
    u'>',
    u'?',
    // 0x40
    0x2245,
    0x0391,
    0x0392,
    0x03A7,
    0x0394,
    0x0395,
    0x03A6,
    0x0393,
    0x0397,
    0x0399,
    0x03D1,
    0x039A,
    0x039B,
    0x039C,
    0x039D,
    0x039F,
    // 0x50
    0x03A0,
    0x0398,
    0x03A1,
    0x03A3,
    0x03A4,
    0x03A5,
    0x03C2,
    0x03A9,
    0x039E,
    0x03A8,
    0x0396,
    u'[',
    0x2234,
    u']',
    0x22A5,
    u'_',
    // 0x60
    0x203E,
    0x03B1,
    0x03B2,
    0x03C7,
    0x03B4,
    0x03B5,
    0x03C6,
    0x03B3,
    0x03B7,
    0x03B9,
    0x03D5,
    0x03BA,
    0x03BB,
    0x03BC,
    0x03BD,
    0x03BF,
    // 0x70
    0x03C0,
    0x03B8,
    0x03C1,
    0x03C3,
    0x03C4,
    0x03C5,
    0x03D6,
    0x03C9,
    0x03BE,
    0x03C8,
    0x03B6,
    u'{',
    u'|',
    u'}',
    0x223C,
    0,
    // 0x80
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x90
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0xA0
    0x20AC,
    0x03D2,
    0x2032,
    0x2264,
    0x2044,
    0x221E,
    0x0192,
    0x2663,
    0x2666,
    0x2665,
    0x2660,
    0x2194,
    0x2190,
    0x2191,
    0x2192,
    0x2193,
    // 0xB0
    0x00B0,
    0x00B1,
    0x2033,
    0x2265,
    0x00D7,
    0x221D,
    0x2202,
    0x2022,
    0x00F7,
    0x2260,
    0x2261,
    0x2248,
    0x2026,
    0x23D0,
    0x23AF,
    0x21B5,
    // 0xC0
    0x2135,
    0x2111,
    0x211C,
    0x2118,
    0x2297,
    0x2295,
    0x2205,
    0x2229,
    0x222A,
    0x2283,
    0x2287,
    0x2284,
    0x2282,
    0x2286,
    0x2208,
    0x2209,
    // 0xD0
    0x2220,
    0x2207,
    0x00AE,
    0x00A9,
    0x2122,
    0x220F,
    0x221A,
    0x22C5,
    0x00AC,
    0x2227,
    0x2228,
    0x21D4,
    0x21D0,
    0x21D1,
    0x21D2,
    0x21D3,
    // 0xE0
    0x25CA,
    0x2329,
    0x00AE,
    0x00A9,
    0x2122,
    0x2211,
    0x239B,
    0x239C,
    0x239D,
    0x23A1,
    0x23A2,
    0x23A3,
    0x23A7,
    0x23A8,
    0x23A9,
    0x23AA,
    // 0xF0
    0,
    0x232A,
    0x222B,
    0x2320,
    0x23AE,
    0x2321,
    0x239E,
    0x239F,
    0x23A0,
    0x23A4,
    0x23A5,
    0x23A6,
    0x23AB,
    0x23AC,
    0x23AD,
    0,
};

}  // namespace

// Tests the name as requested, before substitution. Wingdings or a bare symbol character set does
// not qualify, because the table above describes the Symbol encoding only.
bool UsesSymbolEncoding(const TFontRequest& request) { return SameName(request.Family, "Symbol"); }

char32_t SymbolToUnicode(char32_t c) {
  // Symbol fonts often place their codes in the private use area at 0xF000, so those are folded
  // down first: 0xF061 becomes 0x61, entry 0x41 of the table, which is 0x03B1, the Greek alpha.
  const char32_t code = c >= 0xF020 && c <= 0xF0FF ? c - 0xF000 : c;
  // Keeps the index within the table's 0xE0 entries; a code below 0x20 would wrap round in the
  // unsigned subtraction.
  if (code < 0x20 || code > 0xFF) return c;
  const char16_t u = kSymbolEncoding[code - 0x20];
  // An empty entry returns the original c and not the folded code, so 0xF07F stays 0xF07F.
  return u == 0 ? c : u;
}

// Only ever sets symbol, never clears it, so a caller's true from the character set survives.
// "tahoma" gives "Liberation Sans", "Webdings" gives an empty name with symbol set, and an
// unlisted family comes back unchanged.
std::string SubstituteFamily(const std::string& family, bool& symbol) {
  for (const TSubstitute& s : kSubstitutes) {
    if (SameName(family, s.Name)) {
      if (s.Family.empty()) symbol = true;
      return std::string(s.Family);
    }
  }
  return family;
}

TFontFile ResolveFont(const TFontRequest& request) { return Lookup().Resolve(request); }

void ResetFontLookup(const std::string& configFile, const std::vector<std::string>& fallbackFiles) {
  Lookup().Reset(configFile, fallbackFiles);
}

}  // namespace gdi::detail

}  // namespace swivlet
