#pragma once
// The settings the window stores with its archiver, shared with the qvt
// command so that both split and merge alike. Free of Qt.
#include "archiver/Arkiva.h"

inline void ApplyWindowSettings(TAKBaseArchiver& zip)
{
    zip.SetExtractCorruptedFiles(false);
    // Applied in this order, so the mode wins.
    zip.SetCompressionLevel(clNone);
    zip.SetCompressionMode(0);
    zip.SetSpanningMode(smSplitting);
    zip.SpanningOptions().SetAdvancedNaming(true);
    zip.SpanningOptions().SetVolumeSize(vsCustom);
    zip.Options().SetStorePath(spNoPath);
    zip.Options().SetFlushBuffers(true);
    zip.Options().SetOEMFileNames(true);
    zip.SetFileMasks({"qvt"});
    zip.SetInMemory(false);
    // Files too large for the classic fields take ZIP64 form.
    zip.SetZip64Mode(zmAuto);
}

// How a new set's volumes are named. snQvt, the window's and qvt's own:
// NAME_001.qvt, NAME_002.qvt, ..., NAME.qvt. snZip, the split ZIP of PKZIP,
// WinZip and Info-ZIP, which 7-Zip and the tools built on it open by
// themselves: NAME.z01, NAME.z02, ..., NAME.zip, the first volume beginning
// with the split marker. Reading finds either by itself.
enum TSetNaming { snQvt, snZip };

// The last volume's extension under that naming.
inline const char* SetExtension(TSetNaming naming)
{
    return naming == snZip ? ".zip" : ".qvt";
}

// Applied after ApplyWindowSettings, before the set is created.
inline void ApplySetNaming(TAKBaseArchiver& zip, TSetNaming naming)
{
    const bool zipNames = naming == snZip;
    zip.SpanningOptions().SetAdvancedNaming(!zipNames);
    zip.SpanningOptions().SetMatchExtensionCase(zipNames);
    zip.SpanningOptions().SetSplitMarker(zipNames);
}
