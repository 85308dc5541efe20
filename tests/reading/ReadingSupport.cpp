/*
 * Helpers the reading tests share: shell and Python runs that fail the test on a nonzero exit, an
 * event log that hooks an archiver's failure and progress callbacks, extraction into a folder, and
 * byte-level patching, searching and listing of files. ExtractLogged builds a TArkiva and attaches
 * a TEventLog before ExtractAll opens the archive, so the failure and progress events of that run
 * land in the log it returns. Each failure is answered with the log's FailureAnswer.
 */
#include "tests/reading/ReadingSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

void Shell(const std::string& cmd) {
    std::string out;
    const int rc = RunCommand(cmd, &out);
    // ASSERT here returns only from Shell, so the caller goes on running after a failed command.
    ASSERT_EQ(rc, 0) << cmd << "\n" << out;
}

void RunPython(const std::string& script, const std::vector<std::string>& args) {
    TempFolder scratch;
    const std::string file = scratch.File("script.py");
    WriteFile(file, script);
    // Appended piece by piece: GCC 12 at -O3 takes the insert in
    // `"literal" + string` for an overlapping copy (-Wrestrict).
    std::string cmd = "python3 ";
    cmd += ShellQuote(file);
    for (const auto& a : args) cmd.append(" ").append(ShellQuote(a));
    Shell(cmd);
}

void TEventLog::Attach(TAKBaseArchiver& archiver) {
    // Assigning replaces any handlers already set on these three events; the lambdas capture this,
    // so the log must outlive the archiver's use of them.
    archiver.OnProcessFileFailure = [this](TAKBaseArchiver*, const std::string& name, TAKProcessOperation,
                                           int32_t native, int32_t, const std::string& message, TAKAction& action) {
        Failures.push_back({name, native, message});
        action = FailureAnswer;
    };
    archiver.OnOverallProgress = [this](TAKBaseArchiver*, double value, TAKProcessOperation, TAKProgressPhase phase,
                                        bool&) { Events.push_back({true, "", phase, value}); };
    archiver.OnFileProgress = [this](TAKBaseArchiver*, const std::string& name, double value, TAKProcessOperation,
                                     TAKProgressPhase phase, bool&) { Events.push_back({false, name, phase, value}); };
}

std::vector<int32_t> TEventLog::Natives() const {
    // The native codes in the order the failures were reported, for example {8} when one item
    // failed with code 8.
    std::vector<int32_t> v;
    for (const auto& f : Failures) v.push_back(f.Native);
    return v;
}

void ExtractAll(TAKBaseArchiver& archiver, const std::string& archive, const std::string& destination,
                const std::string& mask) {
    archiver.SetFileName(archive);
    archiver.OpenArchive();
    archiver.SetBaseDir(destination);
    try {
        archiver.ExtractFiles(mask, 10431, "");
    } catch (...) {
        // Closed before rethrowing, so an extraction that throws does not leave the archive open.
        archiver.CloseArchive();
        throw;
    }
    archiver.CloseArchive();
}

TEventLog ExtractLogged(const std::string& archive, const std::string& destination, bool keepCorrupted,
                        const std::string& mask) {
    TArkiva archiver;
    archiver.SetExtractCorruptedFiles(keepCorrupted);
    TEventLog log;
    log.Attach(archiver);
    ExtractAll(archiver, archive, destination, mask);
    return log;
}

void PatchBytes(const std::string& path, int64_t offset, const std::string& bytes) {
    // Opened for both reading and writing, so the file is patched in place rather than truncated;
    // a file that does not exist fails the assertion.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f.good()) << path;
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

void FlipByte(const std::string& path, int64_t offset, uint8_t mask) {
    std::string all = ReadFile(path);
    ASSERT_LT(offset, static_cast<int64_t>(all.size()));
    // The byte at offset XORed with mask: 0x41 with mask 0x01 becomes 0x40.
    std::string b(1, static_cast<char>(static_cast<uint8_t>(all[static_cast<size_t>(offset)]) ^ mask));
    PatchBytes(path, offset, b);
}

int64_t FindBytes(const std::string& path, const std::string& needle, int64_t from) {
    const std::string all = ReadFile(path);
    const size_t p = all.find(needle, static_cast<size_t>(from));
    // -1 when the needle does not occur at or after from.
    return p == std::string::npos ? -1 : static_cast<int64_t>(p);
}

std::string Le16(uint16_t v) {
    // Low byte first: 0x1234 gives the bytes 0x34 then 0x12.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16));
}

std::vector<std::string> ListTree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root(folder);
    // An error stops the walk and keeps the names found so far, and a missing folder gives an
    // empty list.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Names are relative to folder with forward slashes, and directories get a trailing slash,
        // so a test can compare the sorted list to a fixed vector such as {"after.txt"}.
        std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        names.push_back(rel);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void SetMTime(const std::string& path, const std::string& localTime) {
    // With -h a symbolic link gets the time itself instead of its target.
    Shell("touch -h -d " + ShellQuote(localTime) + " " + ShellQuote(path));
}

void ExpectNoTemporaries(const std::string& folder) {
    // Any name containing ".FC" counts as a temporary file left behind.
    for (const auto& n : ListTree(folder)) EXPECT_EQ(n.find(".FC"), std::string::npos) << n;
}
