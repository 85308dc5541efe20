#pragma once
// The directory of the open archive: current and saved lists, end-record
// images, comment, stub size, directory offset; reading and writing it.
#include <cstdint>
#include <string>
#include <vector>

#include "archiver/DirArray.h"
#include "container/ZipRecords.h"
#include "platform/Streams.h"

class TAKBaseArchiver;

class TAKDirManager {
public:
    // Stream is always the archiver's ArchiveStream. With Creating, makes the
    // archiver's VolumeInfo the first volume and places the SFX stub (code 47).
    TAKDirManager(TStream* Stream, TAKBaseArchiver* Archiver, bool Creating);

    TStream* Stream;                 // not owned
    TAKBaseArchiver* Archiver;       // not owned
    TAKDirArray SavedList;
    TAKDirArray CurrentList;
    std::string ArchiveComment;
    TZip64Locator Zip64Locator{};
    TZip64EndRecord Zip64EndRecord{};
    TEndRecord EndRecord{};
    int64_t StubSize = 0;
    bool IsZip64 = false;
    int64_t DirectoryOffset = 0;
    // The directory was rebuilt from the local headers: the archive is
    // damaged, whatever the rebuild recovered.
    bool Rebuilt = false;
    // Bytes after the end record and its comment, which belong to no
    // archive (block padding, a byte appended); they are ignored.
    int64_t TrailingBytes = 0;
    // What the user is told of a rebuilt directory; empty when it was read
    // whole.
    std::string Damage() const;
    // What the user is told of ignored trailing bytes ("10,140 bytes after
    // the end of the archive were ignored"); empty when there are none.
    std::string TrailingNote() const;

    // Empties the current list; EndRecord all zeros with its signature.
    void ClearDirectory();

    // An end record found among the last bytes of the file, and how far it
    // is to be trusted.
    struct TEndCandidate {
        int64_t Position = 0;  // of its signature
        TEndRecord Record{};
        int64_t CommentBytes = 0;  // of its comment that the file holds
        int64_t Trailing = 0;      // bytes after its comment
        int Rank = 0;              // higher is better; see RankEndCandidate
    };

    // Reading (container/ReadDirectory.cpp).
    // The end records of the file's last 65,600 bytes worth reading, best
    // first (the nearest to the end first among equals).
    std::vector<TEndCandidate> EndCandidates();
    // The best of them: its record, position, comment and trailing bytes.
    bool FindEndRecord(TEndRecord& Record, int64_t& Position);
    // The ZIP64 locator directly in front of the end record found at
    // EndPosition, when one is there.
    bool ReadZip64Locator(int64_t EndPosition, TZip64Locator& Locator);
    // The number of the set's last volume: the end record's, or where that
    // holds the marker, the one the ZIP64 locator gives (0 without one).
    static int64_t LastVolume(const TEndRecord& Record, const TZip64Locator* Locator);
    int64_t LastVolume() const { return LastVolume(EndRecord, IsZip64 ? &Zip64Locator : nullptr); }
    // The number of the last volume of the set whose end record the file
    // holds; -1 when it holds none (or cannot be read).
    static int64_t LastVolumeOf(const std::string& FileName, TAKBaseArchiver* Archiver);
    void ReadDirectory();
    void RebuildDirectory();
    // Sets StubSize, the bytes in front of a single file's first local
    // header (P, where the end records begin, when there is no item), and
    // makes the offsets count bytes put in front of the archive afterwards:
    // only when the recorded offsets miss the first item's header and the
    // moved ones find it.
    void DetectStub(int64_t P);

    // Writing (container/WriteDirectory.cpp). Stream may be null.
    void WriteDirectory(TStream* NewStream);

private:
    void PlaceStub();
    int RankEndCandidate(const TEndCandidate& Candidate);
    // Reads the directory that the end record at Candidate leads to into the
    // current list; false when it cannot be read there (the caller tries
    // another record or rebuilds).
    bool ReadDirectoryAt(const TEndCandidate& Candidate);
    // Reads Entries entries from Start (on StartVolume of a set); false when
    // they are not all there and sound. EndRecordsAt is where the end records
    // begin in the last volume.
    bool ReadEntries(int64_t Start, int32_t Entries, int64_t StartVolume, int64_t LastVolumeNumber, bool OneFile,
                     int64_t EndRecordsAt);
    void TakeEndCandidate(const TEndCandidate& Candidate);
    // Every value of an earlier reading cleared, the candidate's taken.
    void StartFrom(const TEndCandidate& Candidate);
};
