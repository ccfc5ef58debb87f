// The tree match finder against a naive search: for each position and length, the nearest distance
// in the window at which the bytes match at least that long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "png/codec/MatchFinder.h"
#include "tests/support/NoiseBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Runs = std::vector<std::pair<int, int>>;  // (last length, distance)

// Each length on its own: the first distance, going back one byte at a time through the window,
// whose bytes match that long. A length none reaches ends the search: no longer one can.
Runs NaiveRuns(const Bytes& data, std::size_t windowStart, std::size_t end, std::size_t position) {
  const int limit = static_cast<int>(std::min<std::size_t>(258, end - position));
  const std::size_t farthest = std::min<std::size_t>(32767, position - windowStart);
  std::vector<int> nearest;  // by length from 3
  for (int length = 3; length <= limit; ++length) {
    int found = 0;
    for (std::size_t dist = 1; dist <= farthest; ++dist) {
      if (std::memcmp(data.data() + position - dist, data.data() + position, static_cast<std::size_t>(length)) == 0) {
        found = static_cast<int>(dist);
        break;
      }
    }
    if (found == 0) break;
    nearest.push_back(found);
  }
  Runs runs;
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    if (i + 1 == nearest.size() || nearest[i + 1] != nearest[i]) runs.emplace_back(static_cast<int>(i) + 3, nearest[i]);
  }
  return runs;
}

// The finder's runs at every position from start to end, the positions from windowStart skipped;
// the naive search's at those that check(position) picks. Returns the first position that differs
// and how many do.
struct Outcome {
  std::size_t differing = 0;
  std::size_t firstDiffering = 0;
  Runs finderRuns;
  Runs naiveRuns;
  std::size_t checked = 0;
};

template <typename Pick>
Outcome Compare(const Bytes& data, std::size_t windowStart, std::size_t start, std::size_t end, const Pick& check) {
  TMatchFinder finder(data.data(), windowStart, end);
  while (finder.Position() < start) finder.Skip();
  Outcome outcome;
  TMatchRun runs[TMatchFinder::kMaxRuns];
  for (std::size_t position = start; position < end; ++position) {
    EXPECT_EQ(finder.Position(), position);
    const std::size_t count = finder.Next(runs);
    if (!check(position)) continue;
    ++outcome.checked;
    Runs got;
    for (std::size_t i = 0; i < count; ++i) got.emplace_back(runs[i].lastLength, runs[i].dist);
    const Runs want = NaiveRuns(data, windowStart, end, position);
    if (got != want) {
      if (outcome.differing == 0) {
        outcome.firstDiffering = position;
        outcome.finderRuns = got;
        outcome.naiveRuns = want;
      }
      ++outcome.differing;
    }
  }
  return outcome;
}

std::string Describe(const Runs& runs) {
  std::string text;
  for (const auto& [length, dist] : runs) text += "(" + std::to_string(length) + "," + std::to_string(dist) + ")";
  return text;
}

void ExpectNoDifference(const Outcome& outcome) {
  EXPECT_GT(outcome.checked, 0u);
  EXPECT_EQ(outcome.differing, 0u) << "first at " << outcome.firstDiffering << ": finder "
                                   << Describe(outcome.finderRuns) << ", naive " << Describe(outcome.naiveRuns);
}

Bytes Repeated(const std::string& unit, std::size_t length) {
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
  return data;
}

// Noise of a few values with stretches copied from earlier on, near and far: matches of every
// length, and several at one length at different distances.
Bytes NoiseWithCopies(std::size_t length, std::uint32_t seed, int values) {
  Bytes data = NoiseBytes(length, seed);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(byte % values);
  std::uint32_t state = seed;
  for (std::size_t i = 300; i + 300 < length; i += 97) {
    state = state * 1103515245u + 12345u;
    const std::size_t back = 1 + (state >> 8) % 290;
    const std::size_t copy = 3 + (state >> 20) % 280;
    for (std::size_t k = 0; k < copy && i + k < length; ++k) data[i + k] = data[i + k - back];
  }
  return data;
}

TEST(MatchFinder, GivesTheNearestDistanceOfEachLengthAsANaiveSearchDoes) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t windowStart;
    std::size_t start;
    std::size_t end;  // past it the data may go on, and no match may reach it
  };
  Bytes runs(3000, 0);
  for (std::size_t i = 700; i < 1400; ++i) runs[i] = 'a';
  for (std::size_t i = 1400; i < 1410; ++i) runs[i] = 'b';
  for (std::size_t i = 2000; i < 2300; ++i) runs[i] = 'a';  // a run as long as an earlier one and longer
  Bytes periodic = Repeated("abcabdabcabe", 2500);
  for (std::size_t i = 400; i < 2500; i += 333) periodic[i] = 'x';
  Bytes mixedPeriods = Repeated("ab", 800);
  const Bytes seven = Repeated("0123456", 900);
  mixedPeriods.insert(mixedPeriods.end(), seven.begin(), seven.end());
  mixedPeriods.insert(mixedPeriods.end(), seven.begin(), seven.begin() + 300);  // resumes a period far back
  // The data's last 400 bytes repeat bytes from earlier: the last positions' matches are cut at end.
  Bytes toEnd = NoiseWithCopies(2000, 5, 4);
  toEnd.insert(toEnd.end(), toEnd.begin() + 100, toEnd.begin() + 500);
  // Past end the data goes on as the copy it repeats does: a match that read past end would be longer.
  Bytes pastEnd = NoiseWithCopies(2000, 9, 3);
  pastEnd.insert(pastEnd.end(), pastEnd.begin() + 1500, pastEnd.begin() + 1990);
  const Case kCases[] = {
      {"noise of all values", NoiseBytes(3000, 1), 0, 0, 3000},
      {"noise of four values with copies", NoiseWithCopies(3000, 2, 4), 0, 0, 3000},
      {"noise of two values", NoiseWithCopies(2500, 3, 2), 0, 0, 2500},
      {"long runs", runs, 0, 0, 3000},
      {"one byte throughout", Bytes(1500, 7), 0, 0, 1500},
      {"a short period with breaks", periodic, 0, 0, 2500},
      {"periods of 2 and 7", mixedPeriods, 0, 0, mixedPeriods.size()},
      {"matches that reach the end", toEnd, 0, 0, toEnd.size()},
      {"data past end", pastEnd, 0, 0, 2400},
      {"a window from 700 and matches from 1500", NoiseWithCopies(3000, 4, 4), 700, 1500, 3000},
      {"runs with the window starting inside one", runs, 1000, 1300, 2600},
      {"fewer bytes than a match", Bytes{1, 1}, 0, 0, 2},
      {"three bytes", Bytes{1, 1, 1, 1}, 0, 0, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Compare(c.data, c.windowStart, c.start, c.end, [](std::size_t) { return true; });
    EXPECT_EQ(outcome.checked, c.end - c.start);
    EXPECT_EQ(outcome.differing, 0u) << "first at " << outcome.firstDiffering << ": finder "
                                     << Describe(outcome.finderRuns) << ", naive " << Describe(outcome.naiveRuns);
  }
}

// Distances of 32,767 are in the window, 32,768 not: a stretch repeated at each, in noise of all
// 256 values, and data longer than two windows, so that the trees' slots are used again.
TEST(MatchFinder, ReachesThirtyTwoThousandSevenHundredSixtySevenBytesBackAndNoFurther) {
  const std::size_t length = 70000;
  Bytes data = NoiseBytes(length, 11);
  const Bytes inReach = NoiseBytes(40, 12);
  const Bytes outOfReach = NoiseBytes(40, 13);
  const std::size_t first = 1000;
  const std::size_t second = 2000;
  std::copy(inReach.begin(), inReach.end(), data.begin() + first);
  std::copy(inReach.begin(), inReach.end(), data.begin() + first + 32767);
  std::copy(outOfReach.begin(), outOfReach.end(), data.begin() + second);
  std::copy(outOfReach.begin(), outOfReach.end(), data.begin() + second + 32768);
  // A run, and another starting 100 bytes short of a window after it: its positions reach back
  // into the first one's bytes at the window's edge and just past it.
  std::fill(data.begin() + 20000, data.begin() + 20300, 0x55);
  std::fill(data.begin() + 20000 + 32767 - 100, data.begin() + 20000 + 32767 + 200, 0x55);
  const auto near = [&](std::size_t position, std::size_t planted) {
    return position + 64 >= planted && position < planted + 64;
  };
  const Outcome outcome = Compare(data, 0, 0, length, [&](std::size_t position) {
    return position % 61 == 0 || near(position, first + 32767) || near(position, second + 32768) ||
           (position >= 20000 + 32767 - 150 && position < 20000 + 32767 + 250);
  });
  ExpectNoDifference(outcome);

  // By hand: the stretch 32,767 back matches its 40 bytes there; the one 32,768 back is not seen.
  TMatchFinder finder(data.data(), 0, length);
  TMatchRun runs[TMatchFinder::kMaxRuns];
  std::size_t count = 0;
  while (finder.Position() <= first + 32767) count = finder.Next(runs);
  ASSERT_GT(count, 0u);
  EXPECT_GE(runs[count - 1].lastLength, 40);
  EXPECT_EQ(runs[count - 1].dist, 32767);
  while (finder.Position() <= second + 32768) count = finder.Next(runs);
  EXPECT_TRUE(count == 0 || runs[count - 1].lastLength < 10);
}

}  // namespace
