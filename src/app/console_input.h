#pragma once
// How the engineer's windows read what was typed into their fields. Every text has a
// defined reading: a value, or a refusal that the caller reports and acts on by sending
// nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// A field's text as typed, with the name the window shows the field under: a refusal
// says which field it was.
struct TypedField {
    std::string name;
    std::string text;
};

// A hexadecimal field: 1 to 8 hexadecimal digits, blanks around them allowed; the value
// as the 32 bits they give. Empty, other characters or more digits: no value.
std::optional<std::int32_t> ReadHexField(std::string_view text);

// A decimal field with a fallback: a whole decimal number in the 32-bit range, blanks
// around it allowed; otherwise fallback.
std::int32_t ReadDecimalField(std::string_view text, std::int32_t fallback);

// A personnel number typed into a field (UTF-8) as the bytes it is sent as: Windows-1251,
// at most maxBytes of them (the rest of a longer text is cut off). Refused when the text
// is empty or holds a character the code page lacks; refusal then says why.
struct PersonnelNumberReading {
    std::string bytes;
    const char* refusal = nullptr;
};
PersonnelNumberReading ReadPersonnelNumber(std::string_view utf8, std::size_t maxBytes);

}  // namespace qel
