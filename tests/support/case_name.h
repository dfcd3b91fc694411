#pragma once
// Names of parameterised test cases as CTest lists them: the words given, with every character
// other than a letter or a digit dropped and the letter after it capitalised ("no on-time" gives
// "NoOnTime"); hex_name writes a number in hex after its prefix ("Groups" and 0xC7 give "GroupsC7").
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace varnix::test {

inline std::string case_name(std::string_view words) {
    std::string name;
    bool capital = true;
    for (const char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            capital = true;
            continue;
        }
        name += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        capital = false;
    }
    return name;
}

inline std::string hex_name(std::string_view prefix, std::uint32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
    return std::string(prefix) + digits;
}

}  // namespace varnix::test
