// The brute heuristic's pricing of a row: the same price whatever was priced before it, and rows
// that repeat recent data priced far below rows that do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "png/codec/MatchCostModel.h"
#include "tests/support/NoiseBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

double Price(TMatchCostModel& model, const Bytes& row, const Bytes& written, int slot = 0) {
  return model.Cost(row.data(), 1, static_cast<std::uint32_t>(row.size()), written, slot);
}

// A candidate's own positions join the match chains only while it is priced: pricing others in
// between, or none, changes nothing. Rows past the 32 KiB window and data long enough to move the
// window are in the table; a row repeating the data's end is cheap where that end is in reach.
TEST(MatchCostModel, PriceDoesNotDependOnTheCandidatesPricedBefore) {
  struct Case {
    const char* name;
    std::size_t writtenBytes;
    std::size_t rowLength;
    bool isRepeatInReach;
  };
  const Case kCases[] = {
      {"short row after a few rows", 600, 64, true},
      {"row longer than the window", 50000, 40000, false},
      {"data far past the window", 300000, 1000, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes written = NoiseBytes(c.writtenBytes / 2, 7);
    const Bytes half = written;
    written.insert(written.end(), half.begin(), half.end());  // matches inside the data too
    // One candidate repeats the data's end, one half repeats its start, one repeats nothing.
    const Bytes repeat(written.end() - static_cast<std::ptrdiff_t>(c.rowLength), written.end());
    Bytes mixed(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(c.rowLength / 2));
    const Bytes fresh = NoiseBytes(c.rowLength, 99);
    mixed.insert(mixed.end(), fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(c.rowLength - mixed.size()));

    TMatchCostModel alone;
    const double repeatAlone = Price(alone, repeat, written);
    TMatchCostModel busy;
    const double freshFirst = Price(busy, fresh, written, 0);
    const double mixedFirst = Price(busy, mixed, written, 1);
    EXPECT_EQ(Price(busy, repeat, written, 2), repeatAlone);
    EXPECT_EQ(Price(busy, fresh, written, 3), freshFirst);
    EXPECT_EQ(Price(busy, mixed, written, 4), mixedFirst);
    if (c.isRepeatInReach) {
      EXPECT_LT(repeatAlone * 4, freshFirst);
    }
  }
}

// An interlaced image's later passes have longer rows: the chain table grows under data already
// hashed and must price a long row as a model that met it first does.
TEST(MatchCostModel, LongerRowsLaterPriceAsTheyWouldFirst) {
  Bytes written = NoiseBytes(30000, 5);
  const Bytes shortRow = NoiseBytes(100, 6);
  TMatchCostModel grown;
  Price(grown, shortRow, written);
  // More data, then a long row that repeats a stretch hashed only before the table grew.
  written.insert(written.end(), written.begin(), written.begin() + 20000);
  Bytes longRow(written.begin() + 22000, written.begin() + 29500);
  const Bytes fresh = NoiseBytes(32500, 8);
  longRow.insert(longRow.end(), fresh.begin(), fresh.end());
  TMatchCostModel first;
  EXPECT_EQ(Price(grown, longRow, written), Price(first, longRow, written));
}

// The next row is priced against the chosen one, not the others: a row repeating the chosen
// candidate gets cheap, one repeating a candidate not chosen stays as dear as fresh bytes.
TEST(MatchCostModel, NextRowMatchesTheChosenCandidateOnly) {
  Bytes written = NoiseBytes(2000, 3);
  const Bytes chosen = NoiseBytes(200, 11);
  const Bytes passedOver = NoiseBytes(200, 12);
  TMatchCostModel model;
  const double freshPrice = Price(model, passedOver, written, 0);
  Price(model, chosen, written, 1);
  model.Choose(1);
  written.push_back(1);
  written.insert(written.end(), chosen.begin(), chosen.end());
  EXPECT_LT(Price(model, chosen, written, 0) * 4, freshPrice);
  EXPECT_GT(Price(model, passedOver, written, 1), freshPrice * 0.9);
}

// A model made for data of a given length keeps shorter chains; it must price every row as the
// model of unknown length does, also where the data turns out longer than it was told.
TEST(MatchCostModel, ModelSizedForTheDataPricesAsTheFullOne) {
  struct Case {
    const char* name;
    std::size_t dataBytes;  // what the sized model is told
    std::size_t rowLength;
    int rows;
  };
  const Case kCases[] = {
      {"small image, told exactly", 41 * 65, 64, 40},
      {"told too little: the chains grow", 300, 64, 40},
      {"longer than the window", 901 * 99, 900, 98},
      {"told too little, past the window", 5000, 900, 98},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TMatchCostModel sized(c.dataBytes);
    TMatchCostModel full;
    Bytes written;
    const Bytes noise = NoiseBytes(c.rowLength * 4, 21);
    for (int row = 0; row < c.rows; ++row) {
      // Candidates that repeat recent rows at a shift, older data, or nothing.
      Bytes candidates[3];
      for (std::size_t i = 0; i < c.rowLength; ++i) {
        const std::size_t back = written.size() >= 3 * c.rowLength ? written.size() - 3 * c.rowLength + (i * 7) % c.rowLength : 0;
        candidates[0].push_back(written.empty() ? noise[i] : written[back]);
        candidates[1].push_back(static_cast<std::uint8_t>(noise[(i + static_cast<std::size_t>(row)) % noise.size()] & 0x0F));
        candidates[2].push_back(noise[(i * 13 + static_cast<std::size_t>(row) * 5) % noise.size()]);
      }
      for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(Price(sized, candidates[slot], written, slot), Price(full, candidates[slot], written, slot)) << row;
      }
      const int chosen = row % 3;
      sized.Choose(chosen);
      full.Choose(chosen);
      written.push_back(1);
      written.insert(written.end(), candidates[chosen].begin(), candidates[chosen].end());
    }
  }
}

}  // namespace
