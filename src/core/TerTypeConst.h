// Shared helpers: the time encoder that accepts the end of the day, and the cutters of
// separated settings texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/TDateTime.h"

// Record-mode bits, used alike in schedule slots, archive groups and record lists.
constexpr uint8_t RECMODE_ALARM = 0x01;
constexpr uint8_t RECMODE_MOTION = 0x02;
constexpr uint8_t RECMODE_CONTINUOUS = 0x10;
constexpr uint8_t RECMODE_MANUAL = 0x20;

// Hour 24 with the rest 0 gives 23:59:59.999; anything out of range returns false and
// leaves `time` unchanged.
bool EncodeTimeEx(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, rtl::TDateTime& time);
// Removes and returns the text before the first separator (the whole text when none).
std::string CutToken(std::string& text, std::string_view sep);
// Removes and returns what follows the first separator (empty when none).
std::string CutTail(std::string& text, std::string_view sep);
