// The store and deflate pipeline: one item's source, read in blocks, becomes
// the bytes that follow its local header (optionally encrypted), and the item
// receives its CRC-32, sizes and ZIP64 values. Deflated items are compressed
// in blocks on every core (TParallelDeflate) and written in order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "archiver/AKExcept.h"
#include "archiver/Arkiva.h"
#include "container/AesExtra.h"
#include "container/ZipRecords.h"
#include "primitives/AKAes.h"
#include "primitives/AKCrc.h"
#include "primitives/AKCrypt.h"
#include "writing/ParallelDeflate.h"

namespace {

[[noreturn]] void ThrowCompressionError() { throw ECompressionError("the compressor failed (out of memory)"); }

// Working state of one CompressItem call.
class TCompressPipeline {
public:
    TCompressPipeline(TAKBaseArchiver& owner, TStream& source, TStream& destination, TDirItem& item)
        : owner_(owner), source_(source), destination_(destination), item_(item) {}
    TCompressPipeline(const TCompressPipeline&) = delete;
    TCompressPipeline& operator=(const TCompressPipeline&) = delete;

    bool Run();

private:
    void PrePassForCrc();
    // The block's progress events at position bytes of the source.
    void RaiseProgress(int64_t position, bool& cancelled);
    // The block loop of a stored item; bytesRead_ ends at the bytes whose
    // copy was written whole.
    void Store(bool& cancelled);
    // The block loop of a deflated item; bytesRead_ ends at the bytes whose
    // deflated form was written whole. True when the deflate stream was
    // left unfinished after a block was compressed.
    bool Deflate(bool& cancelled);
    // Reads the next block of a source that tells its size only by ending
    // (a pipe): -1 when the read failed, 0 at its end.
    int64_t ReadStreamBlock(uint8_t* data);

    // The encryption stage. It writes its header before the first data
    // byte and then turns every piece of output into what is written, in
    // order, in place.
    void BeginEncryption();
    void Encrypt(uint8_t* data, int64_t length);
    // Writes one piece of the item's data through the encryption stage;
    // false when the destination took fewer bytes.
    bool WriteOut(uint8_t* data, int64_t length);

    TAKBaseArchiver& owner_;
    TStream& source_;
    TStream& destination_;
    TDirItem& item_;

    TCentralHeaderImage header_{};
    int64_t sourceSize_ = 0;
    // The source tells its size only by ending (a pipe): read to its end.
    bool untilEnd_ = false;
    // Set when a stream's read failed or its data could not all be written.
    bool streamFailed_ = false;
    // The CRC was taken by a pass of its own before the data (the
    // traditional cipher's header needs it first).
    bool crcFirst_ = false;
    int64_t bytesRead_ = 0;
    int64_t bytesWritten_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
    int64_t blockSize_ = 0;
    bool encrypted_ = false;
    bool deflating_ = false;
    TAKCryptKeys keys_{};
    std::unique_ptr<TAKAesCipher> aes_; // AES items: the stage in place of the traditional cipher

    std::vector<uint8_t> input_;
};

void TCompressPipeline::PrePassForCrc() {
    // The encryption header carries the CRC, so it must be known before the
    // first data byte: one extra read of the source.
    input_.assign(static_cast<size_t>(std::min(blockSize_, sourceSize_)), 0);
    while (bytesRead_ < sourceSize_) {
        const int64_t n = std::min(blockSize_, sourceSize_ - bytesRead_);
        if (source_.Read(input_.data(), n) != n) break;
        UpdateCRC(input_.data(), n, crc_);
        bytesRead_ += n;
    }
    source_.SetPosition(0);
    bytesRead_ = 0;
}

void TCompressPipeline::BeginEncryption() {
    MakeEncryptionHeader(destination_, ~crc_, item_.ItemPassword, keys_);
    bytesWritten_ += 12;
}

void TCompressPipeline::Encrypt(uint8_t* data, int64_t length) {
    // Only what is written is authenticated.
    if (aes_)
        aes_->Encrypt(data, length);
    else
        EncryptBuffer(length, 0, data, keys_);
}

int64_t TCompressPipeline::ReadStreamBlock(uint8_t* data) {
    int64_t n = -1;
    try {
        n = source_.Read(data, blockSize_);
    } catch (const std::exception&) {
        n = -1;
    }
    if (n < 0 || source_.LastError() != 0) {
        streamFailed_ = true;
        return -1;
    }
    return n;
}

bool TCompressPipeline::WriteOut(uint8_t* data, int64_t length) {
    if (encrypted_) Encrypt(data, length);
    if (destination_.Write(data, length) != length) return false;
    bytesWritten_ += length;
    return true;
}

void TCompressPipeline::RaiseProgress(int64_t position, bool& cancelled) {
    owner_.FileProgressPosition = static_cast<long double>(position);
    if (owner_.ProgressEnabled && !owner_.RaiseBlockProgress(item_.SourcePath, item_.PendingOperation))
        cancelled = true;
}

void TCompressPipeline::Store(bool& cancelled) {
    // A plain stored file is moved inside the kernel, and the second core
    // reads it once more for the CRC: no byte passes through this process.
    auto* file = dynamic_cast<TFileStream*>(&source_);
    const bool direct = !encrypted_ && !untilEnd_ && file != nullptr;
    if (!direct) input_.assign(static_cast<size_t>(untilEnd_ ? blockSize_ : std::min(blockSize_, sourceSize_)), 0);
    if (untilEnd_) {
        for (;;) {
            RaiseProgress(bytesRead_, cancelled);
            if (cancelled) return;
            const int64_t n = ReadStreamBlock(input_.data());
            if (n <= 0) return;
            try {
                // The cipher changes the bytes in place: their CRC first.
                UpdateCRC(input_.data(), n, crc_);
                if (!WriteOut(input_.data(), n)) {
                    streamFailed_ = true;
                    return;
                }
            } catch (const EAKException&) {
                throw;
            } catch (const EFileStreamError&) {
                throw; // a volume that could not be made: it is named
            } catch (const std::exception&) {
                streamFailed_ = true;
                return;
            }
            bytesRead_ += n;
            if (n < blockSize_) {
                // An interrupt that ended the stream's writer (Ctrl-C in a
                // pipeline) must not make its end look like the data's.
                RaiseProgress(bytesRead_, cancelled);
                return;
            }
        }
    }

    // The CRC of a plain block runs beside its writing; the input buffer is
    // not touched again before it is done.
    TParallelCRC crc;
    if (direct) crc.BeginRange(file->PositionalReader(), 0, sourceSize_, crc_);
    while (bytesRead_ < sourceSize_) {
        if (!direct) crc.End();
        RaiseProgress(bytesRead_, cancelled);
        if (cancelled) break;
        const int64_t n = std::min(blockSize_, sourceSize_ - bytesRead_);
        try {
            if (direct) {
                // Short when the source shrank (or a write failed): as a short read.
                if (destination_.TransferFrom(source_, n) != n) break;
                bytesRead_ += n;
                bytesWritten_ += n;
                continue;
            }
            if (source_.Read(input_.data(), n) != n) break;
            // The cipher changes the bytes in place: an encrypted block's
            // CRC, unless a pass of its own took it, is taken first.
            if (!encrypted_)
                crc.Begin(input_.data(), n, crc_);
            else if (!crcFirst_)
                UpdateCRC(input_.data(), n, crc_);
            if (!WriteOut(input_.data(), n)) break;
            bytesRead_ += n;
        } catch (const EAKException&) {
            throw; // the destination's own archive errors (a volume refused or full)
        } catch (const EFileStreamError&) {
            throw; // a volume that could not be made: it is named
        } catch (const std::exception&) {
            // Anything else (no memory, a stream fault) is judged like a short read.
            break;
        }
    }
    if (direct && bytesRead_ != sourceSize_) {
        crc.Stop();
    } else {
        const int64_t covered = crc.End();
        // The CRC's own read came up short: the source shrank meanwhile.
        if (direct && covered != sourceSize_) bytesRead_ = covered;
    }
}

bool TCompressPipeline::Deflate(bool& cancelled) {
    // A stream's length is unknown: it is taken to have more than one block.
    const int64_t blocks = untilEnd_ ? 2 : (sourceSize_ + blockSize_ - 1) / blockSize_;
    TParallelDeflate engine(item_.ItemCompressionMode, blockSize_, blocks);
    int64_t submitted = 0; // source bytes handed to the compressor
    bool writeFailed = false;

    // Writes the blocks that are done, in order: all of them when wait is
    // set, else those finished so far. Each adds its CRC to the item's.
    auto drain = [&](bool wait) {
        while (!writeFailed) {
            TParallelDeflate::TBlock* block = wait ? engine.Oldest() : engine.OldestIfFinished();
            if (block == nullptr) return;
            if (block->Failed) ThrowCompressionError();
            if (!crcFirst_) crc_ = CRC32Combine(crc_, block->Crc, block->InputLength);
            if (!WriteOut(block->Output.data(), block->OutputLength)) {
                writeFailed = true;
                return;
            }
            bytesRead_ += block->InputLength;
            engine.Release();
        }
    };

    bool ended = false; // a stream's last block was submitted
    while ((untilEnd_ ? !ended : submitted < sourceSize_) && !writeFailed) {
        // Progress is told at the bytes taken in so far.
        RaiseProgress(submitted, cancelled);
        if (cancelled) break;
        int64_t n = std::min(blockSize_, sourceSize_ - submitted);
        try {
            // A free block, once the oldest ones are written.
            while (engine.Full() && !writeFailed) {
                engine.Oldest();
                drain(false);
            }
            if (writeFailed) break;
            TParallelDeflate::TBlock& block = engine.Begin();
            if (untilEnd_) {
                n = ReadStreamBlock(block.Input.data());
                if (n < 0) break;
                // A stream ends with a short block, or with an empty one
                // after a whole one; an empty stream has none.
                if (n == 0 && submitted == 0) break;
                ended = n < blockSize_;
                if (ended) {
                    // As for a file's last block: an interrupt that ended the
                    // stream's writer must not make its end look like the data's.
                    RaiseProgress(submitted + n, cancelled);
                    if (cancelled) break;
                }
            } else if (source_.Read(block.Input.data(), n) != n) {
                break;
            }
            block.InputLength = n;
            block.Last = untilEnd_ ? ended : submitted + n == sourceSize_;
            engine.Submit(block);
            submitted += n;
            drain(false);
        } catch (const EAKException&) {
            throw;
        } catch (const EZlibError&) {
            throw;
        } catch (const EFileStreamError&) {
            throw;
        } catch (const std::exception&) {
            // Anything else (no memory, a stream fault) is judged like a short read.
            break;
        }
    }
    if (!cancelled) drain(true);
    if (untilEnd_) {
        if (writeFailed) streamFailed_ = true;
        return false;
    }
    // Only a stream whose last block was compressed is whole.
    return engine.Started() && blocks > 1 && bytesRead_ != sourceSize_;
}

bool TCompressPipeline::Run() {
    header_ = item_.Header;
    sourceSize_ = source_.Size();
    untilEnd_ = sourceSize_ < 0;
    if (untilEnd_)
        sourceSize_ = 0;
    else
        source_.SetPosition(0);
    blockSize_ = TAKBaseArchiver::GetBlockSize(item_.ItemCompressionMode);
    encrypted_ = !item_.ItemPassword.empty();
    // The writer makes only stored and deflated items.
    deflating_ = header_.Method == 8 && item_.ItemCompressionMode > 0;
    if (!deflating_) header_.Method = 0;

    const uint8_t strength = encrypted_ ? AesStrength(item_.ItemEncryption) : 0;
    if (strength != 0) {
        // AE-2, as 7-Zip writes it for items of every size: the
        // authentication code checks the data, so no CRC and no pre-pass.
        aes_ = std::make_unique<TAKAesCipher>(strength);
        bytesWritten_ += aes_->WriteHeader(destination_, item_.ItemPassword);
    } else if (encrypted_ && (header_.Flags & FlagDataDescriptor) != 0) {
        // The check byte is the time's, as the CRC comes only at the end.
        MakeEncryptionHeader(destination_, static_cast<uint32_t>(header_.LastModTime) << 16, item_.ItemPassword,
                             keys_);
        bytesWritten_ += 12;
    } else if (encrypted_) {
        PrePassForCrc();
        crcFirst_ = true;
        BeginEncryption();
    }

    owner_.FileProgressTotal = static_cast<long double>(sourceSize_);
    bool cancelled = false;
    bool unfinished = false;
    if (deflating_)
        unfinished = Deflate(cancelled);
    else
        Store(cancelled);
    input_ = {};

    if (untilEnd_) {
        if (owner_.Cancelled) return false;
        if (streamFailed_) {
            if (destination_.LastError() != 0) throw EAKException(46, &owner_, {}, StreamErrorCause(destination_));
            throw EAKException(34, &owner_, {bytesRead_, bytesRead_}, StreamErrorCause(source_));
        }
        // The size is what came.
        sourceSize_ = bytesRead_;
    }

    if (aes_ && bytesRead_ == sourceSize_) {
        // The authentication code ends the item's data.
        const int64_t n = aes_->WriteMac(destination_);
        bytesWritten_ += std::max<int64_t>(n, 0);
        if (n != AesMacLength) throw EAKException(46, &owner_, {}, StreamErrorCause(destination_));
    }

    if (bytesRead_ != sourceSize_) {
        if (owner_.Cancelled) return false;
        // What the system said of a failed write or read, and where.
        if (destination_.LastError() != 0) throw EAKException(46, &owner_, {}, StreamErrorCause(destination_));
        // A deflate stream cut off after its first block cannot be ended: the
        // source shrank under it.
        if (unfinished)
            throw ECompressionError("Cannot compress \"" + item_.SourcePath +
                                    "\": it became shorter while it was being compressed");
        throw EAKException(34, &owner_, {sourceSize_, bytesRead_},
                           source_.LastError() != 0 ? SystemErrorCause(source_.LastError(), item_.SourcePath) : "");
    }

    const bool always = owner_.Zip64Mode() == zmAlways;
    header_.CompressedSize = Field32(bytesWritten_, always);
    if (header_.CompressedSize == Zip64Marker32) {
        item_.Zip64 = true;
        item_.CompressedSize64 = bytesWritten_;
    }
    header_.UncompressedSize = Field32(sourceSize_, always);
    if (header_.UncompressedSize == Zip64Marker32) {
        item_.Zip64 = true;
        item_.UncompressedSize64 = sourceSize_;
    }
    header_.Crc32 = ~crc_;
    if (item_.Zip64 && owner_.Zip64Mode() == zmDisabled) throw EAKException(41, &owner_, {item_.SourcePath});
    // An empty source is always stored.
    if (sourceSize_ == 0) header_.Method = 0;
    if (aes_) {
        const TAKAesInfo info{2, strength, header_.Method};
        SetAesBlock(item_, &info);
        header_.Method = AesMethod;
        header_.Crc32 = 0;
    }
    item_.Header = header_;
    return true;
}

} // namespace

int32_t TAKBaseArchiver::GetBlockSize(int Mode) {
    switch (Mode) {
    case 1: case 2: case 3: return 0x80000;
    case 7: case 8: case 9: return 0x180000;
    default: return 0x100000;
    }
}

bool TAKBaseArchiver::CompressItem(TStream& Source, TStream& Destination, TDirItem& Item) {
    TCompressPipeline pipeline(*this, Source, Destination, Item);
    return pipeline.Run();
}
