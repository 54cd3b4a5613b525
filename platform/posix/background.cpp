#include "platform/background.h"

#include <pthread.h>

namespace {

struct Start {
    void (*Procedure)(void*);
    void* Context;
};

void* RunStart(void* start)
{
    Start* given = static_cast<Start*>(start);
    given->Procedure(given->Context);
    delete given;
    return nullptr;
}

}  // namespace

void StartBackground(BackgroundWork& work, void (*procedure)(void* context), void* context)
{
    work.Handle = 0;
    work.Started = false;
    Start* start = new Start{procedure, context};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunStart, start) != 0) {
        delete start;
        procedure(context);
        return;
    }
    static_assert(sizeof(pthread_t) <= sizeof(std::intptr_t), "a thread's id fits the handle");
    work.Handle = static_cast<std::intptr_t>(thread);
    work.Started = true;
}

void WaitForBackground(BackgroundWork& work)
{
    if (!work.Started) {
        return;
    }
    pthread_join(static_cast<pthread_t>(work.Handle), nullptr);
    work.Started = false;
    work.Handle = 0;
}
