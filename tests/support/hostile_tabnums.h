#pragma once
// Personnel numbers as the worker table may hold them: plain, Cyrillic, short, and ones
// full of the bytes a statement must escape. The station-bytes fuzz target fills its
// worker table with them; the db tests write them through the recorder.
namespace qel::test {

// Personnel number and station of each row of the worker table.
inline const char* const kHostileWorkers[][2] = {
    {"001aaa", "1"},
    {"002bbb", "2"},
    {"q\"'\\x;", "3"},
    {"\xC8\xE2\xE0\xED"
     "01",
     "1"},
    {"12", "2"},
    {"\x98\x1a\r\n--", "4"},
    {"a' OR", "3"},
};

}  // namespace qel::test
