#pragma once
// The qvt commands and options of recovery volumes: split --recovery,
// protect, repair, and the repair that merge and test make before reading.
#include <csignal>
#include <cstdint>
#include <string>

#include "sets/SplitSet.h"

// Empty when `text` is a valid recovery amount ("N" volumes, at most what
// PAR 2.0 allows beside one volume, or "P%" of the volume count, rounded
// up); else what is wrong with it.
std::string RecoveryAmountProblem(const std::string& text);
// The amount of a valid text.
sets::TRecoveryAmount ParseRecoveryAmount(const std::string& text);

// Writes the recovery files of the published set `archive` (amount as
// above). Returns the exit status. `interrupted` stops the work.
int ProtectSet(const std::string& archive, const std::string& amount, bool quiet,
               const volatile std::sig_atomic_t& interrupted);

// `qvt repair`: checks the set against its recovery files and rebuilds what
// is missing or damaged. Returns the exit status.
int RepairCommand(const std::string& archive, bool quiet, const volatile std::sig_atomic_t& interrupted);

// Before merge and test read a set: when recovery files lie beside it and
// the set fails its own checks (encrypted items opened with `password`, when
// given), a missing or damaged volume is rebuilt first, and said so. Never
// throws; what cannot be repaired is said and the reading goes on.
void RepairBeforeReading(const std::string& archive, const std::string* password, bool quiet,
                         const volatile std::sig_atomic_t& interrupted);
