// The table of message kinds: each record kind can be asked for, announced and decoded,
// and names its request code and its announcing event once.
#include <gtest/gtest.h>

#include <set>

#include "protocol/message_kinds.h"

using namespace qel;

namespace {

// A non-record kind must carry no decoder and no announcing event. Each record kind needs a
// decoder, a specific class, a request code in 1..255 and a nonzero event, none of them shared
// with another record kind. Both lookups must return this very table entry.
TEST(MessageKinds, EveryRecordKindHasADecoderAndItsOwnCodeAndEvent)
{
    std::set<int> codes, events;
    int records = 0;
    for (const MessageKind& k : MessageKinds()) {
        SCOPED_TRACE(std::string(k.name));
        EXPECT_FALSE(k.name.empty());
        if (k.handling != MessageHandling::Record) {
            EXPECT_EQ(k.decode, nullptr);
            EXPECT_EQ(k.announcedBy, 0);
            continue;
        }
        ++records;
        EXPECT_NE(k.decode, nullptr);
        EXPECT_NE(k.cls, kAnyClass);
        ASSERT_GT(k.code, 0);
        EXPECT_LE(k.code, 0xFF);
        EXPECT_TRUE(codes.insert(k.code).second) << "request code asked for by two kinds";
        EXPECT_NE(k.announcedBy, 0);
        EXPECT_TRUE(events.insert(k.announcedBy).second) << "event announcing two kinds";
        EXPECT_EQ(RecordKindRequestedBy(k.code), &k);
        EXPECT_EQ(RecordKindAnnouncedBy(k.announcedBy), &k);
    }
    // At least two record kinds, so the uniqueness checks have something to compare.
    EXPECT_GE(records, 2);
}

TEST(MessageKinds, NoCodeOrEventOfNoRecordFindsAKind)
{
    // Zero, a negative value and codes or events that no record kind uses all find nothing.
    for (int code : {0, 0x92, 0x9E, 0xA1, -1})
        EXPECT_EQ(RecordKindRequestedBy(code), nullptr) << code;
    for (int event : {0, 0x1040, 0x3414, 0xFFFF})
        EXPECT_EQ(RecordKindAnnouncedBy(event), nullptr) << event;
}

}  // namespace
