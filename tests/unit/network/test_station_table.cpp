/*
 * Tests StationTable, which reads hostab.txt from a given directory into at most 100 slots of
 * station number, host text and port, and answers lookups by station, slot and sent-to address.
 * ReadHostTable returns 0 on success; -1 when the file is missing or no regular file, after one
 * message box and with the table untouched; otherwise one more than the stations read before the
 * refused line, keeping the old count although entries already read are stored. Lines are "station
 * host port" with # or ; comments, blank lines and LF, CR or CR LF ends; numbers parse like atoi,
 * and a last line without a line end is dropped. Each test gets its own temporary directory, and
 * message boxes and service-list lines are recorded.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/posix_io.h"
#include "common/views.h"
#include "network/station_table.h"
#include "support/fakes.h"

using namespace qel;

namespace {

// A fresh directory per test, removed afterwards.
class HostFile : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the writable buffer and creates the directory; a null result
    // stops the test before anything is written. Pointing views at boxes makes every box the table
    // raises land in boxes.shown.
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qel-hostab-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        views.boxes = &boxes;
    }
    // remove_all also clears the FIFOs, sockets, links and directories some tests put in place of
    // the file.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Binary mode keeps CR and NUL bytes as given; the temporary stream closes at the end of the
    // statement, so the file is complete before the table reads it.
    void write(const std::string& bytes)
    {
        std::ofstream(std::filesystem::path(dir) / "hostab.txt", std::ios::binary) << bytes;
    }

    std::string dir;
    Views views;
    test::ScriptedBoxes boxes;
};

std::string lines(int first, int count, const char* end = "\n")
{
    std::string s;
    for (int i = first; i < first + count; ++i)
        s += std::to_string(i) + " 10.0.0." + std::to_string(i % 250) + " " + std::to_string(4000 + i) + end;
    return s;
}

// result is what ReadHostTable returns and count the table's count afterwards; a refused line
// leaves count 0 here because each case reads into a fresh table.
struct Case {
    const char* name;
    std::string file;
    int result;
    int count;
};

}  // namespace

TEST_F(HostFile, ReadingTable)
{
    const std::string longHost(64, '1');
    // Line length limits include the line end: "1 h 1", 1017 spaces and LF make 1023 bytes and are
    // read, while 1018 spaces make 1024 and refuse the line. Fields allow 99 characters and hosts
    // 63. A refused line returns one more than the stations read before it, so "two fields stop"
    // gives 3 after two stations.
    const std::vector<Case> cases = {
        {"example file",
         "# stations of the charging room\n1   192.168.1.101  4001\n2   192.168.1.102  4001\n"
         "; spare\n3   192.168.1.103  4002\n",
         0, 3},
        {"101 lines keep 100", lines(1, 101), 0, 100},
        {"comments after leading blanks", " \t# a\n  ;b\n1 h 1\n", 0, 1},
        {"CR LF with an empty line", "1 h 1\r\n\r\n2 h 2\r\n", 0, 2},
        {"CR only", "1 h 1\r\r2 h 2\r", 0, 2},
        {"blank-only line stops", "1 h 1\n   \n2 h 2\n", 2, 0},
        {"two fields stop", "1 h 1\n2 h 2\n3 h\n4 h 4\n", 3, 0},
        {"last line without line end ignored", "1 h 1\n2 h 2", 0, 1},
        {"unterminated blank last line ignored", "1 h 1\n   ", 0, 1},
        {"empty file", "", 0, 0},
        {"fields beyond the third ignored", "1 h 1 extra words\n", 0, 1},
        {"malformed after 100 entries gives 101", lines(1, 100) + "x\n", 101, 0},
        {"line over 1023 bytes rejected", "1 h 1\n2 h 2" + std::string(1018, ' ') + "\n3 h 3\n", 2, 0},
        {"line of exactly 1023 bytes read", "1 h 1" + std::string(1017, ' ') + "\n", 0, 1},
        {"field over 99 characters rejected", "1 h 1\n2 h " + std::string(100, '5') + "\n", 2, 0},
        {"field of 99 characters read", "1 h " + std::string(99, '0') + "\n", 0, 1},
        {"host over 63 characters rejected", "1 " + longHost + " 1\n", 1, 0},
        {"host of 63 characters read", "1 " + longHost.substr(1) + " 1\n", 0, 1},
    };
    // Every case rewrites the same file and reads it into a new table; none lacks the file, so no
    // box may appear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        StationTable table(dir, views);
        EXPECT_EQ(table.ReadHostTable(), c.result);
        EXPECT_EQ(table.count(), c.count);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(HostFile, ValuesOfTheExampleFile)
{
    write("# stations of the charging room\n1   192.168.1.101  4001\n2   192.168.1.102  4001\n"
          "; spare\n3   192.168.1.103  4002\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    EXPECT_EQ(table.entry(2).station, 3);
    EXPECT_STREQ(table.entry(2).host, "192.168.1.103");
    EXPECT_EQ(table.entry(2).port, 4002);
    std::string text;
    // FormatStationEntry returns 0 and fills the text for a slot below the count, and 1 for slot 3
    // or -1; stationOfSlot answers 0 outside the table.
    EXPECT_EQ(table.FormatStationEntry(0, text), 0);
    EXPECT_EQ(text, "1   192.168.1.101:4001");
    EXPECT_EQ(table.FormatStationEntry(3, text), 1);
    EXPECT_EQ(table.FormatStationEntry(-1, text), 1);
    EXPECT_EQ(table.stationOfSlot(1), 2);
    EXPECT_EQ(table.stationOfSlot(3), 0);
    EXPECT_EQ(table.stationOfSlot(-1), 0);
}

TEST_F(HostFile, The100EntriesAreTheFirst100Lines)
{
    // All 101 lines are well formed, yet only the first 100 are stored and the 101st is dropped
    // without making the result nonzero.
    write(lines(1, 101));
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    EXPECT_EQ(table.entry(99).station, 100);
    EXPECT_EQ(table.FindSlotByStation(101), -1);
}

TEST_F(HostFile, NumbersAreReadLikeAtoi)
{
    // Fields read like atoi: an optional sign, digits up to the first other character, 0 when no
    // digit leads, so "0x10" stops at the x; values past the int range are held at its limits.
    write("+7 h -12\n-3 h 40x1\nabc h 4001\n12abc h  \t99999999999999\n0x10 h -99999999999\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    ASSERT_EQ(table.count(), 5);
    EXPECT_EQ(table.entry(0).station, 7);
    EXPECT_EQ(table.entry(0).port, -12);
    EXPECT_EQ(table.entry(1).station, -3);
    EXPECT_EQ(table.entry(1).port, 40);
    EXPECT_EQ(table.entry(2).station, 0);  // not a number
    EXPECT_EQ(table.entry(3).station, 12);
    EXPECT_EQ(table.entry(3).port, 2147483647);  // held at the limit, never overflowing
    EXPECT_EQ(table.entry(4).station, 0);
    EXPECT_EQ(table.entry(4).port, -2147483647 - 1);
}

TEST_F(HostFile, MissingFileRaisesTheBoxAndKeepsTheTable)
{
    write("1 10.0.0.1 4001\n2 10.0.0.2 4002\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    // With the file gone after a good read, the next read reports -1, raises one box and leaves
    // both entries as they were.
    std::filesystem::remove(std::filesystem::path(dir) / "hostab.txt");

    EXPECT_EQ(table.ReadHostTable(), -1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Ошибка");
    EXPECT_EQ(boxes.shown[0].text, "Нет файла hostab.txt");
    EXPECT_EQ(table.count(), 2);
    EXPECT_STREQ(table.entry(1).host, "10.0.0.2");
}

TEST_F(HostFile, FileThatOpensButCannotBeReadIsTreatedAsMissing)
{
    write("1 10.0.0.1 4001\n2 10.0.0.2 4002\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    std::filesystem::remove(std::filesystem::path(dir) / "hostab.txt");
    // A directory where the file should be fails like a missing file, with the same box, and the
    // two stations stay.
    std::filesystem::create_directory(std::filesystem::path(dir) / "hostab.txt");  // opens, reads nothing

    EXPECT_EQ(table.ReadHostTable(), -1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Нет файла hostab.txt");
    EXPECT_EQ(table.count(), 2);
}

TEST_F(HostFile, AnythingButARegularFileCountsAsMissingAndNeverBlocks)
{
    // A FIFO would hold open() until a writer came: it must be refused without opening.
    const std::filesystem::path path = std::filesystem::path(dir) / "hostab.txt";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* told;
    };
    const Case cases[] = {
        {"directory", [&] { std::filesystem::create_directory(path); },
         "hostab.txt: каталог, а не файл; таблица станций не изменена"},
#ifndef _WIN32  // no FIFOs, sockets in the file system or /dev there
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "hostab.txt: FIFO, а не файл; таблица станций не изменена"},
        {"socket",
         [&] {
             // A socket bound to a path leaves a socket node there after close, which is what the
             // table has to refuse.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(fd);
         },
         "hostab.txt: сокет, а не файл; таблица станций не изменена"},
        {"device", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "hostab.txt: устройство, а не файл; таблица станций не изменена"},
#endif
    };
    // Each case first reads a good file, then puts another kind of node in its place; the read
    // must return -1, raise the usual box once and add one service-list line naming what it found,
    // with the count still 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("1 10.0.0.1 4001\n2 10.0.0.2 4002\n");
        test::RecordingLines list;
        views.serviceList = &list;
        boxes.shown.clear();
        StationTable table(dir, views);
        ASSERT_EQ(table.ReadHostTable(), 0);
        std::filesystem::remove(path);
        c.make();

        EXPECT_EQ(table.ReadHostTable(), -1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Нет файла hostab.txt");
        EXPECT_EQ(list.lines, std::vector<std::string>{c.told});
        EXPECT_EQ(table.count(), 2);
        // remove_all also takes a directory, so the next case's write creates a regular file
        // again.
        std::filesystem::remove_all(path);
    }
}

TEST_F(HostFile, JunkIsToldOnceWithTheRefusedLineAndTheStationsRead)
{
    const std::string valid = "# room 1\r\n1 10.0.0.1 4001\r\n\r\n2 10.0.0.2 4002\r\n";
    struct Case {
        const char* name;
        std::string file;
        int result;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {"binary bytes",
         std::string("\x01\x02\x7F\xFF\xFE\n", 6),
         1,
         {"hostab.txt: строка 1 не принята (меньше трёх полей: номер станции, адрес, порт); чтение остановлено, "
          "прочитано станций: 0, в таблице станций: 0"}},
        {"one 1 MB line",
         std::string(1 << 20, 'x') + "\n",
         1,
         {"hostab.txt: строка 1 не принята (строка длиннее 1023 байт); чтение остановлено, прочитано станций: 0, "
          "в таблице станций: 0"}},
        {"overlong field after good lines",
         valid + "3 10.0.0.3 " + std::string(100, '4') + "\r\n",
         3,
         {"hostab.txt: строка 5 не принята (поле длиннее 99 знаков); чтение остановлено, прочитано станций: 2, "
          "в таблице станций: 0"}},
        {"overlong host",
         valid + "3 " + std::string(64, '1') + " 4003\n",
         3,
         {"hostab.txt: строка 5 не принята (адрес длиннее 63 знаков); чтение остановлено, прочитано станций: 2, "
          "в таблице станций: 0"}},
        {"NUL-only line",
         valid + std::string(5, '\0') + "\n",
         3,
         {"hostab.txt: строка 5 не принята (в строке одни пробелы и управляющие символы); чтение остановлено, "
          "прочитано станций: 2, в таблице станций: 0"}},
        {"comments only", "# none yet\n; none\n", 0, {"hostab.txt: прочитано станций: 0"}},
        {"host that is no IPv4 address",
         valid + "3 st-3.local 4003\n4 10.0.0.4 4004\n5 \xC0\xC1 4005\n",
         0,
         {"hostab.txt: строка 5: «st-3.local» не адрес IPv4, станция недостижима (всего строк с таким адресом: 2)"}},
        {"last line without a line end",
         valid + "3 10.0.0.3 4003",
         0,
         {"hostab.txt: последняя строка 5 без конца строки не прочитана; её станция не добавлена"}},
        {"unterminated comment says nothing", valid + "# end", 0, {}},
        {"more than 100 stations",
         lines(1, 102),
         0,
         {"hostab.txt: станций больше 100; не взяты строки: 2, первая из них 101"}},
        {"station numbers and ports out of range",
         valid + "0 10.0.0.3 4003\n101 10.0.0.4 70000\n3 10.0.0.5 -1\n",
         0,
         {"hostab.txt: строка 5: номер станции 0 вне 1..100, её ячейки не опрашиваются (всего таких строк: 2)",
          "hostab.txt: строка 6: порт 70000 вне 1..65535, станция недостижима (всего таких строк: 2)"}},
        {"a station twice",
         valid + "1 10.0.0.9 4009\n",
         0,
         {"hostab.txt: строка 5: станция 1 уже есть в строке 2; кадры идут по первой"}},
        {"good file says nothing", valid, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        test::RecordingLines list;
        // A fresh service list per case, so each case's lines are compared alone.
        views.serviceList = &list;
        StationTable table(dir, views);
        EXPECT_EQ(table.ReadHostTable(), c.result);
        EXPECT_EQ(list.lines, c.told);
    }
    // None of these cases raises a box; everything goes to the service list.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(HostFile, MalformedLineKeepsTheOldCountButStoresTheEntriesBeforeIt)
{
    write("1 10.0.0.1 4001\n2 10.0.0.2 4002\n3 10.0.0.3 4003\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    // A numeric address set by hand shows whether the next read touches it.
    table.entry(0).address = 0x0100000A;

    write("7 10.0.0.77 5007\n8 10.0.0.8\n");
    // The new file's second line has two fields, so the result is 2 (one station read plus one),
    // the count stays 3, slot 0 now holds station 7 and slot 1 still holds station 2 from the
    // earlier read.
    EXPECT_EQ(table.ReadHostTable(), 2);
    EXPECT_EQ(table.count(), 3);
    EXPECT_EQ(table.entry(0).station, 7);
    EXPECT_STREQ(table.entry(0).host, "10.0.0.77");  // longer text replaced whole
    EXPECT_EQ(table.entry(1).station, 2);
    // Reading never touches the numeric addresses: the next send brings them up to date.
    EXPECT_EQ(table.entry(0).address, 0x0100000Au);

    write("5 h 1\n");
    // A good read sets the count to the new number of stations, even when it shrinks.
    EXPECT_EQ(table.ReadHostTable(), 0);
    EXPECT_EQ(table.count(), 1);
    EXPECT_STREQ(table.entry(0).host, "h");
}

TEST_F(HostFile, DirectoryWithOrWithoutTrailingSlash)
{
    write("1 h 1\n");
    // A trailing slash is accepted, setDirectory without one reads the same file, and directory()
    // returns the path as last set.
    StationTable table(dir + "/", views);
    EXPECT_EQ(table.ReadHostTable(), 0);
    table.setDirectory(dir);
    EXPECT_EQ(table.ReadHostTable(), 0);
    EXPECT_EQ(table.directory(), dir);
}

TEST_F(HostFile, DuplicateStationNumbersSendToTheFirst)
{
    write("5 10.0.0.1 4001\n6 10.0.0.2 4001\n5 10.0.0.3 4001\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    // Station 5 is in slots 0 and 2; the lookup returns the lowest slot, so frames go by the first
    // line.
    EXPECT_EQ(table.FindSlotByStation(5), 0);
    EXPECT_EQ(table.FindSlotByStation(6), 1);
    EXPECT_EQ(table.FindSlotByStation(9), -1);
}

TEST_F(HostFile, AddressMatchingUsesOnlyAddressesSetBySends)
{
    write("1 10.0.0.1 4001\n2 10.0.0.2 4001\n3 10.0.0.2 4002\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    const std::uint32_t a2 = 0x0200000A;         // 10.0.0.2 in network order on a little-endian host
    // Numeric addresses are set only by sends, so right after reading no slot matches 10.0.0.2.
    EXPECT_EQ(table.FindSlotByAddress(a2), -1);  // nothing sent yet
    EXPECT_EQ(table.FindSlotByAddress(0), -1);

    table.entry(2).address = a2;
    EXPECT_EQ(table.FindSlotByAddress(a2), 2);
    table.entry(1).address = a2;  // same host, another port: the lower slot wins
    EXPECT_EQ(table.FindSlotByAddress(a2), 1);
    EXPECT_EQ(table.FindSlotByAddress(0), -1);  // 0 never matches, even with unset entries around
}

TEST_F(HostFile, OnlySlotsBelowTheCountAreSearched)
{
    write("1 h 1\n2 h 2\n");
    StationTable table(dir, views);
    ASSERT_EQ(table.ReadHostTable(), 0);
    // After shrinking to one entry, slot 1 keeps its station and address but lies beyond the
    // count, so neither lookup finds it.
    table.entry(1).address = 42;
    write("1 h 1\n");
    ASSERT_EQ(table.ReadHostTable(), 0);
    EXPECT_EQ(table.FindSlotByStation(2), -1);
    EXPECT_EQ(table.FindSlotByAddress(42), -1);
}

TEST_F(HostFile, AnyBytesGiveABoundedResultAndTerminatedHosts)
{
    // Bytes a damaged or foreign file may hold, weighted towards line ends and separators.
    const std::string alphabet = std::string("\n\r\r\n \t#;-+0123456789.abc\xFF", 25) + std::string(1, '\0');
    std::uint32_t seed = 12345;
    // A linear congruential generator returning 15 bits; the fixed seed makes every run read the
    // same 300 files.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    StationTable table(dir, views);
    for (int round = 0; round < 300; ++round) {
        std::string file;
        const std::size_t size = next() % 3000;
        for (std::size_t i = 0; i < size; ++i)
            file +=
                next() % 50 == 0 ? std::string(next() % 200, '7') : std::string(1, alphabet[next() % alphabet.size()]);
        write(file);
        const int result = table.ReadHostTable();
        // The file always exists here, so -1 may not occur; any refusal stays within one more than
        // the 100 stations.
        ASSERT_GE(result, 0);
        ASSERT_LE(result, 101);
        ASSERT_GE(table.count(), 0);
        ASSERT_LE(table.count(), 100);
        // Every slot up to kSlots, not only those below the count, must keep the last byte of its
        // host buffer NUL.
        for (int slot = 0; slot < StationTable::kSlots; ++slot)
            ASSERT_EQ(table.entry(slot).host[sizeof table.entry(slot).host - 1], '\0');
    }
}
