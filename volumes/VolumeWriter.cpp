// The volume writer: fills the current volume up to its size limit and the
// free space of its drive, then closes it and asks for the next one.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/Paths.h"
#include "volumes/VolumeStaging.h"

namespace {

constexpr int64_t CopyChunkSize = 1000000;

// A drive that is full: the next volume may go elsewhere.
bool IsOutOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

} // namespace

int64_t TAKBaseArchiver::WriteToVolumes(const void* Data, int64_t Count, TStream*& Stream, TAKVolumeNumberInfo& Info,
                                        int64_t KeepTogether, TMemoryStream* Buffer)
{
    if (Count <= 0 || !Stream) return 0;
    if (SingleStream()) return Stream->Write(Data, Count);
    const auto* bytes = static_cast<const uint8_t*>(Data);
    return PlaceInVolumes(Count, Stream, Info, KeepTogether, Buffer,
                          [bytes](TStream& target, int64_t offset, int64_t n, bool&) {
                              return target.Write(bytes + offset, n);
                          });
}

int64_t TAKBaseArchiver::TransferToVolumes(TStream& Source, int64_t Count, TStream*& Stream,
                                           TAKVolumeNumberInfo& Info)
{
    if (Count <= 0 || !Stream) return 0;
    int64_t moved = 0;
    if (SingleStream()) {
        moved = Stream->TransferFrom(Source, Count);
    } else {
        moved = PlaceInVolumes(Count, Stream, Info, -1, nullptr,
                               [&Source](TStream& target, int64_t, int64_t n, bool& ended) {
                                   const int64_t put = target.TransferFrom(Source, n);
                                   // Short because the source ended or could not be
                                   // read (its reader says so), or because the volume
                                   // took no more (then the next one follows).
                                   if (put < n && (Source.Position() >= Source.Size() || Source.LastError() != 0))
                                       ended = true;
                                   return put;
                               });
    }
    // A source that failed is the caller's to report, with its own name.
    if (moved < Count && Source.Position() < Source.Size() && Source.LastError() == 0)
        throw EAKException(46, this);
    return moved;
}

int64_t TAKBaseArchiver::PlaceInVolumes(int64_t Count, TStream*& Stream, TAKVolumeNumberInfo& Info,
                                        int64_t KeepTogether, TMemoryStream* Buffer, const TVolumePlacer& Place)
{
    int64_t written = 0;
    bool justChanged = false;
    bool ended = false;
    // The volume as the user knows it (not the temporary it is written
    // under) with what the system said of a failed write.
    auto failure = [this](int error) {
        const std::string name = staging_ ? staging_->FinalOf(volumeFileName_) : volumeFileName_;
        return EAKException(46, this, {}, SystemErrorCause(error, platform::ExtractFileName(name)));
    };
    int writeError = 0;
    while (written < Count) {
        const int64_t held = Buffer ? Buffer->Size() : 0;
        int64_t free = GetDiskFreeBytes(volumeFileName_) - held;
        const int64_t limit = spanningOptions_->GetVolumeSize(Info);
        if (limit != -1) free = std::min(free, limit - Stream->Size() - held);
        if (free < 0) return written;

        int64_t placed = 0;
        if (KeepTogether == -1 || (Count - written) + KeepTogether <= free) {
            const int64_t n = std::min(free, Count - written);
            if (n > 0) {
                TStream* target = Buffer ? static_cast<TStream*>(Buffer) : Stream;
                placed = std::max<int64_t>(0, Place(*target, written, n, ended));
                // A full drive ends the volume and asks for the next; any
                // other failure of the system ends the write with its reason.
                if (placed < n && !ended && (writeError = target->LastError()) != 0 && !IsOutOfRoom(writeError))
                    throw failure(writeError);
            }
            written += placed;
            if (bytesToCome_ > 0) bytesToCome_ = std::max<int64_t>(bytesToCome_ - placed, 0);
        }
        const bool moving = written < Count && !ended;
        if (staging_ && !Buffer)
            if (auto* file = dynamic_cast<TFileStream*>(Stream)) staging_->Written(*file, moving);
        if (!moving) break;
        // A volume that has just been started and still takes nothing cannot
        // be helped by starting yet another one.
        if (placed == 0 && justChanged) {
            if (writeError != 0) throw failure(writeError);
            return written;
        }

        if (Buffer && Buffer->Size() > 0) {
            Stream->Seek(0, SeekOrigin::End);
            if (Stream->Write(Buffer->Memory(), Buffer->Size()) != Buffer->Size())
                throw failure(Stream->LastError() != 0 ? Stream->LastError() : EIO);
            Buffer->Clear();
        }
        // The disk is taken out after this: its bytes must be on it.
        if (spanningMode_ == smSpanning)
            if (auto* file = dynamic_cast<TFileStream*>(Stream)) file->Flush();
        Info.SetVolumeNumber(Info.VolumeNumber + 1);
        Stream = nullptr; // RequestVolume frees the volume stream first
        RequestVolume(Info);
        Stream = archiveStream_.get();
        if (!Stream) return written;
        justChanged = true;
    }
    return written;
}

void TAKBaseArchiver::WriteAllToVolumes(const void* Data, int64_t Count, TStream*& Stream, TAKVolumeNumberInfo& Info,
                                        int64_t KeepTogether, TMemoryStream* Buffer)
{
    if (WriteToVolumes(Data, Count, Stream, Info, KeepTogether, Buffer) < Count) throw EAKException(46, this);
}

void TAKBaseArchiver::CopyToVolumes(TStream& Source, TStream*& Stream, TAKVolumeNumberInfo& Info, bool& Cancel,
                                    int64_t Count, int64_t KeepTogether, TMemoryStream* Buffer, bool ReportProgress)
{
    int64_t amount = 0;
    int64_t chunk = CopyChunkSize;
    if (Count == -1) {
        amount = Source.Size() - Source.Position();
    } else {
        amount = Count;
        chunk = std::min(CopyChunkSize, Count);
    }
    std::vector<uint8_t> work(static_cast<size_t>(std::max<int64_t>(chunk, 1)));

    if (ReportProgress) {
        DoOnCopyTempFileProgress(0, ppStart, Cancel);
        if (Cancel) return;
    }
    int64_t placed = 0;
    while (placed < amount) {
        // Never more than asked for, even when the source goes on.
        const int64_t n = std::min(chunk, amount - placed);
        Source.ReadBuffer(work.data(), n);
        WriteAllToVolumes(work.data(), n, Stream, Info, KeepTogether, Buffer);
        placed += n;
        if (ReportProgress) {
            DoOnCopyTempFileProgress(static_cast<double>(placed) / static_cast<double>(amount) * 100.0, ppProcess,
                                     Cancel);
            if (Cancel) return;
        }
    }
    if (ReportProgress) DoOnCopyTempFileProgress(100, ppEnd, Cancel);
}
