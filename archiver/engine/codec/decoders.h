// decoders.h - the decoders behind decode(), one per family of methods, for
// decoder.cpp's dispatch. Each has the contract of decode() in codec.h for its
// methods and is called only with orig_nbytes > 0.
#ifndef ZUBO_LZH_DECODERS_H
#define ZUBO_LZH_DECODERS_H

#include <cstdint>

#include "codec.h"

namespace lzh {

// -lh1-: LZSS with adaptive Huffman codes (decoder_lh1.cpp).
DecodeResult decode_lh1(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out);

// -lzs- and -lz5-: plain LZSS over absolute ring positions (decoder_lzss.cpp).
DecodeResult decode_lzs(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out);
DecodeResult decode_lz5(ByteSource& in, uint64_t comp_nbytes, uint64_t orig_nbytes, ByteSink& out);

}  // namespace lzh

#endif  // ZUBO_LZH_DECODERS_H
