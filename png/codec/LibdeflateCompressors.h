// libdeflate's compressors, kept per thread and level.
#pragma once

struct libdeflate_compressor;

// The calling thread's compressor of a libdeflate level (0 to 12), made on its first use and kept
// until the thread ends: making one costs a small image's whole deflate (its tables are fresh
// pages), and a compressor keeps nothing from one call to the next. Raises the platform's out of
// memory error when none can be made.
libdeflate_compressor* ThreadLibdeflateCompressor(int level);
