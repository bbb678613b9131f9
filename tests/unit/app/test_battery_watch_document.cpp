// The batteries' document is made again only when it is older than its life or the
// history read has moved on; in between it is served as it was.
#include <gtest/gtest.h>

#include "app/battery_watch.h"
#include "support/fakes.h"

namespace qel {
namespace {

TEST(BatteryWatchDocument, IsServedAgainWithinItsLifeAndMadeAnewAfter)
{
    test::FakeClock clock;
    clock.set(2026, 3, 10, 12, 0, 0);
    WorkerDirectory directory;
    directory.LoadRows({{"1", "000101", "1", "1", "1", "1"}});
    BatteryWatch watch(clock, directory, {});

    std::string first, again, later;
    watch.document(first);
    EXPECT_NE(first.find("\"batteries\":[]"), std::string::npos) << first;  // none known yet

    // A discharge of 000101's battery: the document stays as made for its life...
    DischargeRecord d;
    d.dischargeCurrent = 538;
    d.dischargeTime = 600;
    d.cetBase = 700;
    d.batteryNumber = 1;
    watch.dischargeRecorded("000101", d);
    clock.ms += BatteryWatch::kDocumentLifeMs - 1;
    watch.document(again);
    EXPECT_EQ(again, first);

    // ...and is made again after it, with the battery.
    clock.ms += 1;
    watch.document(later);
    EXPECT_NE(later.find("\"batteries\":[{\"worker\":\"000101\""), std::string::npos) << later;
}

}  // namespace
}  // namespace qel
