// The ways out, step by step: what each does, in which order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/exit_sequence.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace qel::test;

// Wires an ExitSequence to fake views and dialog boxes and a real file log in a temporary
// directory. Each hook call is recorded as a string in done, so a test can compare the exact order
// of steps.
struct ExitRig {
    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    Views views;
    FileEventLog log{clock, dir.file("svreport.txt")};
    std::vector<std::string> done;
    // Declared after log and done, so both are already constructed when exit is built; members are
    // initialised in declaration order.
    ExitSequence exit{ExitSequence::Parts{views, log, "true"}, hooks()};

    ExitRig()
    {
        // The scripted boxes are attached here, after construction, so a test can set nextAnswer
        // before calling requested().
        views.boxes = &boxes;
        log.logSwitch = 1;
        clock.set(2026, 5, 4, 8, 30, 0);
    }
    ExitSequence::Hooks hooks()
    {
        // say builds a hook that records a fixed word; onOff builds one that records the word plus
        // "on" or "off". The braced list must follow the order of the Hooks fields.
        const auto say = [this](std::string what) { return [this, what] { done.push_back(what); }; };
        const auto onOff = [this](std::string what) {
            return [this, what](bool on) { done.push_back(what + (on ? " on" : " off")); };
        };
        return {say("polls stop"),
                onOff("closing timer"),
                onOff("shutdown timer"),
                say("answers read"),
                say("stop event"),
                [this](int code) { done.push_back("end " + std::to_string(code)); },
                [this](bool shown) { done.push_back(shown ? "window shown" : "window hidden"); }};
    }
    std::string logText() const { return readFileBytes(dir.file("svreport.txt")); }
};

TEST(ExitSequence, TheAnswersOnTheirWayAreReadBeforeTheStopEventAndTheEnd)
{
    ExitRig rig;
    // A "no" in the confirmation box leaves everything untouched and the sequence not closing.
    rig.boxes.nextAnswer = false;
    rig.exit.requested();
    EXPECT_TRUE(rig.done.empty());
    EXPECT_FALSE(rig.exit.closing());

    rig.boxes.nextAnswer = true;
    rig.exit.requested();
    EXPECT_EQ(rig.done, (std::vector<std::string>{"polls stop", "closing timer on"}));
    EXPECT_TRUE(rig.exit.closing());
    EXPECT_EQ(rig.logText(), "04.05.2026 08:30:00 \r\nExit  Programm \r\n");
    // Once closing, a further confirmation adds no steps.
    rig.exit.confirmed();  // once on its way, nothing more
    EXPECT_EQ(rig.done.size(), 2u);

    // One closing tick stops its own timer, reads the pending answers, raises the stop event and
    // ends with code 0, in that order.
    rig.exit.closingTick();
    EXPECT_EQ(rig.done, (std::vector<std::string>{"polls stop", "closing timer on", "closing timer off", "answers read",
                                                  "stop event", "end 0"}));
}

TEST(ExitSequence, TheSessionEndTakesItsStepsSecondBySecond)
{
    ExitRig rig;
    rig.exit.sessionEnding();
    EXPECT_TRUE(rig.exit.closing());
    std::vector<std::vector<std::string>> perTick;
    for (int second = 1; second <= 8; ++second) {
        rig.done.clear();
        // Each call stands for one second of the shutdown timer: the window is shown and the stop
        // event raised on the second tick, and the timer stops with end 0 on the eighth.
        rig.exit.shutdownTick();
        perTick.push_back(rig.done);
    }
    EXPECT_EQ(perTick, (std::vector<std::vector<std::string>>{
                           {}, {"window shown", "stop event"}, {}, {}, {}, {}, {}, {"shutdown timer off", "end 0"}}));
    EXPECT_TRUE(rig.views.main.visible);
    EXPECT_EQ(rig.logText(), "04.05.2026 08:30:00 \r\nShutDown Computer \r\n");
}

}  // namespace
}  // namespace qel
