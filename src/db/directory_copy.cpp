/*
 * Stores a table of rows, six columns each, as a text file and reads it back with strict checks.
 * EncodeDirectoryCopy writes the header "QELWORKERS 1", one tab-separated line per row with
 * control bytes and '%' percent-escaped, and a closing "end N" line. DecodeDirectoryCopy accepts
 * only bytes of that exact form and yields no rows on any fault. ReadDirectoryCopy bounds the
 * file's type and size before decoding it; WriteDirectoryCopy encodes and replaces the file whole.
 */
#include "db/directory_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/posix_io.h"
#include "db/durable_file.h"

namespace qel {

namespace {

constexpr const char* kFirstLine = "QELWORKERS 1\n";
constexpr std::size_t kColumns = 6;
constexpr std::size_t kMaxRows = 100000;       // the table holds 6000 cells; far more is not a copy
constexpr off_t kMaxBytes = 64 * 1024 * 1024;  // nor is a file this large

bool escaped(unsigned char c)
{
    // Escaping tabs and line ends keeps a field inside its column and row, and escaping '%' keeps
    // escapes unambiguous. For example, a tab becomes "%09" and '%' becomes "%25". Bytes 0x80 and
    // above pass raw.
    return c < 0x20 || c == 0x7F || c == '%';
}

void appendField(std::string& out, const std::string& field)
{
    static const char* const kHex = "0123456789ABCDEF";
    for (const char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (escaped(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

int hexDigit(char c)
{
    // Only uppercase hex is taken, as the encoder writes it, so "%0a" marks the row damaged.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decodeField(const std::string& in, std::size_t from, std::size_t to, std::string& out)
{
    out.clear();
    for (std::size_t i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == '%') {
            // Fewer than three bytes left before the field's end means a truncated escape.
            if (to - i < 3)
                return false;
            const int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else if (escaped(c)) {
            return false;
        } else {
            out += static_cast<char>(c);
        }
    }
    return true;
}

}  // namespace

std::string EncodeDirectoryCopy(const DirectoryRows& rows)
{
    std::string out = kFirstLine;
    out.reserve(rows.size() * 40 + 32);
    for (const std::vector<std::string>& row : rows) {
        // Short rows are padded with empty fields and columns past the sixth are dropped, so every
        // line has exactly five tabs.
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (c > 0)
                out += '\t';
            if (c < row.size())
                appendField(out, row[c]);
        }
        out += '\n';
    }
    out += "end " + std::to_string(rows.size()) + "\n";
    return out;
}

bool DecodeDirectoryCopy(const std::string& bytes, DirectoryRows& rows, std::string& why)
{
    rows.clear();
    const std::size_t first = std::strlen(kFirstLine);
    // The header must match exactly, including its line end.
    if (bytes.compare(0, first, kFirstLine) != 0) {
        why = "not a directory copy";
        return false;
    }
    std::size_t pos = first;
    while (pos < bytes.size()) {
        const std::size_t eol = bytes.find('\n', pos);
        if (eol == std::string::npos)
            break;
        // The end line must close the file and name the row count. For example, two rows need "end
        // 2\n" as the last bytes; trailing bytes or "end 3" fail.
        if (bytes.compare(pos, 4, "end ") == 0) {
            const std::string count = bytes.substr(pos + 4, eol - pos - 4);
            if (eol + 1 != bytes.size() || count != std::to_string(rows.size())) {
                why = "its end line does not match its " + std::to_string(rows.size()) + " rows";
                rows.clear();
                return false;
            }
            return true;
        }
        // Once kMaxRows rows are read, the loop stops and the file fails as having no end line.
        if (rows.size() >= kMaxRows)
            break;
        std::vector<std::string> row(kColumns);
        std::size_t from = pos;
        for (std::size_t c = 0; c < kColumns; ++c) {
            // The first five fields end at a tab that must lie before the line end; a row with too
            // few tabs finds one past eol and is damaged.
            std::size_t to = c + 1 < kColumns ? bytes.find('\t', from) : eol;
            if (to == std::string::npos || to > eol || !decodeField(bytes, from, to, row[c])) {
                why = "row " + std::to_string(rows.size() + 1) + " is damaged";
                rows.clear();
                return false;
            }
            from = to + 1;
        }
        rows.push_back(std::move(row));
        pos = eol + 1;
    }
    why = "it ends before its end line";
    rows.clear();
    return false;
}

bool WriteDirectoryCopy(const std::string& path, const DirectoryRows& rows, std::string& why)
{
    return WriteDirectoryCopyBytes(path, EncodeDirectoryCopy(rows), why);
}

bool WriteDirectoryCopyBytes(const std::string& path, const std::string& bytes, std::string& why)
{
    // The path is added only on failure, so each reason names its file once.
    if (ReplaceFileWhole(path, bytes, why))
        return true;
    why = path + ": " + why;
    return false;
}

bool ReadDirectoryCopy(const std::string& path, DirectoryRows& rows, std::string& why)
{
    rows.clear();
    const int fd = os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = path + ": " + os::errorText(errno);
        return false;
    }
    struct stat st {};
    // O_NONBLOCK keeps opening a FIFO from hanging, and the S_ISREG check then rejects it along
    // with anything over 64 MiB.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxBytes) {
        ::close(fd);
        why = path + ": not a regular file of a sane size";
        return false;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    // Reads retry on EINTR and continue after short reads, and stop at end of file or an error.
    // The resize keeps only what was read, so a file that shrank meanwhile fails to decode rather
    // than holding zeros.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    if (!DecodeDirectoryCopy(bytes, rows, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace qel
