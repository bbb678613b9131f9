#pragma once
// Small pieces of text handling the readers of typed-in and received text share.
#include <string_view>

namespace qel {

// s without the blanks (spaces and tabs) at either end.
inline std::string_view TrimBlanks(std::string_view s)
{
    const std::size_t from = s.find_first_not_of(" \t");
    if (from == std::string_view::npos)
        return {};
    return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

}  // namespace qel
