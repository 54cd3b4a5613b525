// The whole program, run in the fuzzer's own process against the fake
// socket layer: its end comes back to the caller instead of ending the
// process.
#pragma once

#include <string>
#include <vector>

#include "fake_control.h"

struct FuzzRun {
    int Status;
    std::string Output;  // standard output
};

// Puts the fake back as it starts, gives it script, runs the program with
// words as its arguments and returns how it ended; Record() holds what it
// sent and called. The frames between the program's end and here are left
// by longjmp: what they held on the heap stays allocated.
FuzzRun RunInProcess(const std::vector<std::string>& words, const FakeScript& script);
