// The database part of the status document from a server that tries the private MariaDB:
// refused, it is a fault in the database's words; connected, it counts what it commits.
// The password is never in the document.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include "support/fakes.h"
#include "support/test_server.h"

namespace qel {
namespace {

using namespace qel::test;

TEST(StatusDatabase, RefusedThenConnected)
{
    ASSERT_TRUE(devDbEnv().found) << "private database not running";
    resetTables();
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    RecordingLines lines;
    clock.ms = 1000;
    auto server = std::make_unique<Server>(testServerOptions(dir), clock, boxes, lines);
    server->terminate = [](int) {};
    LiveSettings& s = server->settings();
    s.dbHost = devDbEnv().host;
    s.dbUser = devDbEnv().user;
    s.dbPassword = "not-the-password";
    const auto database = [&] {
        std::string text;
        server->statusDocument(text);
        EXPECT_EQ(text.find(devDbEnv().password), std::string::npos) << text;
        EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["database"].toObject();
    };
    EXPECT_EQ(database()["reason"].toString(), "not connected yet");

    // The start-up's first attempt is refused: away since the start, in the database's words.
    for (int n = 0; n < 20 && !server->databaseFacts().tried; ++n) {
        server->startTick();
        server->flushRecords();
    }
    ASSERT_TRUE(server->databaseFacts().tried);
    clock.ms = 9500;
    QJsonObject db = database();
    EXPECT_EQ(db["connected"].toBool(true), false);
    EXPECT_EQ(db["state"].toString(), "fault");
    EXPECT_TRUE(db["reason"].toString().startsWith("disconnected for 8 s: 1045 Access denied for user"))
        << db["reason"].toString().toStdString();
    // The outage began with that attempt; the ones after it are the same outage.
    EXPECT_EQ(db["outages"].toInt(), 1);
    EXPECT_FALSE(db["lastOutage"].isNull());

    // "Тест" with the right password gives the recorder its login.
    s.dbPassword = devDbEnv().password;
    server->testConnection();
    server->flushRecords();
    ASSERT_TRUE(server->databaseConnected());
    server->writers().AddEvent({.age = -1, .tabNum = "TARNEX", .eventCode = 0x4001, .parameter1 = -1});
    ASSERT_TRUE(server->flushRecords());
    db = database();
    EXPECT_EQ(db["connected"].toBool(false), true);
    EXPECT_EQ(db["state"].toString(), "ok");
    EXPECT_EQ(db["reason"].toString(), "connected, nothing waiting");
    EXPECT_EQ(db["waiting"].toInt(-1), 0);
    EXPECT_GE(db["commits"].toInt(), 1);
}

}  // namespace
}  // namespace qel
