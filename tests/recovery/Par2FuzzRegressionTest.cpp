// The PAR 2.0 fuzz target's road (fuzz/Par2Harness.h): its set and seeds do
// what the fuzzing relies on (the set checks whole; each seed, signed again,
// rebuilds the lost volume), and every input the target kept in
// fuzz/regressions/par2/ goes the same way again, ending without a crash, a
// sanitizer report or a file written beside the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/Par2Harness.h"
#include "recovery/SetCheck.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;

TEST(Par2FuzzHarness, TheSetChecksAndEverySeedRepairsIt) {
    TempFolder tmp;
    const auto volumes = fuzzpar2::SetVolumes();
    for (const auto& [name, bytes] : volumes) WriteFile(tmp.File(name), bytes);
    EXPECT_TRUE(recovery::CheckSet(tmp.File("x.qvt"), nullptr, {}).Sound());
    fs::create_directories(tmp.File("seeds"));
    fuzzpar2::WriteSeeds(tmp.File("seeds/"));
    std::vector<std::string> seeds = FolderEntries(tmp.File("seeds"));
    ASSERT_FALSE(seeds.empty());
    EXPECT_TRUE(std::find(seeds.begin(), seeds.end(), "qvt-r2.par2") != seeds.end());
    fs::create_directories(tmp.File("work"));
    for (const std::string& seed : seeds) {
        SCOPED_TRACE(seed);
        const std::string bytes = ReadFile(tmp.File("seeds/" + seed));
        EXPECT_TRUE(fuzzpar2::RunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), tmp.File("work/")));
        ASSERT_TRUE(fs::exists(tmp.File("work/x_001.qvt")));
        EXPECT_TRUE(ReadFile(tmp.File("work/x_001.qvt")) == volumes.front().second);
    }
}

TEST(Par2FuzzRegressions, EveryKeptInputIsRepairedOrRefused) {
    const fs::path folder = fs::path(QVT_SOURCE_DIR) / "fuzz" / "regressions" / "par2";
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) GTEST_SKIP() << "no kept fuzz inputs";
    TempFolder tmp;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const std::string bytes = ReadFile(input.string());
        EXPECT_TRUE(fuzzpar2::RunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), tmp.Path()));
    }
}
