// libFuzzer target: arbitrary bytes as a PAR 2.0 file beside a small set,
// read and used for a repair of that set.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>  // mkdtemp

#include "platform/System.h"
#include "recovery/Recovery.h"

namespace {

std::string MakeWorkFolder() {
    std::string templ = platform::SystemTempDir() + "qvt-fuzz-par2-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    return std::string(buf.data()) + "/";
}

void Write(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(static_cast<const char*>(data), std::streamsize(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string work = MakeWorkFolder();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(work, ec);
        });
        return true;
    }();
    (void)cleanup;
    // The set the seeds protect (fuzz/make_par2_seed.sh): two files of
    // fixed bytes, one of them missing, so that a repair reaches the data.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(work, ec)) std::filesystem::remove_all(entry.path(), ec);
    std::string first(1000, 'a');
    Write(work + "x_001.bin", first.data(), first.size());
    Write(work + "x.par2", data, size);
    try {
        recovery::RepairSet(work + "x.bin");
    } catch (const std::exception&) {
        // Refused input is fine; crashes, leaks and hangs are not.
    }
    return 0;
}
