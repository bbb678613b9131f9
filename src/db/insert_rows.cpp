#include "db/insert_rows.h"

namespace qel {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The letters of a plain name: no quoting, no dot, no byte above 0x7F.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '$';
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reads a statement front to back; every step either takes what it expects and moves on,
// or takes nothing.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == text_.size(); }

    void skipSpace()
    {
        while (at_ < text_.size() && isSpace(text_[at_]))
            ++at_;
    }

    bool take(char c)
    {
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    // A key word in any case, as a whole word.
    bool word(std::string_view w)
    {
        if (text_.size() - at_ < w.size())
            return false;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (upper(text_[at_ + i]) != w[i])
                return false;
        if (at_ + w.size() < text_.size() && isNameChar(text_[at_ + w.size()]))
            return false;
        at_ += w.size();
        return true;
    }

    std::string_view name()
    {
        const std::size_t from = at_;
        while (at_ < text_.size() && isNameChar(text_[at_]))
            ++at_;
        return text_.substr(from, at_ - from);
    }

    // One value: a quoted text, NULL or a decimal number.
    bool literal()
    {
        if (at_ >= text_.size())
            return false;
        const char quote = text_[at_];
        if (quote == '\'' || quote == '"')
            return quoted(quote);
        if (word("NULL"))
            return true;
        return number();
    }

private:
    // Up to the closing quote: a backslash takes the byte after it whatever it is, and a
    // doubled quote stands for one. The code page is single-byte, so no byte of a
    // character can pass for a quote or a backslash.
    bool quoted(char quote)
    {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\\') {
                if (at_ >= text_.size())
                    return false;
                ++at_;
            } else if (c == quote) {
                if (at_ < text_.size() && text_[at_] == quote)
                    ++at_;
                else
                    return true;
            }
        }
        return false;  // never closed
    }

    // [+-] digits [. digits] [e [+-] digits], or [+-] . digits [...].
    bool number()
    {
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
            ++at_;
        std::size_t digits = this->digits();
        if (take('.'))
            digits += this->digits();
        if (digits == 0)
            return false;
        if (at_ < text_.size() && upper(text_[at_]) == 'E') {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (this->digits() == 0)
                return false;
        }
        return true;
    }

    std::size_t digits()
    {
        const std::size_t from = at_;
        while (at_ < text_.size() && isDigit(text_[at_]))
            ++at_;
        return at_ - from;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<InsertRow> SplitInsertRow(std::string_view statement)
{
    Reader r(statement);
    InsertRow out;
    if (!r.word("INSERT"))
        return std::nullopt;
    r.skipSpace();
    if (!r.word("INTO"))
        return std::nullopt;
    r.skipSpace();
    out.table = r.name();
    if (out.table.empty())
        return std::nullopt;
    r.skipSpace();
    if (r.take('(')) {
        do {
            r.skipSpace();
            if (r.name().empty())
                return std::nullopt;
            r.skipSpace();
        } while (r.take(','));
        if (!r.take(')'))
            return std::nullopt;
        r.skipSpace();
    }
    if (!r.word("VALUES"))
        return std::nullopt;
    r.skipSpace();
    const std::size_t rowFrom = r.at();
    out.head = statement.substr(0, rowFrom);
    if (!r.take('('))
        return std::nullopt;
    do {
        r.skipSpace();
        if (!r.literal())
            return std::nullopt;
        ++out.values;
        r.skipSpace();
    } while (r.take(','));
    if (!r.take(')'))
        return std::nullopt;
    out.row = statement.substr(rowFrom, r.at() - rowFrom);
    r.skipSpace();
    if (r.take(';'))
        r.skipSpace();
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

}  // namespace qel
