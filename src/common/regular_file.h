#pragma once
// Opening a file an operator put in place (hostab.txt, ddport.sbp) for reading, without
// ever blocking: a FIFO, a device or a directory under that name is refused like a
// missing file, and the open itself does not wait for a writer to appear.
#include <cstdio>
#include <string>

namespace qel {

enum class OpenOutcome {
    Opened,      // a regular file, open for binary reading
    Missing,     // no such file (or no access to it)
    NotRegular,  // a directory, FIFO, socket or device under that name
};

struct OpenedFile {
    std::FILE* file = nullptr;  // set when outcome is Opened; the caller closes it
    OpenOutcome outcome = OpenOutcome::Missing;
    std::string kind;  // for NotRegular: "каталог", "FIFO", ... (UTF-8)
};

OpenedFile OpenRegularFile(const std::string& path);

}  // namespace qel
