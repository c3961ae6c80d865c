// The scramblers of settings values. They keep values from being read at a glance; they
// are not ciphers (device credentials are encrypted by the settings store instead).
//
// String scramble: for each byte of the text a count byte (bias + n), n filler bytes and
// the byte itself; every byte of the sequence is then XORed with its 1-based position's
// low bits and a fixed key.
//
// Record scramble: a stored record is a value of 120 (user) or 1024 (group) bytes:
//   0 size (32-bit LE), 4 start (32-bit LE), 8 key word (32-bit LE: bit 0 set = scrambled,
//   bits 8-15 the key byte, never 0), 12 payload.
// The payload positions 0 .. Last are chained by XOR, starting after a position s derived
// from start and wrapping round to s - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// String scrambler.
std::vector<uint8_t> ScrambleString(std::string_view plain);
// False (and out empty) when the bytes are not a scrambled string: a count byte outside the
// range the writer uses or a sequence that ends inside a character's group.
bool UnscrambleString(std::span<const uint8_t> bytes, std::string& out);

// Record scrambler.
constexpr size_t kRecordHeaderSize = 12;
constexpr size_t kUserRecordValueSize = 120;
constexpr size_t kGroupRecordValueSize = 1024;
constexpr int kUserRecordLast = 104;   // the user record is 104 bytes; one byte more is chained
constexpr int kGroupRecordLast = 1008; // the group record is 1008 bytes
constexpr size_t kGroupRecordMinValueSize = 16;

// Scrambles value in place (does nothing when its key word's bit 0 is set) and sets the
// size field to `size`. fieldBytes, when given, marks the payload positions 0 .. last that
// carry the record's fields; every other position of 0 .. last gets random filler first.
// False when value is too short for `last`.
bool ScrambleRecord(std::span<uint8_t> value, int last, uint32_t size, std::span<const bool> fieldBytes = {});
// Unscrambles value in place (does nothing when bit 0 is clear). False when value is too
// short for `last`.
bool UnscrambleRecord(std::span<uint8_t> value, int last);

// The user record's value (120 bytes).
bool ScrambleUserRecord(std::span<uint8_t> value, std::span<const bool> fieldBytes);
bool UnscrambleUserRecord(std::span<uint8_t> value);
// The group record's value (1024 bytes).
bool ScrambleGroupRecord(std::span<uint8_t> value);
// Reads a stored group value of 16 to 1024 bytes into a 1024-byte value: the chained
// positions are 0 .. stored size - 16 and the payload after them up to the record's end is
// zero, so shorter values of earlier versions read with their missing tail zero. False
// ("unreadable") for a value shorter than 16 or longer than 1024 bytes.
bool UnscrambleGroupRecord(std::span<const uint8_t> stored, std::vector<uint8_t>& value);

// Little-endian 32-bit field access used by the record layout.
uint32_t GetLE32(std::span<const uint8_t> b, size_t offset);
void PutLE32(std::span<uint8_t> b, size_t offset, uint32_t v);
