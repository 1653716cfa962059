// XMODEM receiver against a scripted sender on a simulated line with a
// simulated clock: the receive function advances time instead of waiting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <functional>
#include <vector>
#include "mem_exhaust.h"
#include "xmodem.h"

namespace {

constexpr u8 SOH = 1, EOT = 4, ACK = 6, NAK = 21, CAN = 24;
constexpr u64 SECOND = 1000000;
constexpr u64 BYTE_TIME = 87;  // one byte at 115200 baud, in microseconds

// A sender of the CRC variant with faults to inject. It reacts to what the
// receiver sends; its bytes reach the line one byte time apart.
struct Sender {
    std::vector<u8> file;
    u64 start_at = 0;              // ignores "C" before this time
    int bad_crc_once = -1;         // block index sent first with a broken CRC
    int bad_complement_once = -1;  // ... with a wrong complement
    int repeat_after = -1;         // after this block's ACK, repeats it once
    int skip_to = -1;              // sends this block index instead of the next, once
    int stop_in = -1;              // sends only part of this block once
    bool vanish = false;           // ... and then never answers again
    int cancel_at = -1;            // sends CAN instead of this block
    bool silent = false;           // never answers at all
    int garbage_before = 0;        // bytes of noise before answering the first "C"
    bool babble = false;           // noise without end

    // What the line carries, in order of arrival (times only grow): a queue
    // that never frees, since a freed block would feed the receiver while
    // a test has the heap exhausted.
    std::vector<std::pair<u64, u8>> line;
    size_t line_pos = 0;
    u64 now = 0;
    u64 busy_until = 0;
    std::vector<u8> from_receiver;
    std::vector<u64> c_times;
    int next = 0;  // block index to send next
    bool started = false, done = false, eot_sent = false;
    int repeated = 0;

    Sender() {
        // No allocation on the receiver's paths while memory is exhausted.
        from_receiver.reserve(1 << 16);
        line.reserve(1 << 17);
        c_times.reserve(1 << 10);
    }

    int blocks() const { return static_cast<int>((file.size() + 127) / 128); }

    void put(u8 b) {
        busy_until = std::max(busy_until, now) + BYTE_TIME;
        line.emplace_back(busy_until, b);
    }

    void send_block(int index, bool broken_crc = false, bool broken_complement = false, size_t limit = 133) {
        std::vector<u8> wire;
        const u8 num = static_cast<u8>(index + 1);
        wire.push_back(SOH);
        wire.push_back(num);
        wire.push_back(static_cast<u8>(broken_complement ? num : ~num));
        u16 crc = 0;
        for (size_t i = 0; i < 128; i++) {
            const size_t at = static_cast<size_t>(index) * 128 + i;
            const u8 d = at < file.size() ? file[at] : 26;
            wire.push_back(d);
            crc = static_cast<u16>(crc ^ (d << 8));
            for (int b = 0; b < 8; b++) crc = static_cast<u16>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        if (broken_crc) crc ^= 1;
        wire.push_back(static_cast<u8>(crc >> 8));
        wire.push_back(static_cast<u8>(crc));
        for (size_t i = 0; i < wire.size() && i < limit; i++) put(wire[i]);
    }

    void send_next() {
        if (next >= blocks()) {
            put(EOT);
            eot_sent = true;
            return;
        }
        if (next == cancel_at) {
            put(CAN);
            return;
        }
        if (next == stop_in) {
            send_block(next, false, false, 60);
            stop_in = -1;
            silent = vanish;
            return;
        }
        const bool crc = next == bad_crc_once, compl_ = next == bad_complement_once;
        if (crc) bad_crc_once = -1;
        if (compl_) bad_complement_once = -1;
        send_block(next, crc, compl_);
    }

    void react(u8 b) {
        from_receiver.push_back(b);
        if (b == 'C') c_times.push_back(now);
        if (silent || done) return;
        if (!started) {
            if (b != 'C' || now < start_at) return;
            started = true;
            for (int i = 0; i < garbage_before; i++) put(static_cast<u8>(0x55 + i));
            if (garbage_before) {
                garbage_before = 0;
                started = false;
                return;
            }
            send_next();
            return;
        }
        if (b == ACK) {
            if (eot_sent) {
                done = true;
                return;
            }
            next++;
            if (next - 1 == repeat_after && repeated++ == 0) {
                send_block(next - 1);  // as if the ACK had come late
                return;
            }
            if (next == skip_to) {
                skip_to = -1;
                send_block(next + 1);
                return;
            }
            send_next();
        } else if (b == NAK) {
            send_next();
        }
    }

    int recv(u32 timeout) {
        if (babble) {
            now += BYTE_TIME;
            return 0x55;
        }
        if (line_pos < line.size() && line[line_pos].first <= now + timeout) {
            now = std::max(now, line[line_pos].first);
            return line[line_pos++].second;
        }
        now += timeout;
        return -1;
    }
};

Sender* sender;
void send_fn(u8 b) { sender->react(b); }
int recv_fn(u32 timeout) { return sender->recv(timeout); }

std::vector<u8> bytes(size_t n) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<u8>(i * 7 + i / 256);
    return v;
}

struct Result {
    long got;
    std::vector<u8> data;
};

Result receive(Sender& s) {
    sender = &s;
    xmodem_init(send_fn, recv_fn);
    char* buf = static_cast<char*>(malloc(1024));
    Result r;
    r.got = xmodem_receive(&buf);
    if (r.got > 0) r.data.assign(buf, buf + r.got);
    free(buf);
    return r;
}

std::vector<u8> padded(const std::vector<u8>& file) {
    std::vector<u8> v = file;
    while (v.size() % 128) v.push_back(26);
    return v;
}

int count(const std::vector<u8>& v, u8 b) { return static_cast<int>(std::count(v.begin(), v.end(), b)); }

TEST(Xmodem, FilesOfEverySizeArriveWhole) {
    // 300 blocks: block numbers run past 255 to 0 and the buffer grows
    // many times from its first 1024 bytes.
    for (size_t n : {size_t(0), size_t(1), size_t(128), size_t(130), size_t(2000), size_t(300 * 128)}) {
        Sender s;
        s.file = bytes(n);
        const Result r = receive(s);
        EXPECT_EQ(r.got, static_cast<long>(padded(s.file).size())) << n;
        EXPECT_EQ(r.data, padded(s.file)) << n;
        EXPECT_EQ(s.from_receiver.front(), 'C');
        EXPECT_EQ(count(s.from_receiver, ACK), s.blocks() + 1) << n;  // every block and the EOT
        EXPECT_EQ(count(s.from_receiver, NAK), 0) << n;
        EXPECT_TRUE(s.done) << n;
    }
}

TEST(Xmodem, LateSenderIsWaitedForWithOneRequestASecond) {
    Sender s;
    s.file = bytes(200);
    s.start_at = 5 * SECOND;
    const Result r = receive(s);
    EXPECT_EQ(r.got, 256);
    EXPECT_EQ(s.c_times.size(), 6u);
    for (size_t i = 0; i < s.c_times.size(); i++) EXPECT_EQ(s.c_times[i], i * SECOND);
}

TEST(Xmodem, NoSenderGivesUpAfterTwentyPassesAndCancels) {
    Sender s;
    s.silent = true;
    const Result r = receive(s);
    EXPECT_EQ(r.got, XMODEM_ERROR_OUTOFSYNC);
    std::vector<u8> expect(20, 'C');
    expect.insert(expect.end(), 3, CAN);
    EXPECT_EQ(s.from_receiver, expect);
    EXPECT_GE(s.now, 20 * SECOND);
    EXPECT_LT(s.now, 21 * SECOND);
}

TEST(Xmodem, BadBlocksAreRefusedAndTheirRetransmissionAccepted) {
    struct Case {
        const char* fault;
        std::function<void(Sender&)> inject;
        int naks;
    };
    const Case cases[] = {
        {"wrong CRC", [](Sender& s) { s.bad_crc_once = 2; }, 1},
        {"wrong complement", [](Sender& s) { s.bad_complement_once = 2; }, 1},
        {"previous block repeated", [](Sender& s) { s.repeat_after = 1; }, 1},
        {"block number skipped", [](Sender& s) { s.skip_to = 2; }, 1},
        {"sender pauses mid-block", [](Sender& s) { s.stop_in = 2; }, 1},
        {"bad first block", [](Sender& s) { s.bad_crc_once = 0; }, 1},
        // Each noise byte costs a pass; the receiver keeps asking with "C".
        {"noise before the first block", [](Sender& s) { s.garbage_before = 5; }, 0},
    };
    for (const Case& c : cases) {
        Sender s;
        s.file = bytes(5 * 128);
        c.inject(s);
        const Result r = receive(s);
        EXPECT_EQ(r.got, 5 * 128) << c.fault;
        EXPECT_EQ(r.data, s.file) << c.fault;
        EXPECT_EQ(count(s.from_receiver, NAK), c.naks) << c.fault;
    }
}

TEST(Xmodem, CancelBySenderIsAcknowledged) {
    for (int at : {0, 3}) {
        Sender s;
        s.file = bytes(5 * 128);
        s.cancel_at = at;
        EXPECT_EQ(receive(s).got, XMODEM_ERROR_REMOTECANCEL);
        EXPECT_EQ(s.from_receiver.back(), ACK);
        EXPECT_EQ(count(s.from_receiver, CAN), 0);
    }
}

TEST(Xmodem, SenderVanishingMidBlockEndsOutOfSync) {
    Sender s;
    s.file = bytes(5 * 128);
    s.stop_in = 1;
    s.vanish = true;
    EXPECT_EQ(receive(s).got, XMODEM_ERROR_OUTOFSYNC);
    EXPECT_EQ(count(s.from_receiver, NAK), 1);
    const std::vector<u8> tail(s.from_receiver.end() - 3, s.from_receiver.end());
    EXPECT_EQ(tail, std::vector<u8>(3, CAN));
}

TEST(Xmodem, EndlessNoiseStillEndsOutOfSync) {
    Sender s;
    s.babble = true;
    const Result r = receive(s);
    EXPECT_EQ(r.got, XMODEM_ERROR_OUTOFSYNC);
    EXPECT_EQ(count(s.from_receiver, CAN), 3);
}

#ifndef KIVO_TEST_NO_EXHAUST
TEST(Xmodem, BufferThatCannotGrowEndsWithCancel) {
    Sender s;
    s.file = bytes(2000);
    MemExhaust mem;
    sender = &s;
    // Memory runs out once the first 1024 bytes are in.
    static MemExhaust* m = &mem;
    xmodem_init(send_fn, [](u32 t) {
        if (sender->next == 8) m->exhaust();
        return sender->recv(t);
    });
    char* buf = static_cast<char*>(malloc(1024));
    const long got = xmodem_receive(&buf);
    mem.release();
    EXPECT_EQ(got, XMODEM_ERROR_OUTOFMEM);
    // The buffer the receiver could not grow is still valid and holds
    // the blocks received.
    EXPECT_EQ(std::vector<u8>(buf, buf + 1024), std::vector<u8>(s.file.begin(), s.file.begin() + 1024));
    free(buf);
    const std::vector<u8> tail(s.from_receiver.end() - 3, s.from_receiver.end());
    EXPECT_EQ(tail, std::vector<u8>(3, CAN));
    EXPECT_EQ(count(s.from_receiver, ACK), 8);
}
#endif

}  // namespace
