/*
 * Turns clock parts into a fraction of a day and splits texts in place at a separator.
 */
#include "core/TerTypeConst.h"

bool EncodeTimeEx(uint16_t hour, uint16_t min, uint16_t sec, uint16_t msec, rtl::TDateTime& time) {
    if (hour <= 23 && min < 60 && sec < 60 && msec < 1000) {
        int64_t ms = hour * 3600000LL + min * 60000LL + sec * 1000LL + msec;
        time = static_cast<double>(ms) / rtl::MSecsPerDay;
        return true;
    }
    if (hour == 24 && min == 0 && sec == 0 && msec == 0) {
        time = static_cast<double>(rtl::MSecsPerDay - 1) / rtl::MSecsPerDay;
        return true;
    }
    return false;
}

std::string CutToken(std::string& text, std::string_view sep) {
    // An empty separator would match at 0 and cut nothing, so it counts as not found.
    size_t p = sep.empty() ? std::string::npos : text.find(sep);
    if (p == std::string::npos) {
        std::string token = std::move(text);
        // A moved-from string has unspecified content, so it is emptied explicitly.
        text.clear();
        return token;
    }
    std::string token = text.substr(0, p);
    text.erase(0, p + sep.size());
    return token;
}

std::string CutTail(std::string& text, std::string_view sep) {
    size_t p = sep.empty() ? std::string::npos : text.find(sep);
    // Without a separator the text stays whole, unlike in CutToken; "a;b;c" cut at ";" returns
    // "b;c" and leaves "a".
    if (p == std::string::npos) return {};
    std::string tail = text.substr(p + sep.size());
    text.erase(p);
    return tail;
}
