/*
 * Scrambles and restores strings and fixed-size records. A string turns each character into a
 * group of count byte, random fillers and the character, and then mixes every byte with its
 * position. A record is changed in place: its header holds size, start and key word as
 * little-endian values at offsets 0, 4 and 8, and the payload is XORed in a chain where each key
 * byte depends on the plain byte before it. The lowest bit of the key word tells whether the
 * payload is scrambled. Both directions must use the same constants and visiting order, or stored
 * values can no longer be read.
 */
#include "core/Scramble.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace {

// The string scrambler's constants.
constexpr uint8_t kCountBias = 0x41;   // count byte = bias + number of filler bytes
constexpr int kMaxFiller = 4;          // 1 .. 4 filler bytes per character
constexpr uint8_t kFillerLow = 0x21;   // filler codes 0x21 .. 0x7E
constexpr uint8_t kFillerHigh = 0x7E;
constexpr uint8_t kPositionMask = 0x3F;
constexpr uint8_t kKeyByte = 0xA5;

void EnsureSodium() {
    // sodium_init may be called again and then returns 1; only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialized");
}

uint32_t Random(uint32_t upperExclusive) {
    EnsureSodium();
    return randombytes_uniform(upperExclusive);
}

uint8_t Mix(uint8_t b, size_t position) {
    // XOR undoes itself, so the same call scrambles and restores. Positions count from 1 and
    // repeat every 64 bytes. Example: 0x42 at position 1 gives 0x42 ^ 0x01 ^ 0xA5 = 0xE6.
    return static_cast<uint8_t>(b ^ (static_cast<uint8_t>(position) & kPositionMask) ^ kKeyByte);
}

// s: start halved while it lies beyond the last chained position.
int StartPosition(uint32_t start, int last) {
    while (start > static_cast<uint32_t>(last)) start >>= 1;
    // Example: start 1000 with last 100 halves to 500, 250, 125 and 62. The result lies in 0 ..
    // last, provided last is not negative, which the callers check.
    return static_cast<int>(start);
}

uint32_t DrawKeyWord() {
    uint32_t kw;
    do {
        EnsureSodium();
        // The lowest bit is left clear for the scrambled flag. The second byte is the first key of
        // the chain and is drawn again while zero, as XOR with zero would change nothing.
        kw = randombytes_random() & ~1u;
    } while (((kw >> 8) & 0xFF) == 0);
    return kw;
}

// Visits every payload position but s: s + 1 .. last, then 0 .. s - 1.
template <typename F>
void ForChain(int s, int last, F f) {
    // With s = 2 and last = 4 the order is 3, 4, 0, 1.
    for (int i = s + 1; i <= last; ++i) f(i);
    for (int i = 0; i < s; ++i) f(i);
}

}  // namespace

uint32_t GetLE32(std::span<const uint8_t> b, size_t o) {
    return static_cast<uint32_t>(b[o]) | static_cast<uint32_t>(b[o + 1]) << 8 |
           static_cast<uint32_t>(b[o + 2]) << 16 | static_cast<uint32_t>(b[o + 3]) << 24;
}

void PutLE32(std::span<uint8_t> b, size_t o, uint32_t v) {
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
    b[o + 2] = static_cast<uint8_t>(v >> 16);
    b[o + 3] = static_cast<uint8_t>(v >> 24);
}

std::vector<uint8_t> ScrambleString(std::string_view plain) {
    std::vector<uint8_t> seq;
    seq.reserve(plain.size() * (kMaxFiller + 2));
    for (char c : plain) {
        // One to four fillers, so a character takes three to six bytes and the count byte lies in
        // 0x42 .. 0x45.
        int n = 1 + static_cast<int>(Random(kMaxFiller));
        seq.push_back(static_cast<uint8_t>(kCountBias + n));
        for (int k = 0; k < n; ++k)
            seq.push_back(static_cast<uint8_t>(kFillerLow + Random(kFillerHigh - kFillerLow + 1)));
        seq.push_back(static_cast<uint8_t>(c));
    }
    // Mixing waits until the sequence is complete because positions run across all groups; i + 1
    // matches the 1-based p of UnscrambleString.
    for (size_t i = 0; i < seq.size(); ++i) seq[i] = Mix(seq[i], i + 1);
    return seq;
}

bool UnscrambleString(std::span<const uint8_t> bytes, std::string& out) {
    out.clear();
    size_t p = 1;  // 1-based position
    while (p <= bytes.size()) {
        // A count outside 1 .. 4 shows that the bytes are not a scrambled string. Empty input
        // skips the loop and succeeds with an empty result.
        int n = static_cast<int>(Mix(bytes[p - 1], p)) - kCountBias;
        if (n < 1 || n > kMaxFiller) {
            out.clear();
            return false;
        }
        // Passes the count byte and the fillers: at p = 1 with two fillers the character is at 4.
        // Input that ends before it is rejected.
        p += 1 + static_cast<size_t>(n);
        if (p > bytes.size()) {
            out.clear();
            return false;
        }
        out += static_cast<char>(Mix(bytes[p - 1], p));
        ++p;
    }
    return true;
}

bool ScrambleRecord(std::span<uint8_t> value, int last, uint32_t size, std::span<const bool> fieldBytes) {
    if (last < 0 || value.size() < kRecordHeaderSize + static_cast<size_t>(last) + 1) return false;
    // An already scrambled record is left alone, so a second call does not scramble it twice.
    if (GetLE32(value, 8) & 1u) return true;
    auto payload = value.subspan(kRecordHeaderSize);
    EnsureSodium();
    uint32_t start = randombytes_random() & 0x7FFFFFFFu;
    int s = StartPosition(start, last);
    // Must come before the chain, whose keys depend on these bytes. Positions beyond the end of
    // fieldBytes count as unused too; an empty span leaves the payload as it is.
    if (!fieldBytes.empty()) {
        for (int i = 0; i <= last; ++i)
            if (static_cast<size_t>(i) >= fieldBytes.size() || !fieldBytes[static_cast<size_t>(i)])
                payload[static_cast<size_t>(i)] = static_cast<uint8_t>(Random(256));
    }
    uint32_t kw = DrawKeyWord();
    uint8_t b = static_cast<uint8_t>(kw >> 8);
    ForChain(s, last, [&](int i) {
        uint8_t plain = payload[static_cast<size_t>(i)];
        payload[static_cast<size_t>(i)] = static_cast<uint8_t>(plain ^ b);
        // The next key comes from the plain byte, not the stored one. With b = 0x10, i = 3 and
        // plain 0x41, the stored byte is 0x51 and the next key 0x41 ^ 0x13 = 0x52.
        b = static_cast<uint8_t>(plain ^ static_cast<uint8_t>((b + i) & 0xFF));
    });
    PutLE32(value, 0, size);
    PutLE32(value, 4, start);
    PutLE32(value, 8, kw | 1u);
    return true;
}

bool UnscrambleRecord(std::span<uint8_t> value, int last) {
    if (last < 0 || value.size() < kRecordHeaderSize + static_cast<size_t>(last) + 1) return false;
    uint32_t kw = GetLE32(value, 8);
    if (!(kw & 1u)) return true;
    auto payload = value.subspan(kRecordHeaderSize);
    int s = StartPosition(GetLE32(value, 4), last);
    uint8_t b = static_cast<uint8_t>(kw >> 8);
    ForChain(s, last, [&](int i) {
        uint8_t plain = static_cast<uint8_t>(payload[static_cast<size_t>(i)] ^ b);
        payload[static_cast<size_t>(i)] = plain;
        b = static_cast<uint8_t>(plain ^ static_cast<uint8_t>((b + i) & 0xFF));
    });
    // Clearing the flag marks the payload as plain, so another call returns without changing it.
    PutLE32(value, 8, kw & ~1u);
    return true;
}

bool ScrambleUserRecord(std::span<uint8_t> value, std::span<const bool> fieldBytes) {
    if (value.size() != kUserRecordValueSize) return false;
    return ScrambleRecord(value, kUserRecordLast, kUserRecordValueSize, fieldBytes);
}

bool UnscrambleUserRecord(std::span<uint8_t> value) {
    if (value.size() != kUserRecordValueSize) return false;
    return UnscrambleRecord(value, kUserRecordLast);
}

bool ScrambleGroupRecord(std::span<uint8_t> value) {
    if (value.size() != kGroupRecordValueSize) return false;
    return ScrambleRecord(value, kGroupRecordLast, kGroupRecordValueSize);
}

bool UnscrambleGroupRecord(std::span<const uint8_t> stored, std::vector<uint8_t>& value) {
    value.assign(kGroupRecordValueSize, 0);
    if (stored.size() < kGroupRecordMinValueSize || stored.size() > kGroupRecordValueSize) return false;
    std::copy(stored.begin(), stored.end(), value.begin());
    // A stored record may lack bytes at its end, and the chain then covers fewer positions: the
    // minimum size gives last = 0. The start position also depends on last, so the full length
    // would not restore a short record.
    int last = static_cast<int>(stored.size() - kGroupRecordMinValueSize);
    if (!UnscrambleRecord(value, last)) return false;
    // The payload after the chained positions up to the record's end is zero.
    for (size_t i = kRecordHeaderSize + static_cast<size_t>(last) + 1;
         i <= kRecordHeaderSize + static_cast<size_t>(kGroupRecordLast); ++i)
        value[i] = 0;
    return true;
}
