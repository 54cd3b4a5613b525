// A procedure run on a thread of its own beside the main one, and waited
// for: pthread_create on Linux, CreateThread on Windows (mingw's win32
// threads have no std::thread). What it shares with the caller it reads
// before it starts and writes before it ends; the caller looks at it only
// once WaitForBackground has returned.
#pragma once

#include <cstdint>

struct BackgroundWork {
    std::intptr_t Handle;  // the thread; 0: none running
    bool Started;
};

// Starts work(context) on a thread of its own. Where no thread can be
// started, it runs here and now, and has ended when this returns.
void StartBackground(BackgroundWork& work, void (*procedure)(void* context), void* context);

// Waits for the procedure started to end, then frees its thread; nothing
// where none was started or it was waited for already.
void WaitForBackground(BackgroundWork& work);
