// The floor of a phone's pace, the hearing while a write goes out and the wait
// for the answer after it, on a clock that the test moves: what enters the
// port, call by call, decides.
#include <gtest/gtest.h>

#include "engine/EngineIo.h"
#include "engine/storage/SerialDevice.h"
#include "tests/fixtures/PhoneTime.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace
{

const HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
constexpr DWORD kKiB = 1024;

// One call of a write: at this time, this many bytes entered the port, and
// the write was not done (more) or was.
struct Call
{
    ULONGLONG atMs;
    DWORD bytes;
    bool more;
};

// A write as the port sees it: a call every 20 ms (as the call bound ends
// them) from the first to `endMs`, with `burst` bytes every `everyMs` from 0,
// the last call done.
std::vector<Call> Rhythm(DWORD burst, ULONGLONG everyMs, ULONGLONG endMs)
{
    std::vector<Call> calls;
    for (ULONGLONG t = 0; t <= endMs; t += 20)
        calls.push_back({t, t % everyMs == 0 ? burst : 0, t < endMs});
    return calls;
}

// Fast data, a pause, fast data again.
std::vector<Call> Pause(ULONGLONG fromMs, ULONGLONG pauseMs)
{
    std::vector<Call> calls;
    for (ULONGLONG t = 0; t <= fromMs + pauseMs + 1000; t += 20)
        calls.push_back({t, t <= fromMs || t >= fromMs + pauseMs ? 64 * kKiB : 0, true});
    calls.back().more = false;
    return calls;
}

// The floor holds over any 10 s of a write, counted in slots of 250 ms: a
// write whose last 10 to 10.25 s held less than 28 KiB ends, at the first
// call that finds it; one that keeps at least that in every window, in any
// rhythm, is never ended, nor is a call that finishes the write.
TEST(PaceFloor, AnyWindowOfAWriteNotDoneHoldsTheFloor)
{
    const struct
    {
        const char* what;
        std::vector<Call> calls;
        long failsAtMs; // -1: never
    } cases[] = {
        {"28 KiB once a window", Rhythm(28 * kKiB, 10000, 40000), -1},
        {"a byte less", Rhythm(28 * kKiB - 1, 10000, 40000), 10260},
        {"less in the first window", {{0, 28 * kKiB - 1, true}, {9980, 0, true}, {10000, 0, true}}, 10000},
        {"32 KiB every 5 s", Rhythm(32 * kKiB, 5000, 40000), -1},
        {"8 KiB every 6 s", Rhythm(8 * kKiB, 6000, 40000), 10000},
        {"8 KiB every second", Rhythm(8 * kKiB, 1000, 40000), -1},
        {"nothing after 64 KiB", Rhythm(64 * kKiB, 1000000, 20000), 10260},
        {"a pause of 10 s amid fast data", Pause(1000, 10000), -1},
        {"a pause of 10.5 s amid fast data", Pause(1000, 10500), 11260},
        // The call that finishes a write is never failed, however late.
        {"done just after a window's end", {{0, 20 * kKiB, true}, {10300, kKiB, false}}, -1},
        {"one byte still to go then", {{0, 20 * kKiB, true}, {10300, kKiB, true}}, 10300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestClock clock;
        CPaceFloor floor(clock);
        long failedAt = -1;
        for (const Call& call : c.calls)
        {
            clock.MoveTo(call.atMs);
            const HRESULT hr = floor.Took(call.bytes, call.more);
            if (FAILED(hr))
            {
                EXPECT_EQ(kTimeout, hr);
                failedAt = static_cast<long>(call.atMs);
                break;
            }
        }
        EXPECT_EQ(c.failsAtMs, failedAt);
    }
}

// A write of several calls: every call writes what is still to go, every
// byte a call wrote counts toward the floor, the phone is heard after each
// call that ended short and never after one that wrote all, and a failure
// ends the write with what went out.
TEST(PaceFloor, EveryCallOfAWriteCountsAndIsHeardWhenItEndsShort)
{
    const HRESULT kNotReady = static_cast<HRESULT>(0x80070015);
    // What one call does: the clock moves by advanceMs, then it writes at
    // most `writes` bytes, or fails.
    struct Step
    {
        ULONGLONG advanceMs;
        DWORD writes;
        HRESULT result = S_OK;
    };
    auto repeat = [](size_t times, Step step, std::vector<Step> then = {}) {
        std::vector<Step> steps(times, step);
        steps.insert(steps.end(), then.begin(), then.end());
        return steps;
    };
    const struct
    {
        const char* what;
        DWORD count;
        std::vector<Step> steps;
        HRESULT result;
        DWORD done;
        size_t hearings;
    } cases[] = {
        {"one call writes all", 128 * kKiB, {{0, 128 * kKiB}}, S_OK, 128 * kKiB, 0},
        {"1 KiB every 250 ms", 48 * kKiB, repeat(48, {250, kKiB}), S_OK, 48 * kKiB, 47},
        {"the first call's bytes hold the first window", 64 * kKiB,
         repeat(1, {0, 28 * kKiB}, repeat(40, {250, 0}, {{20, 36 * kKiB}})), S_OK, 64 * kKiB, 41},
        {"a byte less in it", 64 * kKiB, repeat(1, {0, 28 * kKiB - 1}, repeat(40, {250, 0})), kTimeout, 28 * kKiB - 1,
         40},
        {"done just after a window's end", 64 * kKiB, {{0, 20 * kKiB}, {10300, 44 * kKiB}}, S_OK, 64 * kKiB, 1},
        {"a call that fails", 64 * kKiB, {{0, 100}, {10, 0, kNotReady}}, kNotReady, 100, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestClock clock;
        CPaceFloor floor(clock);
        size_t hearings = 0;
        CHearing hearing([&] { ++hearings; }, clock);
        size_t next = 0;
        DWORD asked = c.count, done = 0;
        const std::vector<BYTE> bytes(c.count);
        const HRESULT hr = WriteAtPhonePace(
            [&](const BYTE* at, DWORD count, DWORD& written) {
                // Each call is for what is still to go.
                EXPECT_EQ(asked, count);
                EXPECT_EQ(bytes.data() + (c.count - count), at);
                if (next == c.steps.size())
                {
                    ADD_FAILURE() << "a call past the script";
                    return E_FAIL;
                }
                const Step& step = c.steps[next++];
                clock.Move(step.advanceMs);
                written = std::min(step.writes, count);
                asked -= written;
                return step.result;
            },
            bytes.data(), c.count, floor, &hearing, done);
        EXPECT_EQ(c.result, hr);
        EXPECT_EQ(c.done, done);
        EXPECT_EQ(c.hearings, hearings);
        EXPECT_EQ(c.steps.size(), next);
    }
}

// Between pieces the phone is heard once 10 ms have passed since it was last
// heard, whether between pieces or after a call that ended short.
TEST(PaceFloor, BetweenPiecesThePhoneIsHeardEvery10Ms)
{
    CTestClock clock;
    std::vector<ULONGLONG> heard;
    CHearing hearing([&] { heard.push_back(clock.NowMs()); }, clock);
    const struct
    {
        ULONGLONG atMs;
        bool stalled; // a call ended short
    } moments[] = {{9, false}, {10, false}, {15, false}, {16, true}, {25, false}, {26, false}, {40, false}};
    for (const auto& m : moments)
    {
        clock.MoveTo(m.atMs);
        if (m.stalled)
            hearing.Now();
        else
            hearing.BetweenPieces();
    }
    EXPECT_EQ((std::vector<ULONGLONG>{10, 16, 26, 40}), heard);
}

// A deadline has passed at its moment and after it, and then has no time
// left; a moment before it, one millisecond.
TEST(PaceFloor, ADeadlineHasPassedAtItsMomentAndAfter)
{
    CTestClock clock;
    clock.MoveTo(1000);
    CDeadline deadline(500, clock);
    const struct
    {
        ULONGLONG atMs;
        bool passed;
        DWORD remaining;
    } moments[] = {{1000, false, 500}, {1499, false, 1}, {1500, true, 0}, {1501, true, 0}, {90000, true, 0}};
    for (const auto& m : moments)
    {
        clock.MoveTo(m.atMs);
        EXPECT_EQ(m.passed, deadline.Passed()) << m.atMs;
        EXPECT_EQ(m.remaining, deadline.RemainingMs()) << m.atMs;
    }
    deadline.Restart(10);
    EXPECT_EQ(10u, deadline.RemainingMs());
}

// A phone behind a link that holds kLinkHoldsBytes, a millisecond at a time
// on the test clock, as the simulated phones behave: it takes `burst` bytes
// after every pause of `everyMs`, each burst whole as the bytes come (0: all
// it can, at once); it pauses pauseMs once only pauseWhenLeft bytes are
// still to come; it answers answerMs after it took the last byte.
struct PhoneRhythm
{
    DWORD burst;
    ULONGLONG everyMs;
    ULONGLONG answerMs;
    ULONGLONG pauseWhenLeft = 0, pauseMs = 0;
};

class CModelPhone
{
public:
    CModelPhone(const PhoneRhythm& rhythm, ULONGLONG bytes, CTestClock& clock)
        : m_rhythm(rhythm), m_left(bytes), m_clock(clock), m_burstAt(rhythm.burst ? rhythm.everyMs : 0)
    {
    }
    // One write call to the port: what fits goes into the link, and the call
    // waits for room up to its bound while the phone takes.
    HRESULT Call(DWORD count, DWORD& written)
    {
        written = 0;
        for (DWORD ms = 0;; ++ms)
        {
            const DWORD put = std::min<DWORD>(count - written, kLinkHoldsBytes - m_link);
            m_link += put;
            written += put;
            if (put > 0)
                m_lastEnteredMs = m_clock.NowMs();
            if (written == count || ms == kPortCallBoundMs)
                return S_OK;
            Tick();
        }
    }
    // The clock moves on by a millisecond, and the phone takes what it takes.
    void Tick()
    {
        m_clock.Move(1);
        const ULONGLONG now = m_clock.NowMs();
        if (m_rhythm.pauseMs && !m_paused && m_left <= m_rhythm.pauseWhenLeft)
        {
            m_paused = true;
            m_slowedMs = now;
            m_burstAt = std::max(m_burstAt, now + m_rhythm.pauseMs);
        }
        if (now < m_burstAt || m_left == 0)
            return;
        if (m_quota == 0)
            m_quota = m_rhythm.burst ? m_rhythm.burst : ULLONG_MAX;
        ULONGLONG take = std::min<ULONGLONG>({m_quota, m_link, m_left});
        if (m_rhythm.pauseMs && !m_paused)
            take = std::min(take, m_left - std::min(m_left, m_rhythm.pauseWhenLeft));
        m_link -= static_cast<DWORD>(take);
        m_left -= take;
        m_quota -= take;
        if (m_quota == 0)
            m_burstAt = now + m_rhythm.everyMs;
        if (m_left == 0)
            m_answerAt = m_rhythm.answerMs == ULLONG_MAX ? ULLONG_MAX : now + m_rhythm.answerMs;
    }
    bool Answered() const { return m_left == 0 && m_clock.NowMs() >= m_answerAt; }
    ULONGLONG LastEnteredMs() const { return m_lastEnteredMs; }
    ULONGLONG SlowedMs() const { return m_slowedMs; }

private:
    const PhoneRhythm m_rhythm;
    ULONGLONG m_left;
    CTestClock& m_clock;
    ULONGLONG m_burstAt;
    ULONGLONG m_quota = 0;
    DWORD m_link = 0; // bytes in the port and the link
    bool m_paused = false;
    ULONGLONG m_answerAt = ULLONG_MAX;
    ULONGLONG m_lastEnteredMs = 0, m_slowedMs = 0;
};

// The data of a program goes out in pieces of the payload, at the phone's
// pace, with one floor for the range; the answer after it is waited for once
// the last byte is in the port. A phone that takes at least 64 KiB in every
// 10 s, in any rhythm, and answers within 5 s of taking its last byte gets
// its answer heard; one that takes less fails at the floor within a window
// and a slot of when it slowed; one that answers later, or never, fails within
// 20 s of the last byte that went in.
TEST(PaceFloor, AtTheFloorInAnyRhythmAPhoneGetsItsAnswerTime)
{
    constexpr DWORD kKiBytes = 1024, kPiece = 128 * 1024;
    const ULONGLONG kNever = ULLONG_MAX;
    // An image of this many bursts and a link full of the rest: the last
    // byte goes in with the link full, a whole pause before the next burst.
    auto bursts = [](ULONGLONG count, DWORD burst) { return count * burst + kLinkHoldsBytes; };
    const struct
    {
        const char* what;
        PhoneRhythm rhythm;
        ULONGLONG bytes;
        HRESULT result;
        bool atTheFloor; // fails there, else while waiting for the answer
    } rows[] = {
        {"64 KiB every 9.9 s, answering 1 s after its last byte",
         {64 * kKiBytes, 9900, 1000},
         bursts(15, 64 * kKiBytes),
         S_OK},
        {"64 KiB every 8 s, answering 3 s after", {64 * kKiBytes, 8000, 3000}, bursts(15, 64 * kKiBytes), S_OK},
        {"64 KiB every 9.9 s, answering 5 s after", {64 * kKiBytes, 9900, 5000}, bursts(4, 64 * kKiBytes), S_OK},
        {"64 KiB every 10 s, answering 5.1 s after",
         {64 * kKiBytes, 10000, 5100},
         bursts(4, 64 * kKiBytes),
         kTimeout,
         false},
        {"36,044 bytes every 5 s, answering 4.9 s after", {36044, 5000, 4900}, bursts(4, 36044), S_OK},
        {"36,044 bytes every 5 s, answering 5.1 s after", {36044, 5000, 5100}, bursts(4, 36044), kTimeout, false},
        {"32 KiB every 5 s", {32 * kKiBytes, 5000, 0}, bursts(8, 32 * kKiBytes), S_OK},
        {"8 KiB every 1.25 s", {8 * kKiBytes, 1250, 0}, bursts(32, 8 * kKiBytes), S_OK},
        {"8 KiB every 6 s", {8 * kKiBytes, 6000, 0}, bursts(32, 8 * kKiBytes), kTimeout, true},
        {"a pause of 10 s with the last 16 KiB in the link, answering 1 s after",
         {0, 0, 1000, 16 * kKiBytes, 10000},
         256 * kKiBytes,
         S_OK},
        {"a pause of 10 s before the first byte of 16 KiB, answering 4.9 s after",
         {0, 0, 4900, 16 * kKiBytes, 10000},
         16 * kKiBytes,
         S_OK},
        {"a pause of 10 s before the first byte of 16 KiB, answering 5.1 s after",
         {0, 0, 5100, 16 * kKiBytes, 10000},
         16 * kKiBytes,
         kTimeout,
         false},
        {"a pause of 10 s amid the data", {0, 0, 0, 512 * kKiBytes, 10000}, 1024 * kKiBytes, S_OK},
        {"a pause of 10.5 s amid the data", {0, 0, 0, 512 * kKiBytes, 10500}, 1024 * kKiBytes, kTimeout, true},
        {"no answer after the data", {0, 0, kNever}, 1024 * kKiBytes, kTimeout, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CTestClock clock;
        CModelPhone phone(row.rhythm, row.bytes, clock);
        CPaceFloor floor(clock);
        const std::vector<BYTE> data(kPiece);
        HRESULT hr = S_OK;
        for (ULONGLONG sent = 0; sent < row.bytes && SUCCEEDED(hr); sent += kPiece)
        {
            DWORD done = 0;
            hr = WriteAtPhonePace([&](const BYTE*, DWORD count, DWORD& written) { return phone.Call(count, written); },
                                  data.data(), static_cast<DWORD>(std::min<ULONGLONG>(kPiece, row.bytes - sent)),
                                  floor, nullptr, done);
        }
        const bool wroteAll = SUCCEEDED(hr);
        if (wroteAll)
        {
            const CAnswerAfterData wait(clock);
            while (!phone.Answered() && !wait.Passed())
                phone.Tick();
            hr = phone.Answered() ? S_OK : kTimeout;
        }
        EXPECT_EQ(row.result, hr);
        if (SUCCEEDED(row.result))
            continue;
        EXPECT_EQ(row.atTheFloor, !wroteAll);
        if (row.atTheFloor)
        {
            EXPECT_LE(clock.NowMs(), std::max(phone.SlowedMs(), row.rhythm.everyMs) + kPaceWindowMs + 250 + 20);
        }
        else
        {
            EXPECT_LT(clock.NowMs(), phone.LastEnteredMs() + 20000);
        }
    }
}

} // namespace
