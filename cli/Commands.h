#pragma once
// qvt's commands, each run with its checked command line; each returns the
// exit status. split, merge, test, protect and repair are in main.cpp, list
// in Listing.cpp.
#include "cli/Options.h"

namespace cli {

int Split(const Args& a);
int Merge(const Args& a);
int List(const Args& a);
int Test(const Args& a);
int Protect(const Args& a);
int Repair(const Args& a);

} // namespace cli
