// The archiver's published surface: defaults, setter rules, option objects
// and the default dispatch of its events.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "archiver/AKConst.h"
#include "archiver/Arkiva.h"
#include "platform/Dialogs.h"
#include "tests/common/TestSupport.h"

// The loop checks a plain TAKBaseArchiver and a TArkiva through the same base pointer, so every
// default inside it must hold for both. Only the Zip64 mode differs between them, so it is checked
// after the loop.
TEST(ArchiverSurface, DefaultsOfBaseAndDerived) {
    TAKBaseArchiver base;
    TArkiva ark;
    // The static_cast gives both addresses the type TAKBaseArchiver*, so the braced list can
    // deduce a single element type.
    for (TAKBaseArchiver* a : {&base, static_cast<TAKBaseArchiver*>(&ark)}) {
        EXPECT_FALSE(a->ExtractCorruptedFiles());
        EXPECT_EQ(a->CompressionLevel(), clFastest);
        EXPECT_EQ(a->CompressionMode(), 1);
        EXPECT_EQ(a->CompressionMethod(), 8);
        EXPECT_EQ(a->CurrentVersion(), "2.70 ");
        EXPECT_TRUE(a->Password().empty());
        EXPECT_TRUE(a->FileName().empty());
        EXPECT_EQ(a->SpanningMode(), smNone);
        EXPECT_FALSE(a->InMemory());
        EXPECT_FALSE(a->Active());
        EXPECT_EQ(a->UpdateCount(), 0);
        EXPECT_EQ(a->ArchiveStream(), nullptr);
        EXPECT_EQ(a->DirManager(), nullptr);
        EXPECT_EQ(a->VolumeInfo().VolumeKind, volUnknown);
        const TAKOptions& o = a->Options();
        EXPECT_TRUE(o.Recurse());
        EXPECT_EQ(o.StorePath(), spRelativePath);
        EXPECT_EQ(o.ShareMode(), smShareDenyNone);
        EXPECT_EQ(o.OverwriteMode(), omAlways);
        EXPECT_TRUE(o.CreateDirs());
        EXPECT_TRUE(o.ReplaceReadOnly());
        EXPECT_TRUE(o.SetAttributes());
        EXPECT_EQ(o.SearchAttr(), 10431);
        EXPECT_TRUE(o.FlushBuffers());
        EXPECT_TRUE(o.OEMFileNames());
        const TAKSpanningOptions& s = a->SpanningOptions();
        EXPECT_TRUE(s.AdvancedNaming());
        EXPECT_EQ(s.FirstVolumeSize(), 0);
        EXPECT_EQ(s.VolumeSize(), vsAutoDetect);
        EXPECT_EQ(s.CustomVolumeSize(), 0);
    }
    // The base starts with zmAuto while TArkiva starts with zmDisabled, so the derived class does
    // not keep this one default.
    EXPECT_EQ(base.Zip64Mode(), zmAuto);
    EXPECT_EQ(ark.Zip64Mode(), zmDisabled);
}

// Level and mode are two views of one setting, so setting either one updates the other. The method
// follows the mode: it is 0 when the mode is 0 and 8 for any other mode.
TEST(ArchiverSurface, CompressionLevelAndModeTables) {
    TArkiva a;
    struct { TAKCompressionLevel level; int mode; } levels[] = {
        {clNone, 0}, {clFastest, 1}, {clNormal, 6}, {clMax, 9}};
    for (auto c : levels) {
        a.SetCompressionLevel(c.level);
        EXPECT_EQ(a.CompressionMode(), c.mode);
        EXPECT_EQ(a.CompressionMethod(), c.mode ? 8 : 0);
    }
    // This is the mode-to-level mapping the test expects, indexed by mode. For example, mode 4
    // reads back as clNormal and mode 7 as clMax, while the mode itself is kept exactly as set.
    const TAKCompressionLevel byMode[] = {clNone, clFastest, clFastest, clFastest, clNormal,
                                          clNormal, clNormal, clMax, clMax, clMax};
    for (int m = 0; m <= 9; ++m) {
        a.SetCompressionMode(m);
        EXPECT_EQ(a.CompressionLevel(), byMode[m]) << m;
        EXPECT_EQ(a.CompressionMode(), m);
        EXPECT_EQ(a.CompressionMethod(), m ? 8 : 0);
    }
    // The name set here becomes the prefix of the exception text, as in "zip: Invalid compression
    // mode...".
    a.SetName("zip");
    a.SetCompressionMode(5);
    // An out-of-range mode throws EAKException with native error 5. The checks after the catch
    // show that the earlier mode 5 and its level clNormal are left unchanged.
    try {
        a.SetCompressionMode(10);
        // FAIL() ends the test, so reaching this line means the setter accepted 10 without
        // throwing.
        FAIL() << "mode 10 accepted";
    } catch (const EAKException& e) {
        EXPECT_EQ(e.NativeError(), 5);
        EXPECT_STREQ(e.what(), "zip: Invalid compression mode. Mode must be in [0-9] range - Native error: 00005");
    }
    EXPECT_EQ(a.CompressionMode(), 5);
    EXPECT_EQ(a.CompressionLevel(), clNormal);
}

// CurrentVersion must read "2.70 ", with a point and a trailing space, whatever decimal separator
// the C locale uses. SetCurrentVersion must not change it.
TEST(ArchiverSurface, CurrentVersionIgnoresLocaleAndWrites) {
    // The current locale name is copied into a std::string before any further setlocale call,
    // because the pointer setlocale returns may be overwritten by the next call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A locale whose decimal separator is a comma: the system's, or else
    // one built from the system's locale sources (package locales) into a
    // temporary folder, as the Turkish-locale test does.
    const char* name = nullptr;
    // The usual German and French locale spellings are tried in turn, and the first one setlocale
    // accepts is kept.
    for (const char* loc : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, loc)) {
            name = loc;
            break;
        }
    }
    TempFolder localeDir;
    // Only when no installed locale works does localedef compile de_DE into the temporary folder.
    // LOCPATH then points the C library at that folder before setlocale is tried again.
    if (name == nullptr && HaveTool("localedef") &&
        RunCommand("localedef -i de_DE -f UTF-8 " + ShellQuote(localeDir.File("de_DE.UTF-8")) + " 2>&1") == 0) {
        setenv("LOCPATH", localeDir.Path().c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) name = "de_DE.UTF-8";
    }
    // GTEST_SKIP returns from the test body, which means the cleanup at the end is never reached
    // on this path. LOCPATH is therefore cleared here first.
    if (name == nullptr) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no comma-decimal locale on this system and none could be built (localedef, locales)";
    }
    // The locale in force does write 2.7 with a comma.
    char formatted[16];
    // This confirms the chosen locale really formats 2.7 as "2,70". Without it, the version check
    // below could pass merely because the locale uses a point.
    std::snprintf(formatted, sizeof formatted, "%.2f", 2.7);
    EXPECT_STREQ(formatted, "2,70") << name;
    TArkiva a;
    EXPECT_EQ(a.CurrentVersion(), "2.70 ");
    a.SetCurrentVersion("9.99");
    EXPECT_EQ(a.CurrentVersion(), "2.70 ");
    // The original locale and LOCPATH are restored so that later tests in the same process format
    // numbers as before. All the checks above are non-fatal, so this line is reached even when one
    // of them fails.
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
}

// The setter raises any value below 65536, including 0 and negatives, to 65536. Values at or above
// 65536 are stored as given; for example, 70000 stays 70000.
TEST(ArchiverSurface, CustomVolumeSizeSetter) {
    TAKSpanningOptions s;
    struct { int64_t in, out; } cases[] = {
        {1000, 65536}, {-1, 65536}, {0, 65536}, {65535, 65536}, {65536, 65536}, {70000, 70000},
        {int64_t(734003200), int64_t(734003200)}};
    for (auto c : cases) {
        s.SetCustomVolumeSize(c.in);
        EXPECT_EQ(s.CustomVolumeSize(), c.out) << c.in;
    }
}

// GetVolumeSize turns the enum into a byte count and gives -1 for vsAutoDetect. After
// SetFirstVolumeSize(100000), the volume marked first gets 100000 while any other volume keeps the
// enum's size.
TEST(ArchiverSurface, VolumeSizeTableAndFirstVolume) {
    TAKSpanningOptions s;
    TAKVolumeNumberInfo first, second;
    // first is flagged as the first volume and second only carries volume number 1, so second
    // always gets the ordinary size.
    first.SetFirst(true);
    second.SetVolumeNumber(1);
    // vs100MB equals 100 × 1048576 = 104857600, and vs4700MB equals 4928307200. That last value
    // exceeds 32 bits, which is why the byte column is int64_t.
    struct { TAKVolumeSize v; int64_t bytes; } table[] = {
        {vsAutoDetect, -1}, {vs1_44MB, 1457664}, {vs100MB, 104857600}, {vs200MB, 209715200},
        {vs250MB, 262144000}, {vs600MB, 629145600}, {vs650MB, 681574400}, {vs700MB, 734003200},
        {vs4700MB, 4928307200LL}};
    for (auto t : table) {
        s.SetVolumeSize(t.v);
        EXPECT_EQ(s.GetVolumeSize(second), t.bytes);
    }
    s.SetVolumeSize(vs1_44MB);
    s.SetFirstVolumeSize(100000);
    EXPECT_EQ(s.GetVolumeSize(first), 100000);
    EXPECT_EQ(s.GetVolumeSize(second), 1457664);
    // vsCustom with the constructor's 0 takes the setter's minimum.
    TAKSpanningOptions fresh;
    fresh.SetVolumeSize(vsCustom);
    EXPECT_EQ(fresh.GetVolumeSize(second), 65536);
}

// SetOptions and SetSpanningOptions store copies of the objects. Setting Recurse back to true on o
// after the call does not reach the archiver.
TEST(ArchiverSurface, ObjectPropertiesAreCopied) {
    TArkiva a;
    TAKOptions o;
    o.SetRecurse(false);
    o.SetStorePath(spNoPath);
    o.SetOverwriteMode(omNever);
    o.SetSearchAttr(7);
    o.SetOEMFileNames(false);
    o.SetShareMode(smShareExclusive);
    a.SetOptions(o);
    o.SetRecurse(true);
    EXPECT_FALSE(a.Options().Recurse());
    EXPECT_EQ(a.Options().StorePath(), spNoPath);
    EXPECT_EQ(a.Options().OverwriteMode(), omNever);
    EXPECT_EQ(a.Options().SearchAttr(), 7);
    EXPECT_FALSE(a.Options().OEMFileNames());
    // smShareExclusive gives 0x10, the second entry of the table checked in ShareModeBits.
    EXPECT_EQ(a.Options().ShareModeBits(), 0x10);

    TAKSpanningOptions s;
    s.SetAdvancedNaming(false);
    s.SetVolumeSize(vsCustom);
    s.SetCustomVolumeSize(123456);
    s.SetFirstVolumeSize(99);
    a.SetSpanningOptions(s);
    EXPECT_FALSE(a.SpanningOptions().AdvancedNaming());
    EXPECT_EQ(a.SpanningOptions().CustomVolumeSize(), 123456);
    EXPECT_EQ(a.SpanningOptions().FirstVolumeSize(), 99);

    // Assigning a TAKSpanningOptions into a TAKOptions is a type mismatch and throws
    // EConvertError.
    EXPECT_THROW(a.Options().Assign(s), EConvertError);
}

// The share modes map to bits in steps of 16. The loop relies on smShareCompat through
// smShareDenyNone being the values 0 to 4, since it uses them to index the array.
TEST(ArchiverSurface, ShareModeBits) {
    TAKOptions o;
    const uint16_t bits[] = {0, 16, 32, 48, 64};
    for (int m = smShareCompat; m <= smShareDenyNone; ++m) {
        o.SetShareMode(static_cast<TAKFileShareMode>(m));
        EXPECT_EQ(o.ShareModeBits(), bits[m]);
    }
}

// With no handlers set, the Do* methods supply defaults: the progress calls clear cancel and the
// file confirmation sets confirm.
TEST(ArchiverDispatch, HandlersAndDefaults) {
    TArkiva a;
    bool cancel = true;
    a.DoOnOverallProgress(50, poAdd, ppProcess, cancel);
    EXPECT_FALSE(cancel);
    cancel = true;
    a.DoOnFileProgress("x", 50, poAdd, ppProcess, cancel);
    EXPECT_FALSE(cancel);
    bool confirm = false;
    a.DoOnConfirmProcessFile("x", poAdd, confirm);
    EXPECT_TRUE(confirm);

    // A handler's cancel flag passes through unchanged.
    a.OnOverallProgress = [](TAKBaseArchiver*, double, TAKProcessOperation, TAKProgressPhase, bool&) {};
    cancel = true;
    a.DoOnOverallProgress(0, poAdd, ppStart, cancel);
    EXPECT_TRUE(cancel);

    // The copy progress always starts from "not cancelled".
    bool seen = true;
    // seen records the flag the handler receives. It reads false even though the caller passed
    // true, so the dispatch resets the flag before calling the handler.
    a.OnCopyTempFileProgress = [&](TAKBaseArchiver*, double, TAKProgressPhase, bool& c) { seen = c; };
    cancel = true;
    a.DoOnCopyTempFileProgress(0, ppStart, cancel);
    EXPECT_FALSE(seen);

    // The default extract dispatch rewrites backslashes to forward slashes in the name it receives
    // by reference.
    std::string name = "dir\\sub\\f.txt";
    uint32_t attr = 0x20;
    a.DoOnExtractFile(name, attr, "");
    EXPECT_EQ(name, "dir/sub/f.txt");
}

// Each case queues one scripted answer. Only mrNoToAll changes the stored mode, to omNever.
// mrYesToAll confirms but leaves omAlways, and mrCancel declines just as mrNo does.
TEST(ArchiverDispatch, DefaultOverwritePrompt) {
    ScriptedDialogsScope scope;
    TArkiva a;
    struct { int answer; bool confirm; TAKOverwriteMode mode; } cases[] = {
        {mrYes, true, omAlways}, {mrNo, false, omAlways}, {mrNoToAll, false, omNever},
        {mrYesToAll, true, omAlways}, {mrCancel, false, omAlways}};
    for (auto c : cases) {
        // The mode is reset to omAlways before every case, so a change made by one case cannot
        // carry into the next.
        a.Options().SetOverwriteMode(omAlways);
        scope.dialogs->MessageAnswers.push_back(c.answer);
        std::string dest = "/out/b.txt";
        // confirm starts as the opposite of the expected result, so the check proves the dispatch
        // actually wrote it.
        bool confirm = !c.confirm;
        a.DoOnConfirmOverwrite("/in/a.txt", dest, confirm);
        EXPECT_EQ(confirm, c.confirm) << c.answer;
        EXPECT_EQ(a.Options().OverwriteMode(), c.mode) << c.answer;
    }
    // Five calls produce five logged prompts. The text names the destination first and the source
    // second.
    ASSERT_EQ(scope.dialogs->Log.size(), 5u);
    EXPECT_EQ(scope.dialogs->Log[0].Text, "Overwrite file \"/out/b.txt\" with \"/in/a.txt\"");
    EXPECT_EQ(scope.dialogs->Log[0].Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(scope.dialogs->Log[0].Buttons, (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo,
                                                      TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbYesToAll}));
}

TEST(ArchiverDispatch, NobodyToAskMeansNoOverwriteNoPasswordAbort) {
    // SetDialogs returns the dialogs object that was installed, and it is restored at the end.
    // With nullptr installed, the checks below expect these fallbacks: no overwrite and an
    // unchanged mode, a skipped password with the old value kept, and an abort on failure.
    auto previous = SetDialogs(nullptr); // the non-interactive answers
    TArkiva a;
    a.Options().SetOverwriteMode(omPrompt);
    std::string dest = "/out/b.txt";
    bool confirm = true;
    a.DoOnConfirmOverwrite("/in/a.txt", dest, confirm);
    EXPECT_FALSE(confirm);
    EXPECT_EQ(a.Options().OverwriteMode(), omPrompt);
    std::string pw = "old";
    bool skip = false;
    a.DoOnPassword("a.txt", pw, skip);
    EXPECT_TRUE(skip);
    EXPECT_EQ(pw, "old");
    TAKAction action = fxaIgnore;
    a.DoOnProcessFileFailure("f", poAdd, 33, 12, "Cannot open file \"f\"", action);
    EXPECT_EQ(action, fxaAbort);
    SetDialogs(previous);
}

TEST(ArchiverDispatch, DefaultPasswordPrompt) {
    ScriptedDialogsScope scope;
    TArkiva a;
    // Two answers are queued: the first is accepted with "secret" and the second is refused. As a
    // result, only the second call sets skip.
    scope.dialogs->InputAnswers.push_back({true, "secret"});
    scope.dialogs->InputAnswers.push_back({false, "ignored"});
    std::string pw = "old";
    bool skip = true;
    a.DoOnPassword("docs/a.txt", pw, skip);
    EXPECT_FALSE(skip);
    EXPECT_EQ(pw, "secret");
    a.DoOnPassword("docs/a.txt", pw, skip);
    EXPECT_TRUE(skip);
    ASSERT_EQ(scope.dialogs->Log.size(), 2u);
    EXPECT_TRUE(scope.dialogs->Log[0].IsInput);
    EXPECT_EQ(scope.dialogs->Log[0].Text, "Password for \"docs/a.txt\"");
    EXPECT_EQ(scope.dialogs->Log[0].Prompt, "Enter password: ");
}

TEST(ArchiverDispatch, DefaultFailurePrompt) {
    ScriptedDialogsScope scope;
    TArkiva a;
    // action starts as fxaRetry so that the abort checked below has to come from the dispatch.
    TAKAction action = fxaRetry;
    // A cancelled volume request aborts without asking.
    a.DoOnProcessFileFailure("f", poAdd, 45, 24, "msg", action);
    EXPECT_EQ(action, fxaAbort);
    EXPECT_TRUE(scope.dialogs->Log.empty());

    // Without a handler, each dialog answer maps to an action, and mrCancel gives fxaAbort just as
    // mrAbort does.
    struct { int answer; TAKAction action; } cases[] = {
        {mrRetry, fxaRetry}, {mrIgnore, fxaIgnore}, {mrAbort, fxaAbort}, {mrCancel, fxaAbort}};
    for (auto c : cases) {
        scope.dialogs->MessageAnswers.push_back(c.answer);
        a.DoOnProcessFileFailure("f", poAdd, 33, 12, "Cannot open file \"f\"", action);
        EXPECT_EQ(action, c.action);
    }
    // Only the four scripted failures are logged, not the earlier call with native errors 45 and
    // 24.
    ASSERT_EQ(scope.dialogs->Log.size(), 4u);
    EXPECT_EQ(scope.dialogs->Log[0].Text, "Cannot open file \"f\". File processing error, possibly disk is full");
    EXPECT_EQ(scope.dialogs->Log[0].Buttons,
              (TMsgDlgButtons{TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore}));

    // A handler decides alone, starting from fxaIgnore.
    TAKAction seen = fxaAbort;
    a.OnProcessFileFailure = [&](TAKBaseArchiver*, const std::string&, TAKProcessOperation, int32_t, int32_t,
                                 const std::string&, TAKAction& act) { seen = act; };
    // With a handler set, the handler receives fxaIgnore even though action last held fxaAbort,
    // and its choice is what comes back.
    a.DoOnProcessFileFailure("f", poAdd, 45, 24, "msg", action);
    EXPECT_EQ(seen, fxaIgnore);
    EXPECT_EQ(action, fxaIgnore);
}
