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

// The floor holds over any 10 s of a write, counted in slots of 250 ms: a
// write whose last 10 to 10.25 s held less than 28 KiB ends, at the first
// call that finds it; one that keeps at least that in every window is never
// ended, nor is a call that finishes the write (phones' rhythms: below).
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
        {"nothing after 64 KiB", Rhythm(64 * kKiB, 1000000, 20000), 10260},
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
// on the test clock, as the simulated phones behave: after each pause of
// everyMs it takes `burst` bytes, whole as they come (0: all it can, at
// once); it pauses pauseMs once only pauseWhenLeft bytes are still to come;
// it answers answerMs after it took the last byte.
struct PhoneRhythm
{
    DWORD burst;
    ULONGLONG everyMs, answerMs, pauseWhenLeft, pauseMs;
};

class CModelPhone
{
public:
    CModelPhone(const PhoneRhythm& rhythm, ULONGLONG bytes, CTestClock& clock)
        : m_rhythm(rhythm), m_left(bytes), m_clock(clock), m_burstAt(rhythm.burst ? rhythm.everyMs : 0)
    {
    }
    // One write call: what fits goes into the link, and the call waits for
    // room up to its bound while the phone takes.
    HRESULT Call(DWORD count, DWORD& written)
    {
        written = 0;
        for (DWORD ms = 0;; ++ms, Tick())
        {
            const DWORD put = std::min<DWORD>(count - written, kLinkHoldsBytes - m_link);
            m_link += put;
            written += put;
            m_enteredMs = put > 0 ? m_clock.NowMs() : m_enteredMs;
            if (written == count || ms == kPortCallBoundMs)
                return S_OK;
        }
    }
    // A millisecond passes, and the phone takes what it takes.
    void Tick()
    {
        const ULONGLONG now = m_clock.NowMs() + 1;
        m_clock.MoveTo(now);
        if (m_rhythm.pauseMs > 0 && !m_paused && m_left <= m_rhythm.pauseWhenLeft)
        {
            m_paused = true;
            m_burstAt = now + m_rhythm.pauseMs;
        }
        if (now < m_burstAt || m_left == 0)
            return;
        m_quota = m_quota > 0 ? m_quota : m_rhythm.burst > 0 ? m_rhythm.burst : ULLONG_MAX;
        const ULONGLONG beforePause = m_paused ? 0 : std::min(m_left, m_rhythm.pauseWhenLeft);
        const ULONGLONG take = std::min<ULONGLONG>({m_quota, m_link, m_left - beforePause});
        m_link -= static_cast<DWORD>(take);
        m_left -= take;
        m_quota -= take;
        m_burstAt = m_quota == 0 ? now + m_rhythm.everyMs : m_burstAt;
        m_answerAt = m_left == 0 && m_rhythm.answerMs != ULLONG_MAX ? now + m_rhythm.answerMs : m_answerAt;
    }
    bool Answered() const { return m_left == 0 && m_clock.NowMs() >= m_answerAt; }
    ULONGLONG EnteredMs() const { return m_enteredMs; }

private:
    const PhoneRhythm m_rhythm;
    ULONGLONG m_left;
    CTestClock& m_clock;
    ULONGLONG m_burstAt, m_quota = 0, m_answerAt = ULLONG_MAX, m_enteredMs = 0;
    DWORD m_link = 0; // bytes in the port and the link
    bool m_paused = false;
};

// The data of a program goes out in pieces of the payload with one floor for
// the range, and the answer is waited for once the last byte is in the port.
// A phone that takes at least 64 KiB in every 10 s, in any rhythm, and
// answers within 5 s of taking its last byte is heard; one that takes less
// fails at the floor; one that answers later, or never, fails; none is
// waited for 20 s after the last byte went in.
TEST(PaceFloor, AtTheFloorInAnyRhythmAPhoneGetsItsAnswerTime)
{
    const DWORD k64 = 64 * kKiB, kPiece = 128 * kKiB;
    // So many bursts, then a link full of the rest: the last byte goes in a
    // whole pause before the burst that takes it.
    auto bursts = [](ULONGLONG count, DWORD burst) { return count * burst + kLinkHoldsBytes; };
    const struct
    {
        const char* what;
        PhoneRhythm rhythm;
        ULONGLONG bytes;
        HRESULT result;
        bool atTheFloor = false;
    } rows[] = {
        {"64 KiB every 9.9 s, answering 1 s after its last byte", {k64, 9900, 1000, 0, 0}, bursts(15, k64), S_OK},
        {"64 KiB every 8 s, answering 3 s after", {k64, 8000, 3000, 0, 0}, bursts(15, k64), S_OK},
        {"64 KiB every 9.9 s, answering 5 s after", {k64, 9900, 5000, 0, 0}, bursts(4, k64), S_OK},
        {"64 KiB every 10 s, answering 5.1 s after", {k64, 10000, 5100, 0, 0}, bursts(4, k64), kTimeout},
        {"36,044 bytes every 5 s, answering 4.9 s after", {36044, 5000, 4900, 0, 0}, bursts(4, 36044), S_OK},
        {"36,044 bytes every 5 s, answering 5.1 s after", {36044, 5000, 5100, 0, 0}, bursts(4, 36044), kTimeout},
        {"32 KiB every 5 s", {32 * kKiB, 5000, 0, 0, 0}, bursts(8, 32 * kKiB), S_OK},
        {"8 KiB every 1.25 s", {8 * kKiB, 1250, 0, 0, 0}, bursts(32, 8 * kKiB), S_OK},
        {"8 KiB every 6 s", {8 * kKiB, 6000, 0, 0, 0}, bursts(32, 8 * kKiB), kTimeout, true},
        {"a pause of 10 s with the last 16 KiB in the link, then 1 s",
         {0, 0, 1000, 16 * kKiB, 10000},
         256 * kKiB,
         S_OK},
        {"a pause of 10 s before the first byte, then 4.9 s", {0, 0, 4900, 16 * kKiB, 10000}, 16 * kKiB, S_OK},
        {"a pause of 10 s before the first byte, then 5.1 s", {0, 0, 5100, 16 * kKiB, 10000}, 16 * kKiB, kTimeout},
        {"a pause of 10 s amid the data", {0, 0, 0, 512 * kKiB, 10000}, 1024 * kKiB, S_OK},
        {"a pause of 10.5 s amid the data", {0, 0, 0, 512 * kKiB, 10500}, 1024 * kKiB, kTimeout, true},
        {"no answer after the data", {0, 0, ULLONG_MAX, 0, 0}, 1024 * kKiB, kTimeout},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CTestClock clock;
        CModelPhone phone(row.rhythm, row.bytes, clock);
        CPaceFloor floor(clock);
        const std::vector<BYTE> piece(kPiece);
        HRESULT hr = S_OK;
        for (ULONGLONG sent = 0; sent < row.bytes && SUCCEEDED(hr); sent += kPiece)
        {
            DWORD done = 0;
            hr = WriteAtPhonePace([&](const BYTE*, DWORD count, DWORD& written) { return phone.Call(count, written); },
                                  piece.data(), static_cast<DWORD>(std::min<ULONGLONG>(kPiece, row.bytes - sent)),
                                  floor, nullptr, done);
        }
        EXPECT_EQ(row.atTheFloor, FAILED(hr));
        const CAnswerAfterData wait(clock);
        while (SUCCEEDED(hr) && !phone.Answered())
        {
            hr = wait.Passed() ? kTimeout : S_OK;
            phone.Tick();
        }
        EXPECT_EQ(row.result, hr);
        EXPECT_LT(clock.NowMs(), phone.EnteredMs() + 20000);
    }
}

} // namespace
