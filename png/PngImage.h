// Public face of the PNG library: the image object, the chunk framework and the chunk classes.
//
// Threads: an image, with its chunks and the bitmaps, canvases and streams it is used with, is used
// by one thread at a time and locks nothing. Separate images may be used on separate threads at
// once: what they share (the handle table of the graphics stand-in, the chunk class and picture
// format registries, the CRC table) is guarded or fixed after start-up. The clipboard is one for
// the process; its operations are serialised. Start-up and shutdown run before and after main.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/ByteOrder.h"
#include "png/Chunk.h"
#include "png/ChunkList.h"
#include "png/Crc.h"
#include "png/OptimizationLevels.h"
#include "png/PngErrors.h"
#include "png/PngObject.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIEND.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunkacTL.h"
#include "png/chunks/ChunkfcTL.h"
#include "png/chunks/ChunkfdAT.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/chunks/ChunktEXt.h"
#include "png/chunks/ChunktIME.h"
#include "png/chunks/ChunktRNS.h"
#include "png/chunks/ChunkzTXt.h"
