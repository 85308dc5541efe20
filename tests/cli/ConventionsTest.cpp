// The qvt command as scripts and terminals use it: GNU option forms, sizes,
// pipes through tar both ways, the password sources, the listing as text and
// JSON, progress and prompts on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/common/TestSupport.h"

namespace {

const std::string kQvt = QVT_CLI_PATH;

std::string Q(const std::string& s) { return ShellQuote(s); }

struct QvtResult {
    int status;
    std::string out, err;
};

// Runs "qvt ARGS" in folder through /bin/sh, standard input from /dev/null
// unless the command line says otherwise; before is put in front (a pipe,
// variables).
QvtResult Qvt(const TempFolder& folder, const std::string& args, const std::string& before = "",
        const std::string& input = "</dev/null") {
    QvtResult r;
    const std::string out = folder.File(".out"), err = folder.File(".err");
    r.status = RunCommand("cd " + Q(folder.Path()) + " && " + before + Q(kQvt) + " " + args + " " + input + " >" +
                          Q(out) + " 2>" + Q(err));
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// Runs "qvt ARGS" on a terminal of its own (a pseudo-terminal made by
// Python), answering each password question with the next of answers;
// standard input is the terminal, or the file stdinFile. Returns the
// exit status and all the terminal showed.
QvtResult OnTerminal(const TempFolder& folder, const std::string& args, const std::vector<std::string>& answers,
               const std::string& stdinFile = "") {
    static const char* const kScript = R"(
import os, pty, re, select, sys, time
answers = sys.argv[2].split('\n') if sys.argv[2] else []
stdin_file = sys.argv[3]
pid, fd = pty.fork()
if pid == 0:
    if stdin_file:
        f = os.open(stdin_file, os.O_RDONLY)
        os.dup2(f, 0)
    os.execv('/bin/sh', ['/bin/sh', '-c', sys.argv[1]])
out = b''
asked = 0
deadline = time.time() + 60
while time.time() < deadline:
    r, _, _ = select.select([fd], [], [], 0.2)
    if r:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    questions = len(re.findall(rb'(?i)password( again)?: ', out))
    if questions > asked and asked < len(answers):
        os.write(fd, answers[asked].encode() + b'\n')
        asked += 1
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(os.waitstatus_to_exitcode(status))
)";
    std::string joined;
    for (size_t i = 0; i < answers.size(); ++i) joined += (i ? "\n" : "") + answers[i];
    QvtResult r;
    r.status = RunCommand("cd " + Q(folder.Path()) + " && python3 -c " + Q(kScript) + " " +
                              Q(Q(kQvt) + " " + args) + " " + Q(joined) + " " + Q(stdinFile),
                          &r.out);
    return r;
}

// The set's volumes copied under the names 7-Zip looks for (x.z01, ...,
// x.zip) into folder/peer; returns the last one.
std::string PeerNames(const TempFolder& folder, const std::vector<std::string>& volumes) {
    platform::ForceDirectories(folder.File("peer"));
    for (size_t i = 0; i < volumes.size(); ++i) {
        char n[24];
        std::snprintf(n, sizeof n, "%02zu", i + 1);
        std::filesystem::copy_file(folder.File(volumes[i]),
                                   folder.File(i + 1 == volumes.size() ? "peer/x.zip" : std::string("peer/x.z") + n),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return folder.File("peer/x.zip");
}

// The volume table list shows for these volumes of the folder: each one's
// size on disk and the total.
std::string VolumeTable(const TempFolder& folder, const std::vector<std::string>& volumes) {
    char line[128];
    std::snprintf(line, sizeof line, "%23s Volume\n", "Size");
    std::string table = line;
    int64_t total = 0;
    for (const std::string& v : volumes) {
        const int64_t size = platform::FileSize(folder.File(v));
        std::snprintf(line, sizeof line, "%23lld %s\n", static_cast<long long>(size), v.c_str());
        table += line;
        total += size;
    }
    std::snprintf(line, sizeof line, "%23lld %zu volumes\n", static_cast<long long>(total), volumes.size());
    return table + line;
}

// Python judges the JSON listing: its shape and types.
const char* const kJsonCheck = R"(
import json, sys
doc = json.loads(sys.stdin.buffer.read().decode('utf-8'))
assert set(doc) == {'archive', 'volumes', 'volume_sizes', 'set_size', 'damage', 'items', 'size', 'packed'}, doc.keys()
assert isinstance(doc['archive'], str) and doc['volumes'] and all(isinstance(v, str) for v in doc['volumes'])
assert len(doc['volume_sizes']) == len(doc['volumes']) and all(isinstance(v, int) for v in doc['volume_sizes'])
assert doc['set_size'] == sum(doc['volume_sizes'])
for i in doc['items']:
    assert set(i) == {'name', 'size', 'packed', 'method', 'crc32', 'modified', 'mode', 'attributes', 'encryption'}, i
    assert isinstance(i['size'], int) and isinstance(i['packed'], int) and isinstance(i['attributes'], int)
    assert len(i['crc32']) == 8 and int(i['crc32'], 16) >= 0
    assert len(i['modified']) == 19 and i['modified'][10] == 'T'
    assert i['mode'] is None or int(i['mode'], 8) >= 0
assert doc['size'] == sum(i['size'] for i in doc['items'])
print(len(doc['volumes']), '|'.join(doc['volumes']))
print('sizes', *doc['volume_sizes'])
for i in doc['items']:
    print(repr(i['name']), i['size'], i['method'], i['crc32'], i['encryption'])
)";

} // namespace

TEST(CliConventions, OptionFormsAndSizes) {
    TempFolder tmp;
    WriteFile(tmp.File("data.bin"), RandomBytes(300000, 11));
    // Each form, before or after the operand, cuts volumes of the size it names.
    struct Case {
        std::string args;
        int64_t volume;
    } cases[] = {
        {"split data.bin -s 64K", 65536},
        {"split data.bin -s64K", 65536},
        {"split data.bin --size=64K", 65536},
        {"split data.bin --size 64k", 65536},
        {"-s 96K split data.bin", 98304},
        {"split -s 70KB data.bin", 70000},
        {"split data.bin -s 64KiB", 65536},
        {"split data.bin -s 0.0625M", 65536},
        {"split data.bin -s 0.09375MB", 93750},
        {"split data.bin -s 100000", 100000},
        {"split data.bin -s 65536B", 65536},
        {"split data.bin -s 0.0001G", 107374}, // 0.0001 x 1,073,741,824, rounded down
        {"split data.bin --size=0.1m", 104857},
        {"split -fs 64K data.bin", 65536},     // flags bundled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const QvtResult r = Qvt(tmp, c.args + " -f");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(platform::FileSize(tmp.File("data_001.qvt")), c.volume);
    }
    // Whole units: accepted, and one volume holds the whole file.
    for (const char* size : {"10M", "10MB", "10MiB", "1.5G", "2g", "1000000", "1T", "dvd"}) {
        SCOPED_TRACE(size);
        const QvtResult r = Qvt(tmp, std::string("split data.bin -f -s ") + size);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(platform::FileExists(tmp.File("data_001.qvt")));
    }
    // Wrong sizes and wrong options: exit 2, the fault named, and the usage.
    struct Wrong {
        std::string args, says;
    } wrong[] = {
        {"split data.bin -s 63K", "63K is 64,512 bytes, below the smallest volume size, 64 KiB"},
        {"split data.bin -s 10X", "bad size 10X"},
        {"split data.bin -s 10MiBs", "bad size"},
        {"split data.bin -s .M", "bad size"},
        {"split data.bin -s ''", "bad size"},
        {"split data.bin -s -5", "bad size"},
        {"split data.bin -s 1..5M", "bad size"},
        {"split data.bin -s 99999999999999999999", "bad size"},
        {"split data.bin -s", "requires an argument"},
        {"split data.bin --bogus", "unrecognized option '--bogus'"},
        {"split data.bin -x", "invalid option -- 'x'"},
        {"split data.bin --size", "option '--size' requires an argument"},
        {"list data.qvt -d out", "option -d/--dir does not apply to list"},
        {"list data.qvt --json=yes", "doesn't allow an argument"},
        {"merge data.qvt -c -d out", "-c and -d exclude each other"},
        {"merge data.qvt --item x", "--item goes with -c"},
        {"split - -s 1M", "split - needs -o ARCHIVE"},
        {"frobnicate", "unknown command frobnicate"},
    };
    for (const Wrong& w : wrong) {
        SCOPED_TRACE(w.args);
        const QvtResult r = Qvt(tmp, w.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(w.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: qvt split"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    // "--" ends the options: a name that begins with "-" follows.
    WriteFile(tmp.File("-dash.bin"), "dashed");
    QvtResult r = Qvt(tmp, "split -s 64K -- -dash.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(platform::FileExists(tmp.File("-dash.qvt")));
    r = Qvt(tmp, "list -- -dash.qvt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-dash.bin"), std::string::npos) << r.out;

    // --help after a command, and the whole help on standard output.
    r = Qvt(tmp, "merge --help");
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"--password-file", "--stdout", "--json", "QVT_PASSWORD", "--name"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(CliConventions, PipesThroughTarBothWays) {
    if (!HaveTool("tar")) GTEST_SKIP() << "tar missing";
    TempFolder tmp;
    platform::ForceDirectories(tmp.File("photos/sub"));
    WriteFile(tmp.File("photos/a.jpg"), RandomBytes(200000, 1));
    WriteFile(tmp.File("photos/sub/b.raw"), RandomBytes(90000, 2));
    WriteFile(tmp.File("photos/notes.txt"), std::string(50000, 'n'));

    struct Case {
        const char* name;
        std::string options;
        std::string before; // variables for the split and the merge
    } cases[] = {
        {"stored", "-s 64K", ""},
        {"deflated", "-s 64K -l 6", ""},
        {"encrypted", "-s 64K -e", "QVT_PASSWORD=pipe-secret "},
        {"onevolume", "", ""},
        {"named", "-s 100K --name=photos.tar", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = std::string(c.name) + ".qvt";
        // The stream is kept aside to compare with what comes back.
        QvtResult r = Qvt(tmp, "split - -o " + set + " " + c.options, "tar cf - photos | tee stream.tar | " + c.before,
                    "");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string stream = ReadFile(tmp.File("stream.tar"));
        ASSERT_GT(stream.size(), 340000u);
        const std::string item = std::string(c.name) == "named" ? "photos.tar" : c.name;

        // The listing names the item after the set (or --name) with the stream's size.
        r = Qvt(tmp, "list " + set);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" " + item + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::to_string(stream.size())), std::string::npos) << r.out;

        // Back through tar: merge -c into tar x, the files as they were.
        platform::ForceDirectories(tmp.File(std::string("back-") + c.name));
        r = Qvt(tmp, "merge " + set + " -c", c.before, "</dev/null | tar xf - -C back-" + std::string(c.name));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        for (const char* f : {"photos/a.jpg", "photos/sub/b.raw", "photos/notes.txt"})
            EXPECT_EQ(ReadFile(tmp.File(std::string("back-") + c.name + "/" + f)), ReadFile(tmp.File(f))) << f;

        // 7-Zip reads the set; Info-ZIP and Python read a set of one volume.
        std::vector<std::string> volumes;
        for (int n = 1; platform::FileExists(tmp.File(std::string(c.name) + "_00" + std::to_string(n) + ".qvt")); ++n)
            volumes.push_back(std::string(c.name) + "_00" + std::to_string(n) + ".qvt");
        volumes.push_back(set);
        const std::string password = c.before.empty() ? "" : "pipe-secret";
        if (HaveTool("7zz")) {
            const std::string peer = PeerNames(tmp, volumes);
            std::string out;
            ASSERT_EQ(RunCommand("cd " + Q(tmp.File("peer")) + " && rm -f " + Q(item) + " && 7zz x -y -bd -p" +
                                     Q(password) + " x.zip",
                                 &out),
                      0)
                << out;
            EXPECT_TRUE(ReadFile(tmp.File("peer/" + item)) == stream);
            std::filesystem::remove_all(tmp.File("peer"));
        }
        if (volumes.size() == 1) {
            std::string out;
            EXPECT_EQ(RunCommand("unzip -t -P " + Q(password) + " " + Q(tmp.File(set)), &out), 0) << out;
            const std::string py = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                   "z.setpassword(sys.argv[2].encode())\nassert z.testzip() is None\n"
                                   "sys.stdout.buffer.write(z.read(z.namelist()[0]))\n";
            EXPECT_EQ(RunCommand("python3 -c " + Q(py) + " " + Q(tmp.File(set)) + " " + Q(password) + " >" +
                                 Q(tmp.File("py.out")), &out),
                      0)
                << out;
            EXPECT_TRUE(ReadFile(tmp.File("py.out")) == stream);
        }
    }

    // An empty stream is an empty item.
    QvtResult r = Qvt(tmp, "split - -o empty.qvt", "", "</dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Qvt(tmp, "merge empty.qvt -c");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());

    // A failed check exits 1 after the data went out; a set of several files
    // needs --item.
    std::string bytes = ReadFile(tmp.File("onevolume.qvt"));
    bytes[100000] ^= 0x20;
    WriteFile(tmp.File("onevolume.qvt"), bytes);
    r = Qvt(tmp, "merge onevolume.qvt -c");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("qvt: onevolume: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Native error: 00008"), std::string::npos) << r.err;
    ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && zip -q two.zip photos/a.jpg photos/notes.txt"), 0);
    r = Qvt(tmp, "merge two.zip -c");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("two.zip holds 2 files; name one with --item"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    r = Qvt(tmp, "merge two.zip --item photos/notes.txt --stdout");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(50000, 'n'));
    r = Qvt(tmp, "merge two.zip -c --item nothere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("two.zip: no item named nothere"), std::string::npos) << r.err;
}

TEST(CliConventions, AnInterruptedPipeIsNotTakenForItsEnd) {
    // Ctrl-C in "tar c | qvt split -" stops both: qvt is told, and then its
    // input ends. What came is not the data's end, and no set appears.
    TempFolder tmp;
    const std::string script = "cd " + Q(tmp.Path()) + " && mkfifo in && { " + Q(kQvt) +
                               " split - -o p.qvt -s 64K <in 2>err & q=$!; }; "
                               "exec 3>in; head -c 300000 /dev/urandom >&3; sleep 1; "
                               "kill -TERM $q; sleep 1; exec 3>&-; wait $q; echo $? >status";
    ASSERT_EQ(RunCommand("sh -c " + Q(script)), 0);
    EXPECT_EQ(ReadFile(tmp.File("status")), "130\n") << ReadFile(tmp.File("err"));
    std::string out;
    RunCommand("ls -A " + Q(tmp.Path()), &out);
    EXPECT_EQ(out, "err\nin\nstatus\n");
}

TEST(CliConventions, PasswordSources) {
    TempFolder tmp;
    const std::string data = RandomBytes(150000, 5);
    WriteFile(tmp.File("s.bin"), data);
    WriteFile(tmp.File("pass"), "from-file\nsecond line\n");
    WriteFile(tmp.File("crlf"), "from-file\r\n");
    WriteFile(tmp.File("blank"), "\nsecret\n");

    // Split with the file's first line; merge and test with each source.
    QvtResult r = Qvt(tmp, "split s.bin -s 64K --password-file pass");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Qvt(tmp, "list s.qvt");
    EXPECT_NE(r.out.find("AES-256   s.bin"), std::string::npos) << r.out; // a password means AES-256
    struct Source {
        const char* how;
        std::string args, before;
        int status;
    } sources[] = {
        {"file", "--password-file pass", "", 0},
        {"file with CRLF", "--password-file=crlf", "", 0},
        {"environment", "", "QVT_PASSWORD=from-file ", 0},
        {"command line", "-p from-file", "", 0},
        {"command line over environment", "-p from-file", "QVT_PASSWORD=wrong ", 0},
        {"wrong environment", "", "QVT_PASSWORD=wrong ", 1},
        {"none, no terminal", "", "", 1},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.how);
        r = Qvt(tmp, "test s.qvt " + s.args, s.before);
        EXPECT_EQ(r.status, s.status) << r.out << r.err;
        std::filesystem::remove_all(tmp.File("out"));
        r = Qvt(tmp, "merge s.qvt -d out " + s.args, s.before);
        EXPECT_EQ(r.status, s.status) << r.err;
        if (s.status == 0) {
            EXPECT_TRUE(ReadFile(tmp.File("out/s.bin")) == data);
        } else {
            EXPECT_NE(r.err.find("no valid password"), std::string::npos) << r.err;
        }
    }
    // A missing or empty first line is refused; a missing file is named.
    r = Qvt(tmp, "test s.qvt --password-file blank");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("blank: the first line holds no password"), std::string::npos) << r.err;
    r = Qvt(tmp, "test s.qvt --password-file nothere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothere: cannot read the password file: No such file or directory"), std::string::npos)
        << r.err;

    // A split takes the environment's password only with -e; -e without one
    // and without a terminal is refused.
    r = Qvt(tmp, "split s.bin -o plain.qvt", "QVT_PASSWORD=x ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Qvt(tmp, "list plain.qvt").out.find("-         s.bin"), std::string::npos);
    r = Qvt(tmp, "split s.bin -o env.qvt -e", "QVT_PASSWORD=from-env ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Qvt(tmp, "test env.qvt -p from-env").status, 0);
    r = Qvt(tmp, "split s.bin -o none.qvt -e", "setsid ");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("-e needs a password"), std::string::npos) << r.err;
    EXPECT_FALSE(platform::FileExists(tmp.File("none.qvt")));

    // On a terminal: asked twice without echo for a split, even when standard
    // input is the data; once for a merge.
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    r = OnTerminal(tmp, "split s.bin -o tty.qvt -e", {"typed-secret", "typed-secret"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Password: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Password again: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("typed-secret"), std::string::npos) << r.out; // no echo
    EXPECT_EQ(Qvt(tmp, "test tty.qvt -p typed-secret").status, 0);
    r = OnTerminal(tmp, "split - -o ttypipe.qvt -e", {"pipe-typed", "pipe-typed"}, tmp.File("s.bin"));
    ASSERT_EQ(r.status, 0) << r.out;
    r = Qvt(tmp, "merge ttypipe.qvt -c -p pipe-typed");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == data);
    r = OnTerminal(tmp, "split s.bin -o differ.qvt -e", {"one", "two"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("the passwords differ; nothing was split"), std::string::npos) << r.out;
    EXPECT_FALSE(platform::FileExists(tmp.File("differ.qvt")));
    r = OnTerminal(tmp, "merge tty.qvt -d ttyout", {"typed-secret"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("typed-secret"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(tmp.File("ttyout/s.bin")) == data);
}

TEST(CliConventions, ListingAsTextAndJson) {
    TempFolder tmp;
    WriteFile(tmp.File("movie.avi"), RandomBytes(2621440, 3));
    ASSERT_EQ(Qvt(tmp, "split movie.avi -s 1M").status, 0);
    QvtResult r = Qvt(tmp, "list movie.qvt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1),
              VolumeTable(tmp, {"movie_001.qvt", "movie_002.qvt", "movie.qvt"}));
    EXPECT_NE(r.out.find("CRC-32   Encrypted Name\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" -         movie.avi\n"), std::string::npos) << r.out;

    // Info-ZIP's split set, opened through any volume: the names as on disk.
    if (HaveTool("zip")) {
        WriteFile(tmp.File("r.bin"), RandomBytes(200000, 8));
        ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && zip -q -s 64k info.zip r.bin"), 0);
        r = Qvt(tmp, "list info.z02");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1),
                  VolumeTable(tmp, {"info.z01", "info.z02", "info.z03", "info.zip"}));
        // A volume gone is said, and left out of the total.
        std::filesystem::rename(tmp.File("info.z02"), tmp.File("gone"));
        r = Qvt(tmp, "list info.zip");
        EXPECT_NE(r.out.find("                missing info.Z02\n"), std::string::npos) << r.out; // as the set names it
        EXPECT_NE(r.out.find(" 4 volumes, 1 missing\n"), std::string::npos) << r.out;
        std::filesystem::rename(tmp.File("gone"), tmp.File("info.z02"));
    }

    // The JSON, judged by Python: of our set (any volume names it), and of
    // Python's own archive with awkward names and an encrypted item.
    std::string out;
    ASSERT_EQ(RunCommand(Q(kQvt) + " list --json " + Q(tmp.File("movie_002.qvt")) + " | python3 -c " + Q(kJsonCheck),
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("3 movie_001.qvt|movie_002.qvt|movie.qvt\nsizes 1048576 1048576 " +
                       std::to_string(platform::FileSize(tmp.File("movie.qvt"))) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("'movie.avi' 2621440 Stored"), std::string::npos) << out;

    const std::string make = "import zipfile\n"
                             "with zipfile.ZipFile('odd.zip', 'w') as z:\n"
                             "    z.writestr('line\\nbreak \"quoted\" \\\\ tab\\t.txt', b'x' * 10)\n"
                             "    z.writestr('caf\\u00e9 \\u4e2d.txt', b'y' * 20, zipfile.ZIP_DEFLATED)\n";
    ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && python3 -c " + Q(make), &out), 0) << out;
    WriteFile(tmp.File("secret.txt"), "hidden");
    if (HaveTool("zip")) {
        ASSERT_EQ(RunCommand("cd " + Q(tmp.Path()) + " && zip -q -P pw odd.zip secret.txt"), 0);
    }
    ASSERT_EQ(RunCommand(Q(kQvt) + " list --json " + Q(tmp.File("odd.zip")) + " | python3 -c " + Q(kJsonCheck), &out),
              0)
        << out;
    EXPECT_NE(out.find("1 odd.zip\n"), std::string::npos) << out;
    EXPECT_NE(out.find("'line\\nbreak \"quoted\" \\\\ tab\\t.txt' 10 Stored"), std::string::npos) << out;
    EXPECT_NE(out.find("'caf\u00e9 \u4e2d.txt' 20 Deflate"), std::string::npos) << out;
    if (HaveTool("zip")) {
        EXPECT_NE(out.find("'secret.txt' 6 Stored"), std::string::npos) << out;
        EXPECT_NE(out.find(" ZipCrypto\n"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("4e2d.txt' 20 Deflate"), out.find(" None\n")) << out;
    EXPECT_NE(out.find(" None\n"), std::string::npos) << out;
}

TEST(CliConventions, TestShowsProgressOnATerminal) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    TempFolder tmp;
    WriteFile(tmp.File("t.bin"), RandomBytes(3 << 20, 9));
    ASSERT_EQ(Qvt(tmp, "split t.bin -s 1M").status, 0);
    QvtResult r = OnTerminal(tmp, "test t.qvt", {});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\rtest "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK      t.bin"), std::string::npos) << r.out;
    // -q, or no terminal: no progress.
    r = OnTerminal(tmp, "test -q t.qvt", {});
    EXPECT_EQ(r.out.find("\rtest "), std::string::npos) << r.out;
    r = Qvt(tmp, "test t.qvt");
    EXPECT_TRUE(r.err.empty()) << r.err;
}
