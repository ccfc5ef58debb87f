// Reading a deflate stream's blocks for their codes: symbols are decoded only to count the bytes.
#include "png/codec/DeflateBlockCodes.h"

#include <algorithm>
#include <optional>

#include "png/codec/DeflateSymbols.h"

namespace {

constexpr int kMaxCodeBits = 15;

// Bits from the lowest of each byte up, as deflate packs them.
class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& bytes, std::size_t from) : bytes_(bytes), position_(from * 8) {}
  bool HasBits(std::size_t count) const { return position_ + count <= bytes_.size() * 8; }
  // count at most 16; past the end it gives zeros, which HasBits or Overran tells.
  std::uint32_t Bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++position_) {
      const std::size_t byte = position_ / 8;
      if (byte < bytes_.size()) value |= std::uint32_t{(bytes_[byte] >> (position_ % 8)) & 1u} << i;
    }
    return value;
  }
  void ToByte() { position_ = (position_ + 7) / 8 * 8; }
  std::size_t Byte() const { return position_ / 8; }
  void SkipBytes(std::size_t count) { position_ += count * 8; }
  bool Overran() const { return position_ > bytes_.size() * 8; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_;
};

// A canonical prefix code for decoding: how many codes of each length, and the symbols in code order.
class PrefixCode {
 public:
  // False for a code that claims more codes than its lengths have room for.
  bool Build(const std::uint8_t* lengths, int symbolCount) {
    std::fill(std::begin(counts_), std::end(counts_), 0);
    for (int s = 0; s < symbolCount; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    int left = 1;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
      left = left * 2 - counts_[bits];
      if (left < 0) return false;
    }
    int offsets[kMaxCodeBits + 2] = {};
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) offsets[bits + 1] = offsets[bits] + counts_[bits];
    for (int s = 0; s < symbolCount; ++s) {
      if (lengths[s] != 0) symbols_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    return true;
  }
  // The next symbol, or none where no code of the lengths matches.
  std::optional<int> Decode(BitReader& in) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
      code |= static_cast<int>(in.Bits(1));
      const int count = counts_[bits];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

 private:
  int counts_[kMaxCodeBits + 1] = {};
  std::uint16_t symbols_[288] = {};
};

void FixedLengths(TBlockCodes& block) {
  for (int s = 0; s < 288; ++s) block.litLengths[s] = static_cast<std::uint8_t>(FixedLitLength(s));
  std::fill(block.distLengths.begin(), block.distLengths.end(), std::uint8_t{5});
}

// A dynamic block's header into its code lengths; false where it is malformed.
bool ReadDynamicLengths(BitReader& in, TBlockCodes& block) {
  const int litCount = static_cast<int>(in.Bits(5)) + 257;
  const int distCount = static_cast<int>(in.Bits(5)) + 1;
  const int lengthCodeCount = static_cast<int>(in.Bits(4)) + 4;
  if (litCount > 286 || distCount > 30) return false;
  std::uint8_t codeLengthLengths[19] = {};
  for (int i = 0; i < lengthCodeCount; ++i) codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.Bits(3));
  PrefixCode lengthCode;
  if (!lengthCode.Build(codeLengthLengths, 19)) return false;
  std::uint8_t lengths[286 + 30] = {};
  for (int i = 0; i < litCount + distCount;) {
    const std::optional<int> symbol = lengthCode.Decode(in);
    if (!symbol || in.Overran()) return false;
    if (*symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    if (*symbol == 16 && i == 0) return false;  // nothing to repeat
    const std::uint8_t value = *symbol == 16 ? lengths[i - 1] : 0;
    const int repeat = *symbol == 16 ? 3 + static_cast<int>(in.Bits(2))
                       : *symbol == 17 ? 3 + static_cast<int>(in.Bits(3))
                                       : 11 + static_cast<int>(in.Bits(7));
    if (i + repeat > litCount + distCount) return false;
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  std::copy(lengths, lengths + litCount, block.litLengths.begin());
  std::copy(lengths + litCount, lengths + litCount + distCount, block.distLengths.begin());
  return true;
}

// The symbols of a Huffman-coded block up to its end, counting the bytes they give; false where
// they are malformed.
bool SkipCodedData(BitReader& in, const TBlockCodes& block, std::size_t& inflated) {
  PrefixCode litCode;
  PrefixCode distCode;
  if (!litCode.Build(block.litLengths.data(), 288) || !distCode.Build(block.distLengths.data(), 32)) return false;
  for (;;) {
    const std::optional<int> symbol = litCode.Decode(in);
    if (!symbol || in.Overran()) return false;
    if (*symbol < 256) {
      ++inflated;
      continue;
    }
    if (*symbol == 256) return true;
    const int lengthIndex = *symbol - 257;
    if (lengthIndex >= 29) return false;
    const std::size_t length = kLengthBase[lengthIndex] + in.Bits(kLengthExtraBits[lengthIndex]);
    const std::optional<int> distance = distCode.Decode(in);
    if (!distance || *distance >= 30) return false;
    static_cast<void>(in.Bits(kDistExtraBits[*distance]));  // the distance itself does not move the count
    inflated += length;
  }
}

}  // namespace

std::vector<TBlockCodes> ReadBlockCodes(const std::vector<std::uint8_t>& zlibStream) {
  // zlib's header: deflate with a window of at most 32 KiB, no preset dictionary, a checked pair.
  if (zlibStream.size() < 6 || (zlibStream[0] & 0x0F) != 8 || (zlibStream[0] >> 4) > 7 ||
      (zlibStream[1] & 0x20) != 0 || ((zlibStream[0] << 8) | zlibStream[1]) % 31 != 0) {
    return {};
  }
  BitReader in(zlibStream, 2);
  std::vector<TBlockCodes> blocks;
  std::size_t inflated = 0;
  for (bool isLast = false; !isLast;) {
    if (!in.HasBits(3)) return {};
    isLast = in.Bits(1) == 1;
    const std::uint32_t type = in.Bits(2);
    TBlockCodes block;
    block.start = inflated;
    if (type == 0) {
      in.ToByte();
      if (!in.HasBits(32)) return {};
      const std::uint32_t length = in.Bits(16);
      if ((length ^ in.Bits(16)) != 0xFFFF || !in.HasBits(std::size_t{length} * 8)) return {};
      in.SkipBytes(length);
      inflated += length;
      FixedLengths(block);
    } else if (type == 1) {
      FixedLengths(block);
      if (!SkipCodedData(in, block, inflated)) return {};
    } else if (type == 2) {
      if (!ReadDynamicLengths(in, block) || !SkipCodedData(in, block, inflated)) return {};
    } else {
      return {};
    }
    block.end = inflated;
    blocks.push_back(block);
  }
  // Adler-32 follows, whole; what it says is left to the inflaters.
  in.ToByte();
  if (in.Overran() || in.Byte() + 4 > zlibStream.size()) return {};
  return blocks;
}
