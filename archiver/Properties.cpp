// The published properties whose setters have rules, and the compression
// method the compression settings choose.
#include <charconv>

#include "archiver/AKConst.h"
#include "archiver/Arkiva.h"
#include "container/DirManager.h"
#include "platform/FileSystem.h"

void TAKBaseArchiver::UpdateCompressionMethod() {
    compressionMethod_ = compressionMode_ != 0 ? 8 : 0;
}

void TArkiva::UpdateCompressionMethod() {
    compressionMethod_ = compressionMode_ != 0 ? 8 : 0;
}

void TAKBaseArchiver::SetCompressionLevel(TAKCompressionLevel v) {
    static const uint8_t modes[] = {0, 1, 6, 9};
    compressionLevel_ = v;
    compressionMode_ = modes[v <= clMax ? v : clFastest];
    UpdateCompressionMethod();
}

void TAKBaseArchiver::SetCompressionMode(int v) {
    if (v < 0 || v > 9) throw EAKException(5, this);
    compressionMode_ = static_cast<uint8_t>(v);
    if (v == 0) compressionLevel_ = clNone;
    else if (v <= 3) compressionLevel_ = clFastest;
    else if (v <= 6) compressionLevel_ = clNormal;
    else compressionLevel_ = clMax;
    UpdateCompressionMethod();
}

std::string TAKBaseArchiver::CurrentVersion() const {
    // Formatted without the locale: the decimal separator is always a full stop.
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, 2.7, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr) + " ";
}

void TAKBaseArchiver::SetSpanningMode(TAKSpanningMode v) {
    if (active_) throw Exception(SCannotSetSpanningMode);
    spanningMode_ = v;
}

void TAKBaseArchiver::SetInMemory(bool v) {
    if (v == inMemory_) return;
    if (active_) {
        if (inMemory_) {
            if (fileName_.empty()) throw EAKException(29, this);
            {
                TFileStream out(fileName_, fmCreate);
                archiveStream_->SetPosition(0);
                out.CopyFrom(*archiveStream_, archiveStream_->Size());
                // A new archive that has received nothing holds no directory
                // yet: the file gets the empty one closing would write, or the
                // open below would find no archive in it. A bracket still
                // open is not in the file, so none of its items is listed.
                if (dirManager_ && archiveStream_->Size() == dirManager_->StubSize) {
                    TAKDirManager empty(&out, this, false);
                    empty.ArchiveComment = dirManager_->ArchiveComment;
                    empty.WriteDirectory(&out);
                }
            }
            CloseArchive();
            inMemory_ = false;
        } else {
            CloseArchive();
            inMemory_ = true;
        }
        OpenArchive();
    }
    inMemory_ = v;
}
