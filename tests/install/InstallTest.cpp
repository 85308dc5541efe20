// What a packager gets: make install into a staging folder lays out the
// stripped programs, both manual pages and the bash completion; make run and
// make install ask for no test package and build no test program.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/common/TestSupport.h"

namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

// The ELF sections a stripped program no longer has.
bool HasSymbols(const std::string& program) {
    std::string out;
    RunCommand("readelf -S -W " + Q(program), &out);
    return out.find(".symtab") != std::string::npos || out.find(".debug_info") != std::string::npos;
}

} // namespace

TEST(Install, StagedLayoutIsStrippedWithManualsAndCompletion) {
    if (!HaveTool("readelf")) GTEST_SKIP() << "readelf missing";
    TempFolder stage;
    // What make install runs, into a staging folder under /usr.
    std::string out;
    ASSERT_EQ(RunCommand("DESTDIR=" + Q(stage.Path()) + " cmake --install " + Q(QVT_BINARY_DIR) +
                             " --strip --prefix /usr",
                         &out),
              0)
        << out;
    const std::string usr = stage.File("usr/");
    EXPECT_TRUE(platform::FileExists(usr + "bin/qvt"));
    EXPECT_TRUE(HasSymbols(QVT_BINARY_DIR "/cli/qvt")) << "the build keeps its symbols";
    EXPECT_FALSE(HasSymbols(usr + "bin/qvt"));
    EXPECT_EQ(RunCommand(Q(usr + "bin/qvt") + " --version"), 0);
    EXPECT_TRUE(platform::FileExists(usr + "share/man/man1/qvt.1"));
    EXPECT_TRUE(platform::FileExists(usr + "share/bash-completion/completions/qvt"));
    if (platform::FileExists(QVT_BINARY_DIR "/app/qvtsplit")) {
        EXPECT_TRUE(platform::FileExists(usr + "bin/qvtsplit"));
        EXPECT_FALSE(HasSymbols(usr + "bin/qvtsplit"));
        EXPECT_TRUE(platform::FileExists(usr + "share/man/man1/qvtsplit.1"));
        EXPECT_TRUE(platform::FileExists(usr + "share/applications/qvtsplit.desktop"));
    }
    // The manual pages format without a warning and point at each other.
    for (const char* page : {"qvt.1", "qvtsplit.1"}) {
        const std::string path = usr + "share/man/man1/" + page;
        if (!platform::FileExists(path) || !HaveTool("man")) continue;
        ASSERT_EQ(RunCommand("MANWIDTH=80 man --warnings -l " + Q(path) + " 2>&1 >/dev/null", &out), 0) << out;
        EXPECT_TRUE(out.empty()) << page << ": " << out;
        ASSERT_EQ(RunCommand("MANWIDTH=80 man -l " + Q(path), &out), 0);
        EXPECT_NE(out.find(std::string(page) == "qvt.1" ? "qvtsplit(1)" : "qvt(1)"), std::string::npos) << out;
    }
}

// The font-alternating macros (.BR, .IR, ...) join their arguments without
// a space: a sentence that runs on in their arguments comes out glued
// together ("pipefail).Anitemthatfails", "name_002.qvt,...,"), which no
// formatter warns about. A word, a sentence's end or a comma followed by
// more gives it away.
TEST(Install, ManualPagesGlueNoWordsTogether) {
    for (const char* page : {"/cli/qvt.1", "/app/qvtsplit.1"}) {
        std::ifstream in(std::string(QVT_SOURCE_DIR) + page);
        ASSERT_TRUE(in) << page;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (line.size() < 4 || line[0] != '.' || std::string("BIR").find(line[1]) == std::string::npos ||
                std::string("BIR").find(line[2]) == std::string::npos || line[3] != ' ')
                continue;
            // The arguments, each a word or a quoted string.
            std::vector<std::string> args;
            for (size_t i = 4; i < line.size();) {
                if (line[i] == ' ') {
                    ++i;
                    continue;
                }
                const bool quoted = line[i] == '"';
                const size_t end = line.find(quoted ? '"' : ' ', i + 1);
                args.push_back(line.substr(i + (quoted ? 1 : 0), (end == std::string::npos ? line.size() : end) - i -
                                                                     (quoted ? 1 : 0)));
                i = end == std::string::npos ? line.size() : end + 1;
            }
            for (size_t k = 1; k < args.size(); ++k) {
                const std::string& a = args[k - 1];
                const std::string& b = args[k];
                if (a.empty() || b.empty()) continue;
                const bool wordAfterWord = std::isalpha(static_cast<unsigned char>(b[0])) &&
                                           (std::isalnum(static_cast<unsigned char>(a.back())) ||
                                            std::string(".,;:!?)").find(a.back()) != std::string::npos);
                const bool afterComma = std::string(",;:").find(a.back()) != std::string::npos && b[0] != ' ';
                const bool glued = wordAfterWord || afterComma;
                EXPECT_FALSE(glued) << page << ":" << number << ": " << line;
            }
        }
    }
}

TEST(Install, CompletionOffersCommandsOptionsAndSets) {
    if (!HaveTool("bash")) GTEST_SKIP() << "bash missing";
    TempFolder tmp;
    WriteFile(tmp.File("movie.qvt"), "");
    WriteFile(tmp.File("movie.avi"), "");
    const std::string script = "shopt -s extglob; source " + Q(QVT_SOURCE_DIR "/cli/qvt.bash") +
                               "; cd " + Q(tmp.Path()) +
                               "; complete_at() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _qvt;"
                               " echo $(printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort); }"
                               "; complete_at qvt m; complete_at qvt merge --st; complete_at qvt list mov;"
                               " complete_at qvt split mov; complete_at qvt split x -l ''";
    std::string out;
    ASSERT_EQ(RunCommand("bash -c " + Q(script), &out), 0) << out;
    EXPECT_EQ(out, "merge\n--stdout\nmovie.qvt\nmovie.avi movie.qvt\n0 1 2 3 4 5 6 7 8 9\n");
}

TEST(Install, RunAndInstallNeedOnlyWhatTheProgramsNeed) {
    if (!HaveTool("make")) GTEST_SKIP() << "make missing";
    // What make would run, without running it.
    std::string out;
    ASSERT_EQ(RunCommand("make -n -C " + Q(QVT_SOURCE_DIR) + " install PREFIX=/usr DESTDIR=/tmp/stage", &out), 0)
        << out;
    EXPECT_NE(out.find("setup.sh runtime"), std::string::npos) << out;
    EXPECT_NE(out.find("-DQVT_TESTS=OFF"), std::string::npos) << out;
    EXPECT_NE(out.find("--target programs"), std::string::npos) << out;
    EXPECT_NE(out.find("DESTDIR=\"/tmp/stage\" cmake --install build --strip --prefix /usr"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("setup.sh test"), std::string::npos) << out;
    ASSERT_EQ(RunCommand("make -n -C " + Q(QVT_SOURCE_DIR) + " run", &out), 0) << out;
    EXPECT_NE(out.find("setup.sh runtime"), std::string::npos) << out;
    EXPECT_NE(out.find("--target programs"), std::string::npos) << out;
    // The package lists: the test and fuzz packages belong to their jobs only.
    ASSERT_EQ(RunCommand("sed -n '/^runtime=/p' " + Q(QVT_SOURCE_DIR "/scripts/setup.sh"), &out), 0);
    for (const char* p : {"libgtest-dev", "clang", "libclang-rt", "xvfb", "7zip"})
        EXPECT_EQ(out.find(p), std::string::npos) << p << " in " << out;
}
