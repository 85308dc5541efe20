#pragma once
// Decoders of the compression methods beside deflate that other archivers
// write into ZIP items: bzip2 (12), LZMA (14), Zstandard (93), XZ (95), each
// through the library made for it, and Deflate64 (9), which no library
// decodes. Each takes the item's data (after any cipher) in chunks and hands
// back what they decode to in pieces, so that no item is held whole.
#include <cstddef>
#include <cstdint>
#include <memory>

class TMethodDecoder {
public:
    enum TStatus {
        dsMore,     // call again; with nothing out, the input given is used up
        dsEnd,      // the stream has ended (what came out with it still counts)
        dsDamaged,  // the data are no stream of the method, or cut short
    };
    virtual ~TMethodDecoder() = default;

    // The next bytes of the item's data; Final with the last of them. The
    // bytes need not stay: what is not decoded yet is kept.
    virtual void Feed(const uint8_t* In, size_t Length, bool Final) = 0;
    // Decodes on. Out and Count give what came out of this call, possibly
    // nothing; the bytes stay as they are until the call after the next, so
    // that they can be checked and written while the next ones are decoded.
    virtual TStatus Decode(const uint8_t*& Out, size_t& Count) = 0;
};

// Whether items of the method are decoded here (stored and deflate aside).
bool IsDecodedMethod(uint16_t Method);
// A decoder for an item of the method whose directory entry gives its
// uncompressed size; null for methods not decoded.
std::unique_ptr<TMethodDecoder> MakeMethodDecoder(uint16_t Method, int64_t UncompressedSize);
// The Deflate64 decoder (reading/Deflate64.cpp).
std::unique_ptr<TMethodDecoder> MakeDeflate64Decoder();
// The bzip2 decoder (reading/Bzip2Decoder.cpp), block by block on every core.
std::unique_ptr<TMethodDecoder> MakeBzip2Decoder(int64_t UncompressedSize);
