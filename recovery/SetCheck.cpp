// A set's own checks and the names of its volumes.
#include "recovery/SetCheck.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "archiver/Arkiva.h"
#include "archiver/SharedSettings.h"
#include "container/DirManager.h"
#include "container/ZipRecords.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

namespace recovery {

namespace {

// The window's archiver, which asks nothing: a failing item is noted and
// passed over, an encrypted one that no password opens is skipped.
class TCheckingArchiver : public TArkiva {
public:
    // Whenever the archiver asks for a password, the item is skipped rather than prompting;
    // CheckSet then sees SkipCurrentFile set and counts the item Unverified.
    void DoOnPassword(const std::string&, std::string&, bool& SkipFile) override { SkipFile = true; }
    void DoOnProcessFileFailure(const std::string&, TAKProcessOperation, int32_t, int32_t, const std::string&,
                                TAKAction& Action) override {
        // Ignoring the failure lets the run go on to the next item instead of stopping at the
        // first bad one.
        Action = fxaIgnore;
    }
};

std::string Lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool AllDigits(const std::string& s) {
    // At most nine digits, so std::stoll in NumberOf cannot overflow; "" and "0000000001" (ten
    // digits) are refused, "001" passes.
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Precedence is the first failure, then the rebuild's damage, then an unopened set; a set whose
// only trouble is Unverified items gives an empty string.
std::string TSetCheck::Problem() const {
    if (!Failures.empty()) return Failures.front();
    if (!Damage.empty()) return Damage;
    if (!Opened) return "it cannot be opened";
    return std::string();
}

// Works in two passes over the directory: the first copies each entry into Items and sums the
// sizes for progress, and the second extracts every item into a discarding stream, which is the
// test itself.
TSetCheck CheckSet(const std::string& archive, const std::string* password, const TProgress& progress) {
    TSetCheck check;
    // Set before opening so that a set that fails to open still names what was asked for.
    check.Archive = archive;
    TCheckingArchiver zip;
    ApplyWindowSettings(zip);
    if (password) zip.SetPassword(*password);
    zip.SetFileName(archive);
    try {
        zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    } catch (const std::exception& e) {
        // An open failure is the only entry, and Opened stays false.
        check.Failures.push_back(e.what());
        return check;
    }
    if (!zip.DirManager()) {
        check.Failures.push_back("\"" + archive + "\" holds no directory");
        return check;
    }
    check.Opened = true;
    // Opening may resolve to another file than the one given, so the name it found replaces the
    // requested one.
    check.Archive = zip.FileName();
    check.Damage = zip.DirManager()->Damage();
    const TAKDirArray& list = zip.DirManager()->CurrentList;
    // Total starts at 1 so the division never meets zero on an empty set; with items of 100 and
    // 300 bytes total is 401, and after the first item progress reads 100/401, about 24.9%.
    long double total = 1, before = 0;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        const TDirItem& item = list.ItemAt(i);
        const auto& h = item.Header;
        // Modified packs the MS-DOS date into the high 16 bits and the time into the low 16.
        check.Items.push_back({item.StoredName, h.Method, h.Flags,
                               static_cast<uint32_t>(h.LastModDate) << 16 | h.LastModTime, h.Crc32,
                               ItemCompressedSize(item), ItemUncompressedSize(item), ItemLocalHeaderOffset(item),
                               ItemDiskStart(item), h.ExternalAttributes});
        // A negative size is counted as 0 so it cannot shrink the total.
        total += static_cast<long double>(std::max<int64_t>(check.Items.back().Size, 0));
    }
    bool stopped = false;
    zip.ProgressEnabled = true;
    zip.OnOverallProgress = [&](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase, bool& cancel) {
        // Progress inside an item adds the archiver's position in it to the bytes of items already
        // done; once stopped, every later call cancels too.
        if (progress && !progress(static_cast<double>((before + zip.FileProgressPosition) / total * 100))) stopped = true;
        if (stopped) cancel = true;
    };
    for (int32_t i = 0; i < list.GetCount() && !stopped; ++i) {
        const std::string name = list.ItemAt(i).StoredName;
        TNullStream sink;
        try {
            zip.Cancelled = false;
            zip.ExtractItemToStream(i, sink);
            // Counted only when the run was not stopped.
            if (zip.SkipCurrentFile && !stopped) ++check.Unverified;
        } catch (const std::exception& e) {
            // The failure is recorded under the item's name and the loop goes on with the next
            // item.
            check.Failures.push_back(name + ": " + e.what());
        }
        // Advances by the item's full size whether it passed, failed or was skipped, so progress
        // ends near 100%.
        before += static_cast<long double>(std::max<int64_t>(check.Items[static_cast<size_t>(i)].Size, 0));
        if (progress && !progress(static_cast<double>(before / total * 100))) stopped = true;
    }
    zip.CloseArchive();
    // The archive is closed first; whatever was found is dropped with the throw.
    if (stopped) throw ERecoveryCancelled();
    return check;
}

// Opening moves the archiver to the set's last volume, and its resulting file name is the answer;
// any failure to open returns `name` unchanged.
std::string LastVolumeOfSet(const std::string& name) {
    TCheckingArchiver zip;
    ApplyWindowSettings(zip);
    zip.SetFileName(name);
    try {
        zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    } catch (const std::exception&) {
        return name;
    }
    const std::string last = zip.FileName();
    zip.CloseArchive();
    return last;
}

TSetNaming::TSetNaming(const std::string& archive)
    : archive_(archive), advanced_(std::make_unique<TArkiva>()), other_(std::make_unique<TArkiva>()) {
    for (TArkiva* zip : {advanced_.get(), other_.get()}) {
        ApplyWindowSettings(*zip);
        zip->SetFileName(archive_);
    }
    // Both archivers name the same set; only this one has advanced naming turned off, giving the
    // NAME.z01 form.
    other_->SpanningOptions().SetAdvancedNaming(false);
}

TSetNaming::~TSetNaming() = default;

int64_t TSetNaming::LastVolumeByEndRecord() const {
    try {
        // Any exception while reading the end record becomes -1.
        return TAKDirManager::LastVolumeOf(archive_, advanced_.get());
    } catch (const std::exception&) {
        return -1;
    }
}

std::string TSetNaming::Numbered(int64_t number, bool advanced) const {
    std::string name = archive_;
    (advanced ? advanced_ : other_)->GetVolumeFileName(name, static_cast<int32_t>(number), false);
    return name;
}

int64_t TSetNaming::NumberOf(const std::string& bare) const {
    const std::string file = platform::ExtractFileName(archive_);
    const std::string ext = platform::ExtractFileExt(file);
    // For "Data.qvt", ext is ".qvt" and base is "data".
    const std::string base = Lower(file.substr(0, file.size() - ext.size()));
    const std::string name = Lower(bare);
    std::string digits;
    bool advanced = true;
    // Strictly longer, so at least one digit lies between "data_" and ".qvt"; "DATA_003.QVT" gives
    // digits "003".
    if (name.size() > base.size() + 1 + ext.size() && name.compare(0, base.size() + 1, base + "_") == 0 &&
        name.compare(name.size() - ext.size(), ext.size(), Lower(ext)) == 0) {
        digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - ext.size());
    } else if (name.size() > base.size() + 2 && name.compare(0, base.size() + 2, base + ".z") == 0) {
        digits = name.substr(base.size() + 2);
        advanced = false;
    }
    // A name matching neither form leaves digits empty, which is refused here.
    if (!AllDigits(digits)) return -1;
    // Volume names count from 1, so "003" gives 2 and "000" gives -1, refused below.
    const int64_t number = std::stoll(digits) - 1;
    if (number < 0 || number > 0x7FFFFFFE) return -1;
    // The number must give back exactly this name under its naming, so a name with other zero
    // padding than the naming's own is refused.
    if (Lower(platform::ExtractFileName(Numbered(number, advanced))) != name) return -1;
    return number;
}

} // namespace recovery
