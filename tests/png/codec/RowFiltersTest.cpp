// Row filters: Paeth prediction, reconstruction of each filter type, and the choice of filter per row.
#include "png/codec/RowFilters.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Row = std::vector<std::uint8_t>;

// Reconstructs cur (filter byte first) against prev (same layout) and returns the row bytes.
Row Reconstructed(Row cur, const Row& prev, std::uint32_t pixelStep) {
  // ReconstructRow counts the row without its filter byte, although both pointers start at that
  // byte. cur must hold at least the filter byte, or size() - 1 wraps to a huge length.
  const auto rowLength = static_cast<std::uint32_t>(cur.size() - 1);
  // The row is rebuilt in place. cur is a by-value copy, so the caller's table entry stays intact.
  ReconstructRow(cur.data(), prev.data(), rowLength, pixelStep);
  return Row(cur.begin() + 1, cur.end());
}

// Candidate buffers for the allowed filters only; the others stay null so that touching one crashes.
struct Candidates {
  Candidates(TRowFilters filters, const Row& prevRaw) {
    for (int t = 0; t < 5; ++t) {
      // Slot 0 gets a buffer even when rfNone is not in the set, because ChooseRowFilter also
      // takes the previous raw row from it.
      if (t == rfNone || filters.Contains(t)) {
        // The 0xEE filler makes a candidate byte that was not written show up in comparisons
        // instead of passing as zero.
        buffers[t] = Row(prevRaw.size(), 0xEE);
        pointers[t] = buffers[t].data();
      }
    }
    // On entry slot 0 holds the previous raw row; by the time ChooseRowFilter returns, the current
    // raw row has replaced it. This assignment must precede taking the pointer below, since it may
    // change the vector's storage.
    buffers[rfNone] = prevRaw;
    pointers[rfNone] = buffers[rfNone].data();
  }
  std::array<Row, 5> buffers;
  // These point into the storage of buffers, so a copied Candidates would still point at the
  // original's rows.
  std::uint8_t* pointers[5] = {};
};

}  // namespace

TEST(RowFilters, PaethPredictChoosesAsTheStandardSays) {
  struct Case {
    const char* name;
    std::uint8_t left, above, upperLeft, want;
  };
  // The estimate is left + above - upperLeft, and the neighbour nearest to it wins. For 200, 100,
  // 10 it is 290, nearest to 200; wrapped to a byte it would be 34 and pick 10. For 10, 40, 20 it
  // is 30, equally far from 40 and 20, and above wins.
  const Case kCases[] = {
      {"above closest", 10, 20, 10, 20},
      {"left closest", 20, 10, 10, 20},
      {"upper-left closest", 10, 20, 15, 15},
      {"tie of above and upper-left goes to above", 10, 40, 20, 40},
      {"tie of left and upper-left goes to left", 40, 10, 20, 40},
      {"estimate is not wrapped to a byte", 200, 100, 10, 200},
      {"all zero", 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PaethPredict(c.left, c.above, c.upperLeft), c.want);
  }
}

TEST(RowFilters, ReconstructRowUndoesEachFilterType) {
  struct Case {
    const char* name;
    std::uint32_t pixelStep;
    Row prev, cur, want;  // prev and cur start with their filter-type byte
  };
  // Sums wrap modulo 256, but the average is taken before wrapping: with left 200 and above 200
  // the prediction is 200, where a wrapped sum would give 72. Bytes within the first pixelStep
  // have no left neighbour and count it as zero. Unknown filter types must pass the bytes through
  // without an error.
  const Case kCases[] = {
      {"none", 1, {0, 1, 1, 1}, {0, 9, 8, 7}, {9, 8, 7}},
      {"sub adds from the fourth byte with step 3", 3, {0, 9, 9, 9, 9, 9, 9, 9, 9, 9},
       {1, 10, 20, 30, 1, 2, 3, 5, 5, 5}, {10, 20, 30, 11, 22, 33, 16, 27, 38}},
      {"sub wraps modulo 256", 1, {0, 0, 0}, {1, 200, 100}, {200, 44}},
      {"sub on a row no longer than the step", 3, {0, 0, 0}, {1, 5, 6}, {5, 6}},
      {"up", 1, {0, 1, 2, 3, 4}, {2, 250, 10, 0, 255}, {251, 12, 3, 3}},
      {"up on the first row", 1, {0, 0, 0, 0}, {2, 7, 8, 9}, {7, 8, 9}},
      {"average", 1, {0, 10, 20, 30, 40}, {3, 5, 5, 5, 5}, {10, 20, 30, 40}},
      {"average halves the full sum", 1, {0, 200, 200}, {3, 100, 0}, {200, 200}},
      {"average on the first row with step 2", 2, {0, 0, 0, 0, 0}, {3, 10, 20, 30, 40}, {10, 20, 35, 50}},
      {"paeth picks above, then left", 1, {0, 10, 20, 15}, {4, 5, 235, 0}, {15, 255, 255}},
      {"paeth picks upper-left", 1, {0, 15, 20}, {4, 251, 1}, {10, 16}},
      {"paeth on the first row: none, then sub", 3, {0, 0, 0, 0, 0, 0, 0}, {4, 1, 2, 3, 4, 5, 6},
       {1, 2, 3, 5, 7, 9}},
      {"filter type 7 leaves the bytes", 1, {0, 1, 2, 3}, {7, 9, 8, 7}, {9, 8, 7}},
      {"filter type 255 leaves the bytes", 2, {0, 1, 2, 3}, {255, 9, 8, 7}, {9, 8, 7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reconstructed(c.cur, c.prev, c.pixelStep), c.want);
  }
}

TEST(RowFilters, ChooseRowFilterFillsCandidatesAndPicksTheMostRepeats) {
  // Hand-worked with step 1: previous raw row {20,10,20,30,30}, raw row {30,0,20,10,20}.
  // Paeth predicts above, upper-left, upper-left, above, left: 10,236,10,236,10 repeats 3 times;
  // the other candidates repeat nothing.
  const Row prevRaw = {20, 10, 20, 30, 30};
  const Row raw = {30, 0, 20, 10, 20};
  // The second set leaves out rfNone, to show that slot 0 is still filled with the raw row and the
  // choice stays the same.
  for (TRowFilters filters : {TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth},
                              TRowFilters{rfSub, rfUp, rfAverage, rfPaeth}}) {
    SCOPED_TRACE(static_cast<int>(filters.Bits()));
    // Fresh buffers are needed for each pass, since the call overwrites the previous raw row in
    // slot 0.
    Candidates c(filters, prevRaw);
    EXPECT_EQ(ChooseRowFilter(raw.data(), c.pointers, 5, 1, filters), rfPaeth);
    EXPECT_EQ(c.buffers[rfNone], raw);
    // Candidates are raw minus prediction, modulo 256: the second Sub byte is 0 - 30 = 226.
    EXPECT_EQ(c.buffers[rfSub], (Row{30, 226, 20, 246, 10}));
    EXPECT_EQ(c.buffers[rfUp], (Row{10, 246, 0, 236, 246}));
    // The fourth byte shows the rounding: (20 + 30) / 2 = 25, and 10 - 25 wraps to 241.
    EXPECT_EQ(c.buffers[rfAverage], (Row{20, 236, 10, 241, 0}));
    EXPECT_EQ(c.buffers[rfPaeth], (Row{10, 236, 10, 236, 10}));
  }
}

TEST(RowFilters, ChooseRowFilterRules) {
  struct Case {
    const char* name;
    TRowFilters filters;
    std::uint32_t pixelStep;
    Row prevRaw, raw;
    std::uint8_t want;
  };
  // rfNone can be returned without being in the set: an empty set gives it, and so does a choice
  // between several filters when no candidate scores. A set of one filter skips scoring, so even a
  // row without repeats keeps that filter.
  const Case kCases[] = {
      {"sub alone is chosen on the first row of zeros", {rfSub}, 1, {0, 0, 0, 0}, {0, 0, 0, 0}, rfSub},
      {"a single filter is chosen without scoring", {rfUp}, 1, {0, 0, 0, 0}, {1, 2, 3, 4}, rfUp},
      {"empty set gives none", {}, 1, {5, 5, 5}, {7, 7, 7}, rfNone},
      {"none alone gives none", {rfNone}, 1, {5, 5, 5}, {7, 7, 7}, rfNone},
      // Up = 7,7,7,7 and Sub = 7,0,0,0 both score 2.
      {"a tie goes to the lower type", {rfSub, rfUp}, 1, {0, 0, 0, 0}, {7, 7, 7, 7}, rfSub},
      {"a row of 2 bytes scores nothing", {rfUp, rfPaeth}, 1, {1, 2}, {3, 4}, rfNone},
      // Sub = 1,1,2,2,3 scores 1 and None = 1,2,4,6,9 scores 0.
      {"none can lose", {rfNone, rfSub}, 1, {0, 0, 0, 0, 0}, {1, 2, 4, 6, 9}, rfSub},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Candidates candidates(c.filters, c.prevRaw);
    EXPECT_EQ(ChooseRowFilter(c.raw.data(), candidates.pointers, static_cast<std::uint32_t>(c.raw.size()),
                              c.pixelStep, c.filters),
              c.want);
    // Callers rely on this to have the previous row ready for the next call, whichever filter won.
    EXPECT_EQ(candidates.buffers[rfNone], c.raw) << "candidate 0 must end as the raw row";
  }
}

TEST(RowFilters, AverageCandidateHalvesTheFullSum) {
  // Step 2: byte 2 predicts (250 + 100) / 2 = 175, so 200 - 175 = 25.
  const Row prevRaw = {0, 0, 250, 0};
  const Row raw = {100, 0, 200, 0};
  // If the sum 350 were wrapped to 94 first, the prediction would be 47 and the candidate byte
  // 153.
  Candidates c({rfAverage}, prevRaw);
  EXPECT_EQ(ChooseRowFilter(raw.data(), c.pointers, 4, 2, TRowFilters{rfAverage}), rfAverage);
  EXPECT_EQ(c.buffers[rfAverage], (Row{100, 0, 25, 0}));
}

TEST(RowFilters, ChosenFilterReconstructsTheRawRow) {
  // A fixed seed keeps the rows the same from run to run, so a failure can be reproduced.
  std::mt19937 random(1234);
  const TRowFilters kSets[] = {{rfNone}, {rfSub}, {rfUp}, {rfAverage}, {rfPaeth},
                               {rfNone, rfSub, rfUp, rfAverage, rfPaeth}};
  for (TRowFilters filters : kSets) {
    for (std::uint32_t step = 1; step <= 8; ++step) {
      // The lengths cover a row of one byte, a row of exactly one step, and a longer row whose
      // last step is incomplete.
      for (std::uint32_t rowLength : {1u, step, 4 * step + 3}) {
        SCOPED_TRACE(testing::Message() << "filters " << int{filters.Bits()} << " step " << step << " length "
                                        << rowLength);
        // Few distinct values, so that the scoring has repeats to find.
        std::uniform_int_distribution<int> value(0, 3);
        // One Candidates serves all six rows, so slot 0 hands each raw row on to the next call as
        // its previous row. The first row is predicted from zeros.
        Candidates c(filters, Row(rowLength, 0));
        Row decodedPrev(rowLength + 1, 0);
        for (int rowIndex = 0; rowIndex < 6; ++rowIndex) {
          Row raw(rowLength);
          // The values are 0, 85, 170 and 255, so differences and sums often leave the byte range
          // and exercise the wrapping.
          for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(value(random) * 85);
          const std::uint8_t type = ChooseRowFilter(raw.data(), c.pointers, rowLength, step, filters);
          ASSERT_TRUE(type == rfNone || filters.Contains(type)) << int{type};
          // Parentheses matter here: they make one element holding the type, while braces would
          // make two elements.
          Row cur(1, type);
          cur.insert(cur.end(), c.buffers[type].begin(), c.buffers[type].end());
          ReconstructRow(cur.data(), decodedPrev.data(), rowLength, step);
          ASSERT_EQ(Row(cur.begin() + 1, cur.end()), raw) << "row " << rowIndex << " type " << int{type};
          // The next row is predicted from decoded data, as a real decoder would do it, not from
          // the known raw row.
          decodedPrev = cur;
        }
      }
    }
  }
}
