#include "smtp/connection_race.h"

#include <chrono>

#include "platform/socket_connect.h"
#include "platform/socket_wait.h"

namespace {

using Clock = WaitClock;

struct Attempt {
    SOCKET Socket;
    Clock::time_point GiveUpAt;
};

// The attempts under way, oldest first, and what is to start next.
struct Race {
    const HostAddress* Addresses;
    std::size_t Count;
    // Index of the first address not yet started; it only grows, so no address is tried twice.
    std::size_t Next;
    unsigned short Port;
    long AttemptLimitMs;
    Attempt Pending[ResolvedAddressLimit];
    std::size_t PendingCount;
    Clock::time_point NextStart;
    // Stays true once a start got as far as a socket, which tells Failed from NoSocket when the
    // addresses run out.
    bool AnySocket;
};

// Takes attempt index out of the race, closing its socket unless it is
// the winner; an attempt lost lets the next start at once.
void RemoveAttempt(Race& race, std::size_t index, bool close)
{
    if (close) {
        closesocket(race.Pending[index].Socket);
        race.NextStart = Clock::now();
    }
    // Closing the gap in order keeps the list oldest first.
    for (std::size_t i = index + 1; i < race.PendingCount; ++i) {
        race.Pending[i - 1] = race.Pending[i];
    }
    --race.PendingCount;
}

void CloseAll(Race& race)
{
    while (race.PendingCount > 0) {
        RemoveAttempt(race, race.PendingCount - 1, true);
    }
}

// Starts the attempt at the next address. True when it connected at once.
bool StartNext(Race& race, SOCKET& winner)
{
    SOCKET socket = INVALID_SOCKET;
    ConnectStart start = StartConnect(race.Addresses[race.Next++], race.Port, socket);
    Clock::time_point now = Clock::now();
    race.NextStart = now + std::chrono::milliseconds(AttemptDelayMs);
    race.AnySocket = race.AnySocket || start != ConnectStart::NoSocket;
    switch (start) {
    // This socket never enters Pending, so the CloseAll that follows cannot close it.
    case ConnectStart::Connected:
        winner = socket;
        return true;
    case ConnectStart::Started:
        race.Pending[race.PendingCount++] = Attempt{socket, now + std::chrono::milliseconds(race.AttemptLimitMs)};
        return false;
    case ConnectStart::Failed:
    case ConnectStart::NoSocket:
        race.NextStart = now;
        return false;
    }
    return false;
}

bool MayStartNext(const Race& race)
{
    // With nothing pending there is nothing to wait for, so NextStart is ignored; this also lets
    // the first attempt start at once.
    return race.Next < race.Count && (race.PendingCount == 0 || Clock::now() >= race.NextStart);
}

// How long the next wait may last: until the next start is due or the
// oldest attempt runs out of time.
long NextWaitMs(const Race& race)
{
    // Needs at least one pending attempt, which RaceConnections checks before it waits.
    Clock::time_point wake = race.Pending[0].GiveUpAt;
    for (std::size_t i = 1; i < race.PendingCount; ++i) {
        wake = race.Pending[i].GiveUpAt < wake ? race.Pending[i].GiveUpAt : wake;
    }
    // Once all addresses are started, NextStart no longer counts; left in, a past time would cut
    // every later wait short.
    if (race.Next < race.Count && race.NextStart < wake) {
        wake = race.NextStart;
    }
    return MillisecondsLeft(wake);
}

void GiveUpOverdue(Race& race)
{
    Clock::time_point now = Clock::now();
    // Runs from the end because a removal shifts the later entries down, and those have been
    // checked already.
    for (std::size_t i = race.PendingCount; i > 0; --i) {
        if (now >= race.Pending[i - 1].GiveUpAt) {
            RemoveAttempt(race, i - 1, true);
        }
    }
}

// Waits for an attempt to end or the next deadline to come. Connected
// when one has connected; Failed to go on racing.
RaceOutcome AwaitAttempts(Race& race, SOCKET& winner)
{
    SOCKET sockets[ResolvedAddressLimit];
    for (std::size_t i = 0; i < race.PendingCount; ++i) {
        sockets[i] = race.Pending[i].Socket;
    }
    std::size_t ended = 0;
    switch (WaitForConnects(sockets, race.PendingCount, NextWaitMs(race), ended)) {
    case WaitResult::Failed:
        return RaceOutcome::WaitFailed;
    case WaitResult::TimedOut:
        // The time-out may only mean that the next start is due; then nothing is overdue and
        // nothing is removed.
        GiveUpOverdue(race);
        return RaceOutcome::Failed;
    case WaitResult::Ready:
        break;
    }
    if (!ConnectSucceeded(sockets[ended])) {
        RemoveAttempt(race, ended, true);
        return RaceOutcome::Failed;
    }
    winner = sockets[ended];
    // The winner must leave the list before CloseAll runs, or its socket would be closed too.
    RemoveAttempt(race, ended, false);
    return RaceOutcome::Connected;
}

}  // namespace

std::size_t InterleaveFamilies(HostAddress* addresses, std::size_t count)
{
    // The order kept never reaches past ResolvedAddressLimit of one family.
    HostAddress v6[ResolvedAddressLimit];
    HostAddress v4[ResolvedAddressLimit];
    std::size_t v6Count = 0;
    std::size_t v4Count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bool six = addresses[i].Family == AddressFamily::Ipv6;
        std::size_t& taken = six ? v6Count : v4Count;
        if (taken < ResolvedAddressLimit) {
            (six ? v6 : v4)[taken++] = addresses[i];
        }
    }
    std::size_t kept = v6Count + v4Count < ResolvedAddressLimit ? v6Count + v4Count : ResolvedAddressLimit;
    std::size_t taken6 = 0;
    std::size_t taken4 = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        bool sixNext = taken6 < v6Count && (taken4 >= v4Count || taken6 <= taken4);
        addresses[i] = sixNext ? v6[taken6++] : v4[taken4++];
    }
    return kept;
}

RaceOutcome RaceConnections(const HostAddress* addresses, std::size_t count, unsigned short port,
                            long attemptLimitMs, SOCKET& winner)
{
    Race race = {};
    race.Addresses = addresses;
    race.Count = count < ResolvedAddressLimit ? count : ResolvedAddressLimit;
    race.Port = port;
    race.AttemptLimitMs = attemptLimitMs;
    for (;;) {
        if (MayStartNext(race)) {
            if (StartNext(race, winner)) {
                CloseAll(race);
                return RaceOutcome::Connected;
            }
            continue;
        }
        // Reached when every address has been started and none is pending, and also for a count of
        // zero, which gives NoSocket.
        if (race.PendingCount == 0) {
            return race.AnySocket ? RaceOutcome::Failed : RaceOutcome::NoSocket;
        }
        RaceOutcome outcome = AwaitAttempts(race, winner);
        if (outcome != RaceOutcome::Failed) {
            CloseAll(race);
            return outcome;
        }
    }
}
