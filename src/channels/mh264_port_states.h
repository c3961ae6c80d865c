// The states of the decoder service's ports, shared by the service and its callers.
#pragma once

#include <cstdint>

// The states of a decoder port as the service answers them (the numbers its callers know).
namespace port_state {
constexpr uint8_t kNone = 0;       // no port at that number
constexpr uint8_t kIdle = 1;       // allocated, no input
constexpr uint8_t kOpened = 2;     // an input is set; the decoder does not run
constexpr uint8_t kWaiting = 3;    // the decoder runs and waits for its stream
constexpr uint8_t kDecoding = 4;   // the decoder reads and decodes pictures
constexpr uint8_t kNotIdle = 254;  // FreePort: the port is still in use
constexpr uint8_t kBadPort = 255;  // the number is outside the port table
}  // namespace port_state
