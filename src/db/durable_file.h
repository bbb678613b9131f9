#pragma once
// Writing the recorder's small files so that they survive a power cut: a file replaced
// whole (the old one or the whole new one, whenever the machine stops) and a file that
// only grows (each append on the disk before the call returns). Both say why they failed.
#include <string>
#include <string_view>

namespace qel {

// The folder of a path, "." for a bare name.
std::string FolderOf(const std::string& path);

// Written to path + ".tmp", synced and renamed over path; the rename synced too.
bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string& why);

// Appended to the end of path (created when missing) and synced; a file made here has its
// name synced as well. A failed append may leave part of the bytes at the end.
bool AppendDurably(const std::string& path, std::string_view bytes, std::string& why);

// from renamed to to, the rename synced.
bool MoveFileDurably(const std::string& from, const std::string& to, std::string& why);
// path removed, the removal synced; true when there is no such file.
bool RemoveFileDurably(const std::string& path, std::string& why);

// The name a damaged file of the recorder is kept under beside itself: path + ".bad-"
// and the local time, "YYYYMMDD-HHMMSS", and "-1", "-2"... where that name is taken.
std::string BadFileName(const std::string& path);

// The whole of a regular file. false with why empty when there is no such file, with why
// set when it cannot be read (or is no regular file).
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why);

}  // namespace qel
