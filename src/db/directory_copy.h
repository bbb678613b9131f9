#pragma once
// The worker directory as last loaded from the database, kept in the working directory,
// so that a server started while the database is away still knows its cells: it polls
// them and keeps what they report in the spool until the database answers.
//
// The file is text, one row of the directory query per line:
//     QELWORKERS 1
//     DATA_ID <tab> TABNUM <tab> ST <tab> UCH <tab> BRIG <tab> WTBNUM
//     ...
//     end <rows>
// A byte below 0x20, 0x7F or '%' in a field is written as %XX (two hexadecimal digits),
// so any personnel number comes back byte for byte. It is written beside its final name
// and renamed over it: a reader sees the old copy or the new one, never half of one.
#include <string>
#include <vector>

namespace qel {

using DirectoryRows = std::vector<std::vector<std::string>>;

std::string EncodeDirectoryCopy(const DirectoryRows& rows);
// False (and why) when the bytes are not a whole copy.
bool DecodeDirectoryCopy(const std::string& bytes, DirectoryRows& rows, std::string& why);

// Writes the copy to path (through path + ".tmp", synced, then renamed); false and why
// when it could not be written (the old copy, if any, stays).
bool WriteDirectoryCopy(const std::string& path, const DirectoryRows& rows, std::string& why);
// The same for a copy already encoded (EncodeDirectoryCopy).
bool WriteDirectoryCopyBytes(const std::string& path, const std::string& bytes, std::string& why);
// Reads the copy at path; false and why when there is none or it is damaged.
bool ReadDirectoryCopy(const std::string& path, DirectoryRows& rows, std::string& why);

}  // namespace qel
