// Encoding the image data from rows kept whole: each trial encoding in turn, the smallest written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "png/PngObject.h"
#include "png/ImageDataStream.h"

// The packed (unfiltered) rows of the image data in writing order, as runs of rows of one length:
// the whole image, or one run per non-empty Adam7 pass. Each run starts against a zero row.
class TPackedRows {
 public:
  struct Run {
    std::uint32_t rowLength = 0;  // bytes of a packed row, without the filter-type byte; may be 0
    std::uint32_t rowCount = 0;
    std::size_t offset = 0;  // of the run's first row in Bytes()
  };

  void StartRun(std::uint32_t rowLength);
  // Room for the next row of the current run: rowLength bytes for the caller to fill, valid until
  // the next AddRow.
  std::uint8_t* AddRow();

  const std::vector<Run>& Runs() const { return runs_; }
  const std::uint8_t* Bytes() const { return bytes_.data(); }
  std::size_t ByteCount() const { return bytes_.size(); }  // of all rows, without filter-type bytes

 private:
  std::vector<Run> runs_;
  std::vector<std::uint8_t> bytes_;
};

// Whether the image's settings need the rows kept whole rather than streamed through zlib: trials,
// another deflater, a zlib strategy or memory level other than zlib's defaults, or an adaptive
// choice by another heuristic than the least sum.
bool KeepsRowsWhole(const TPNGObject& owner);

// Bytes of the rows' filtered image data: each row with its filter-type byte.
std::size_t FilteredByteCount(const TPackedRows& rows);

// The filtered image data of the rows under one filter choice: each row's filter-type byte and its
// filtered bytes, rows of length 0 a None byte alone. pixelStep as for the row filters; an adaptive
// choice picks each row's filter by its heuristic.
std::vector<std::uint8_t> FilterImageData(const TPackedRows& rows, const TFilterChoice& choice,
                                          std::uint32_t pixelStep);

// One zlib stream (RFC 1950) of data by the chosen deflater with its settings. A setting the
// deflater refuses raises as zlib's refusal does (EPNGZLIBError); running out of memory raises the
// platform's error. A zlib stream that would take more than outputLimit bytes stops there and comes
// back as none; libdeflate and Zopfli have no limit. Zopfli with cut blocks deflates them on up to
// `threads` threads, with the bytes of one.
std::optional<std::vector<std::uint8_t>> DeflateImageData(const std::vector<std::uint8_t>& data,
                                                          const TDeflateSettings& deflate,
                                                          std::size_t outputLimit = SIZE_MAX, unsigned threads = 1);

// Encodes the rows by every encoding of owner.EncodingTrials (or, with none, by the image's current
// encoding) and writes the smallest zlib stream to output, which cuts it into chunks. A trial with
// TakesRankedFilters uses the filter choice of that place in the ranking of the results before it:
// 0 the smallest's, 1 the runner-up's (of another filter choice), 2 the third's. Consecutive trials
// of one filter choice filter the rows once. Where no trial takes a place below the best, each zlib
// trial deflates into no more bytes than the smallest stream before its batch: one that loses stops
// there, and the bytes written are those of the full trials. A trial whose MaxFilteredBytes
// the rows pass is left out (with every trial left out, the image's current encoding stands in).
void WriteImageDataTrials(const TPNGObject& owner, TChunkRunWriter& output, const TPackedRows& rows,
                          std::uint32_t pixelStep);
