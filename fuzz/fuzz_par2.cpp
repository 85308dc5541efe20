// libFuzzer target: arbitrary bytes as a PAR 2.0 file, its packets signed,
// beside a small split set that lost a volume, used for a repair of that set
// (fuzz/Par2Harness.h). With QVT_FUZZ_PAR2_SEEDS=FOLDER it writes its seeds
// there and ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>  // mkdtemp

#include "fuzz/Par2Harness.h"
#include "platform/System.h"

namespace {

std::string MakeWorkFolder() {
    std::string templ = platform::SystemTempDir() + "qvt-fuzz-par2-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    return std::string(buf.data()) + "/";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("QVT_FUZZ_PAR2_SEEDS")) {
        fuzzpar2::WriteSeeds(std::string(seeds) + "/");
        std::exit(0);
    }
    return 0;
}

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
    // A repair that writes anything but the set's volumes is a finding.
    if (!fuzzpar2::RunOne(data, size, work)) std::abort();
    return 0;
}
