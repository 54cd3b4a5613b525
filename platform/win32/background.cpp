#include "platform/background.h"

#include "platform/win32/windows_api.h"

namespace {

struct Start {
    void (*Procedure)(void*);
    void* Context;
};

DWORD WINAPI RunStart(LPVOID start)
{
    Start* given = static_cast<Start*>(start);
    given->Procedure(given->Context);
    delete given;
    return 0;
}

}  // namespace

void StartBackground(BackgroundWork& work, void (*procedure)(void* context), void* context)
{
    work.Handle = 0;
    work.Started = false;
    Start* start = new Start{procedure, context};
    HANDLE thread = CreateThread(nullptr, 0, RunStart, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        procedure(context);
        return;
    }
    work.Handle = reinterpret_cast<std::intptr_t>(thread);
    work.Started = true;
}

void WaitForBackground(BackgroundWork& work)
{
    if (!work.Started) {
        return;
    }
    HANDLE thread = reinterpret_cast<HANDLE>(work.Handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    work.Started = false;
    work.Handle = 0;
}
