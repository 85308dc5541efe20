/*
 * TAKOptions turns its share mode into open-mode bits and takes its settings from another
 * TAKOptions; TAKSpanningOptions keeps its custom volume size at 65,536 or more and takes its
 * settings from another TAKSpanningOptions. Each Assign copies every field of its class when the
 * source has that type, and otherwise passes the source on to TPersistent::Assign.
 */
#include "archiver/AKOptions.h"

// The bits step by 16 in enum order, so smShareDenyWrite (value 2) gives 0x20. smShareDenyNone,
// and any value outside the enum, leaves the switch and gives 0x40.
uint16_t TAKOptions::ShareModeBits() const {
    switch (shareMode_) {
    case smShareCompat: return 0;
    case smShareExclusive: return 0x10;
    case smShareDenyWrite: return 0x20;
    case smShareDenyRead: return 0x30;
    case smShareDenyNone: break;
    }
    return 0x40;
}

void TAKOptions::Assign(const TPersistent& source) {
    auto* o = dynamic_cast<const TAKOptions*>(&source);
    if (!o) {
        TPersistent::Assign(source);
        return;
    }
    recurse_ = o->recurse_;
    storePath_ = o->storePath_;
    shareMode_ = o->shareMode_;
    overwriteMode_ = o->overwriteMode_;
    createDirs_ = o->createDirs_;
    replaceReadOnly_ = o->replaceReadOnly_;
    setAttributes_ = o->setAttributes_;
    searchAttr_ = o->searchAttr_;
    flushBuffers_ = o->flushBuffers_;
    oemFileNames_ = o->oemFileNames_;
}

void TAKSpanningOptions::SetCustomVolumeSize(int64_t v) {
    // For example, 1000 or -5 is stored as 65536, while 70000 is kept as it is.
    customVolumeSize_ = v < 65536 ? 65536 : v;
}

void TAKSpanningOptions::Assign(const TPersistent& source) {
    auto* o = dynamic_cast<const TAKSpanningOptions*>(&source);
    if (!o) {
        TPersistent::Assign(source);
        return;
    }
    advancedNaming_ = o->advancedNaming_;
    firstVolumeSize_ = o->firstVolumeSize_;
    volumeSize_ = o->volumeSize_;
    // The value is copied straight into the field, so a source's size below 65,536 is taken
    // without the setter's floor.
    customVolumeSize_ = o->customVolumeSize_;
    matchExtensionCase_ = o->matchExtensionCase_;
    splitMarker_ = o->splitMarker_;
}
