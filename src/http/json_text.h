#pragma once
// JSON text appended piece by piece, for the documents the endpoint serves.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/cp1251.h"

namespace qel {

class Json {
public:
    explicit Json(std::string& out) : s_(out) {}

    void raw(std::string_view text) { s_.append(text); }
    void raw(char c) { s_.push_back(c); }

    // "name": (the names are our own and need no escaping).
    void key(std::string_view name)
    {
        s_.push_back('"');
        s_.append(name);
        s_.append("\":", 2);
    }

    void integer(std::int64_t v)
    {
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, v);
        s_.append(text, static_cast<std::size_t>(r.ptr - text));
    }

    // Rounded to the given decimals and written as short as it reads back.
    void number(double v, int decimals)
    {
        if (!std::isfinite(v)) {
            s_.append("null", 4);
            return;
        }
        static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
        const double scale = kScale[std::clamp(decimals, 0, 4)];
        v = std::round(v * scale) / scale;
        if (v == 0)
            v = 0;  // no "-0"
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, v);
        s_.append(text, static_cast<std::size_t>(r.ptr - text));
    }

    void boolean(bool v) { v ? s_.append("true", 4) : s_.append("false", 5); }
    void null() { s_.append("null", 4); }

    // A UTF-8 text as a JSON string: quote, backslash and control characters escaped,
    // every byte that does not belong to a well-formed sequence replaced by U+FFFD.
    void text(std::string_view t)
    {
        s_.push_back('"');
        std::size_t run = 0;  // start of the bytes that go out as they are
        std::size_t i = 0;
        const auto flush = [&](std::size_t end) { s_.append(t.data() + run, end - run); };
        while (i < t.size()) {
            const auto b = static_cast<unsigned char>(t[i]);
            if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
                ++i;
                continue;
            }
            if (b >= 0x80) {
                const std::size_t n = sequenceLength(t, i);
                if (n > 0) {
                    i += n;
                    continue;
                }
                flush(i);
                s_.append("\xEF\xBF\xBD", 3);
                run = ++i;
                continue;
            }
            flush(i);
            escape(static_cast<char>(b));
            run = ++i;
        }
        flush(i);
        s_.push_back('"');
    }

    // A Windows-1251 text (the tables' own) as a JSON string.
    void cp1251Text(std::string_view t)
    {
        if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            text(t);
        else
            text(cp1251ToUtf8(t));
    }

private:
    void escape(char c)
    {
        switch (c) {
        case '"':
            s_.append("\\\"", 2);
            break;
        case '\\':
            s_.append("\\\\", 2);
            break;
        case '\n':
            s_.append("\\n", 2);
            break;
        case '\r':
            s_.append("\\r", 2);
            break;
        case '\t':
            s_.append("\\t", 2);
            break;
        case '\b':
            s_.append("\\b", 2);
            break;
        case '\f':
            s_.append("\\f", 2);
            break;
        default: {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            s_.append(u, 6);
        }
        }
    }

    // The length of the well-formed UTF-8 sequence at t[i] (a lead byte >= 0x80), or 0:
    // no overlong forms, no surrogates, nothing above U+10FFFF.
    static std::size_t sequenceLength(std::string_view t, std::size_t i)
    {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
        const unsigned char b = at(i);
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            return 0;
        }
        if (i + n > t.size() || at(i + 1) < lo || at(i + 1) > hi)
            return 0;
        for (std::size_t k = 2; k < n; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF)
                return 0;
        return n;
    }

    std::string& s_;
};

}  // namespace qel
