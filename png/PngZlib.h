// The zlib interface as the library uses it.
#pragma once

#include <zlib.h>

// The version text handed to zlib's init calls; zlib accepts any 1.x text.
inline constexpr const char* kZlibVersionText = "1.2.2";
