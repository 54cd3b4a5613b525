// The end of a run for the fuzzer: where the fake's EndProcess would end the
// child of RunFaked (fake_run.cpp), it jumps back into RunInProcess.
#include "fuzz_run.h"

#include <csetjmp>
#include <vector>

#include "app/command_line.h"
#include "common/arguments.h"
#include "common/arguments.h"

namespace {

std::jmp_buf RunEnd;
FuzzRun Ended;

}  // namespace

// What the frames left by longjmp held on the heap is never freed, so no
// leak is looked for: not at the end of the process (ASAN_OPTIONS may still
// ask for it), and not after each input, where libFuzzer would also run the
// input a second time to find the leak. The flag goes after those given.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char noLeaks[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(noLeaks);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

[[noreturn]] void FakeReport(int status, const std::string& output)
{
    Ended.Status = status;
    Ended.Output = output;
    std::longjmp(RunEnd, 1);
}

FuzzRun RunInProcess(const std::vector<std::string>& words, const FakeScript& script)
{
    ResetFake();
    Script() = script;
    SetArguments(words);
    Ended = FuzzRun{-1, std::string()};
    if (setjmp(RunEnd) == 0) {
        RunProgram();
    }
    return Ended;
}
