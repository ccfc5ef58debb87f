// Registration of the chunk classes the library understands, in lookup order.
#include "png/Chunk.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIEND.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkPLTE.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/chunks/ChunktEXt.h"
#include "png/chunks/ChunktIME.h"
#include "png/chunks/ChunktRNS.h"
#include "png/chunks/ChunkzTXt.h"

// Fills the chunk class registry with nine classes, one call each, so the order of the calls is
// the order of registration. The frame chunk classes TChunkfcTL and TChunkfdAT are not among them,
// and calling this alone does not register those two.
void RegisterStandardChunks() {
  RegisterChunkClass(ChunkClassOf<TChunkIEND>());
  RegisterChunkClass(ChunkClassOf<TChunkIHDR>());
  RegisterChunkClass(ChunkClassOf<TChunkIDAT>());
  RegisterChunkClass(ChunkClassOf<TChunkPLTE>());
  RegisterChunkClass(ChunkClassOf<TChunkgAMA>());
  RegisterChunkClass(ChunkClassOf<TChunktRNS>());
  RegisterChunkClass(ChunkClassOf<TChunktIME>());
  RegisterChunkClass(ChunkClassOf<TChunktEXt>());
  RegisterChunkClass(ChunkClassOf<TChunkzTXt>());
}
