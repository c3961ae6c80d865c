// Texts in code page 1251 (what the network libraries and their devices hold) and UTF-8
// (what the station holds), converted with iconv at the library boundary.
#pragma once

#include <string>

namespace rtl {

// Code page 1251 bytes as UTF-8 (the one unassigned byte, $98, becomes "?").
std::string Cp1251ToUtf8(const std::string& Text);
// UTF-8 as code page 1251; a character the code page lacks, or a byte that is not UTF-8,
// becomes "?".
std::string Utf8ToCp1251(const std::string& Text);

}  // namespace rtl
