// One way of encoding the image data (TEncoding): how rows get their filter, what deflates them, and
// which ranked filter choice a trial takes.
#pragma once

#include <cstdint>

#include "png/RowFilterSet.h"

// What deflates the image data into its zlib stream. Text chunks always use zlib.
enum class TDeflater : std::uint8_t { Zlib = 0, Libdeflate = 1, Zopfli = 2 };

// How an adaptive encoding picks each row's filter among its set, ties always to the lower type:
// the least sum of absolute values of the filtered bytes taken as signed; the least Shannon entropy
// of the filtered bytes; the fewest distinct pairs of neighbouring filtered bytes; or, by brute
// force, the fewest bits the row would take deflated after the data before it, as a quick match
// parse prices it.
enum class TFilterHeuristic : std::uint8_t { MinimumSum = 0, Entropy = 1, Bigrams = 2, Brute = 3 };

// How rows get their filter: adaptive, each row the filter of the set that the heuristic picks; off,
// the repeat count chooses as it always has.
struct TFilterChoice {
  TRowFilters filters{rfSub};
  bool isAdaptive = false;
  TFilterHeuristic heuristic = TFilterHeuristic::MinimumSum;  // how an adaptive choice picks
  constexpr bool operator==(const TFilterChoice&) const = default;
};

// zlib's settings as deflateInit2 takes them.
struct TZlibSettings {
  std::uint8_t Level = 7;     // 0 to 9
  std::uint8_t Strategy = 0;  // Z_DEFAULT_STRATEGY to Z_FIXED
  std::uint8_t MemLevel = 8;  // 1 to 9
  constexpr bool operator==(const TZlibSettings&) const = default;
};

// The deflater of the image data and the settings of each; only the chosen one's are read.
struct TDeflateSettings {
  TDeflater Deflater = TDeflater::Zlib;
  TZlibSettings Zlib;
  std::uint8_t LibdeflateLevel = 12;   // 0 to 12
  std::uint8_t ZopfliIterations = 15;  // at least 1
  // 0: Zopfli splits the data into blocks its own way; N: at the best of N evenly spaced cuts of a
  // quick parse, which costs far less and gives nearly the same bytes.
  std::uint8_t ZopfliSplitCandidates = 0;
  // With cut blocks: true parses each block by iterations over the matches of our finder, found
  // once, each priced by the last one's symbols, stopping after five in a row that gain nothing
  // (at most ZopfliIterations), and writes it with its own codes; false runs Zopfli's own iterations.
  bool ZopfliStopsEarly = false;
  constexpr bool operator==(const TDeflateSettings&) const = default;
};

// What TEncoding holds, copied and compared as one value.
struct TEncodingFields {
  TFilterChoice FilterChoice;
  TDeflateSettings Deflate;
  // As a trial: -1 keeps FilterChoice; 0 takes that of the smallest trial before it, 1 that of the
  // smallest of another filter choice (the best's own when there is none), 2 the third of the
  // choices ranked by their smallest trials (the last of them when there are fewer).
  int TakesRankedFilters = -1;
  // As a trial: 0 runs on any image data; N only where the filtered image data (filter-type bytes
  // included) is at most N bytes, for a deflater whose cost is worth it only on small data.
  std::uint32_t MaxFilteredBytes = 0;
  // As a trial on place 0: up to this many rounds of choosing each row's filter again by the codes of
  // the smallest stream so far (of that place's choice; RefilterByBlockCodes) and deflating the result,
  // while a round gives a smaller stream. Its stream is the last round's that did (none where none
  // did), and its data stands for the choice in the trials after it.
  std::uint8_t RefineRounds = 0;
  constexpr bool operator==(const TEncodingFields&) const = default;
};

// A field under the name TEncoding's flat layout gave it, read and written through the fields that
// replaced it, for callers written against that layout. It points at its encoding, which TEncoding's
// copies set anew.
template <typename Value, Value (*Read)(const TEncodingFields&), void (*Write)(TEncodingFields&, Value)>
class TEncodingAlias {
 public:
  explicit TEncodingAlias(TEncodingFields* owner) : owner_(owner) {}
  TEncodingAlias(const TEncodingAlias&) = delete;
  TEncodingAlias& operator=(const TEncodingAlias& other) { return *this = static_cast<Value>(other); }
  TEncodingAlias& operator=(Value value) {
    Write(*owner_, value);
    return *this;
  }
  operator Value() const { return Read(*owner_); }
  friend bool operator==(const TEncodingAlias& a, const TEncodingAlias& b) {
    return static_cast<Value>(a) == static_cast<Value>(b);
  }

 private:
  TEncodingFields* owner_;
};

namespace encoding_alias {

inline TRowFilters ReadFilters(const TEncodingFields& e) { return e.FilterChoice.filters; }
inline void WriteFilters(TEncodingFields& e, TRowFilters v) { e.FilterChoice.filters = v; }
inline bool ReadIsAdaptive(const TEncodingFields& e) { return e.FilterChoice.isAdaptive; }
inline void WriteIsAdaptive(TEncodingFields& e, bool v) { e.FilterChoice.isAdaptive = v; }
inline TFilterHeuristic ReadHeuristic(const TEncodingFields& e) { return e.FilterChoice.heuristic; }
inline void WriteHeuristic(TEncodingFields& e, TFilterHeuristic v) { e.FilterChoice.heuristic = v; }
inline TDeflater ReadDeflater(const TEncodingFields& e) { return e.Deflate.Deflater; }
inline void WriteDeflater(TEncodingFields& e, TDeflater v) { e.Deflate.Deflater = v; }
inline std::uint8_t ReadStrategy(const TEncodingFields& e) { return e.Deflate.Zlib.Strategy; }
inline void WriteStrategy(TEncodingFields& e, std::uint8_t v) { e.Deflate.Zlib.Strategy = v; }
inline std::uint8_t ReadMemLevel(const TEncodingFields& e) { return e.Deflate.Zlib.MemLevel; }
inline void WriteMemLevel(TEncodingFields& e, std::uint8_t v) { e.Deflate.Zlib.MemLevel = v; }

// Level was the chosen deflater's: zlib's level, libdeflate's level or Zopfli's iterations.
template <typename Settings>
auto& LevelOf(Settings& d) {
  if (d.Deflater == TDeflater::Libdeflate) return d.LibdeflateLevel;
  if (d.Deflater == TDeflater::Zopfli) return d.ZopfliIterations;
  return d.Zlib.Level;
}
inline std::uint8_t ReadLevel(const TEncodingFields& e) { return LevelOf(e.Deflate); }
inline void WriteLevel(TEncodingFields& e, std::uint8_t v) { LevelOf(e.Deflate) = v; }

// Each place was a flag of its own; clearing one clears only its own place.
template <int Place>
bool ReadTakes(const TEncodingFields& e) {
  return e.TakesRankedFilters == Place;
}
template <int Place>
void WriteTakes(TEncodingFields& e, bool takes) {
  if (takes) {
    e.TakesRankedFilters = Place;
  } else if (e.TakesRankedFilters == Place) {
    e.TakesRankedFilters = -1;
  }
}

}  // namespace encoding_alias

struct TEncoding : TEncodingFields {
  TEncoding() = default;
  TEncoding(const TEncoding& other) : TEncodingFields(other) {}
  TEncoding& operator=(const TEncoding& other) {
    TEncodingFields::operator=(other);
    return *this;
  }
  bool operator==(const TEncoding& other) const { return TEncodingFields::operator==(other); }

  // The flat layout's names.
  TEncodingAlias<TRowFilters, encoding_alias::ReadFilters, encoding_alias::WriteFilters> Filters{this};
  TEncodingAlias<bool, encoding_alias::ReadIsAdaptive, encoding_alias::WriteIsAdaptive> IsAdaptive{this};
  TEncodingAlias<TFilterHeuristic, encoding_alias::ReadHeuristic, encoding_alias::WriteHeuristic> Heuristic{this};
  TEncodingAlias<TDeflater, encoding_alias::ReadDeflater, encoding_alias::WriteDeflater> Deflater{this};
  TEncodingAlias<std::uint8_t, encoding_alias::ReadLevel, encoding_alias::WriteLevel> Level{this};
  TEncodingAlias<std::uint8_t, encoding_alias::ReadStrategy, encoding_alias::WriteStrategy> Strategy{this};
  TEncodingAlias<std::uint8_t, encoding_alias::ReadMemLevel, encoding_alias::WriteMemLevel> MemLevel{this};
  TEncodingAlias<bool, encoding_alias::ReadTakes<0>, encoding_alias::WriteTakes<0>> TakesBestFilters{this};
  TEncodingAlias<bool, encoding_alias::ReadTakes<1>, encoding_alias::WriteTakes<1>> TakesSecondBestFilters{this};
  TEncodingAlias<bool, encoding_alias::ReadTakes<2>, encoding_alias::WriteTakes<2>> TakesThirdBestFilters{this};
};
