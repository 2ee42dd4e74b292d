/*
 * Times the engine's waits on a phone and checks a write's pace: CDeadline and CHearing read a
 * CClock, and CPaceFloor keeps a ring of byte counts per slot whose running sum covers the last
 * window.
 */
#include "engine/PhonePace.h"

#include "services/Log.h"

#include <algorithm>

ULONGLONG CClock::NowMs() const
{
    return GetTickCount64();
}

const CClock& CClock::System()
{
    static const CClock system;
    return system;
}

DWORD CDeadline::RemainingMs() const
{
    const ULONGLONG now = m_clock->NowMs();
    return now >= m_at ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(m_at - now, MAXDWORD));
}

CPaceFloor::CPaceFloor(const CClock& clock) : m_clock(clock), m_start(clock.NowMs()) {}

HRESULT CPaceFloor::Took(DWORD bytes, bool more)
{
    // Slots of 250 ms, counted from construction.
    const ULONGLONG slot = (m_clock.NowMs() - m_start) / kSlotMs;
    // The slots passed since the last call start empty, and the oldest go.
    for (ULONGLONG passed = std::min(slot - m_slot, kSlots + 1); passed > 0; --passed)
    {
        // Each slot newly entered reuses the ring entry of 41 slots ago; e.g. m_slot 43 and slot
        // 45 clear indices 3 and 4.
        ULONGLONG& oldest = m_counts[(slot - passed + 1) % (kSlots + 1)];
        m_sum -= oldest;
        oldest = 0;
    }
    m_slot = slot;
    m_counts[slot % (kSlots + 1)] += bytes;
    m_sum += bytes;
    // No failure on a write's last call, nor before a whole window has passed.
    if (!more || slot < kSlots || m_sum >= kEnteringFloorBytes)
        return S_OK;
    m_fell = true;
    return HResultFromWin32(ERROR_TIMEOUT);
}

CHearing::CHearing(std::function<void()> hear, const CClock& clock)
    : m_hear(std::move(hear)), m_clock(clock), m_next(clock.NowMs() + kHearEveryMs)
{
}

void CHearing::Now()
{
    // The next hearing is due 10 ms from now, however late this one came.
    m_next = m_clock.NowMs() + kHearEveryMs;
    m_hear();
}
