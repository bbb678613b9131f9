#pragma once
// The code page of the stored texts: personnel numbers, host names, statement texts and
// the configuration record are single-byte Windows-1251; the program's own texts are UTF-8.
#include <string>
#include <string_view>

namespace qel {

// Windows-1251 bytes to UTF-8. The one undefined byte (0x98) becomes U+FFFD.
std::string cp1251ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1251. Characters the code page lacks, and malformed UTF-8
// sequences, become '?'. lossy (when given) tells whether that happened.
std::string utf8ToCp1251(std::string_view text, bool* lossy = nullptr);

}  // namespace qel
