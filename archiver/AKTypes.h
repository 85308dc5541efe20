/*
 * The archiver's option, progress and action enumerations, each stored in one byte with its values
 * numbered from 0 in the order listed. Reordering or inserting a name changes the numbers of the
 * names after it.
 */
#pragma once
// Enumerations of the archiver's published surface (values in order from 0).
#include <cstdint>

enum TAKCompressionLevel : uint8_t { clNone, clFastest, clNormal, clMax };
enum TAKProcessOperation : uint8_t { poAdd, poMove, poDelete, poUpdate, poExtract, poTest, poRename, poChangeAttr, poChangeComment, poMakeSFX };
enum TAKProgressPhase : uint8_t { ppStart, ppProcess, ppEnd };
// Passed by reference to the file-failure event to choose what happens next. A commit's state
// starts at fxaIgnore.
enum TAKAction : uint8_t { fxaRetry, fxaIgnore, fxaAbort };
enum TAKOverwriteMode : uint8_t { omPrompt, omAlways, omNever, omIfNewer, omIfOlder };
// ShareModeBits maps these by name, so smShareDenyNone (4) gives 0x40.
enum TAKFileShareMode : uint8_t { smShareCompat, smShareExclusive, smShareDenyWrite, smShareDenyRead, smShareDenyNone };
enum TAKStorePathMode : uint8_t { spNoPath, spRelativePath, spFullPath, spFullPathWithDrive };
enum TZip64Mode : uint8_t { zmDisabled, zmAuto, zmAlways };
enum TAKSpanningMode : uint8_t { smNone, smSpanning, smSplitting };
enum TAKVolumeSize : uint8_t { vsAutoDetect, vsCustom, vs1_44MB, vs100MB, vs200MB, vs250MB, vs600MB, vs650MB, vs700MB, vs4700MB };
enum TAKEncryptionMethod : uint8_t { emTraditional, emAES128, emAES192, emAES256 };
