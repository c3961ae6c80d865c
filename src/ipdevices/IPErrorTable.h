// The shape shared by the network libraries' error tables: a code and its description; the
// family's function frames the description with the code for the operator.
#pragma once

#include <cstddef>
#include <cstdint>

struct TIPErrorEntry {
    int32_t Code;
    const char* Text;
};

// The description of Code, or Default when the table does not hold it.
template <size_t N>
const char* IPErrorDescription(const TIPErrorEntry (&table)[N], int32_t code, const char* Default) {
    for (const auto& e : table)
        if (e.Code == code) return e.Text;
    return Default;
}
