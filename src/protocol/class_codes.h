#pragma once
// The message classes of station frames (the payload's class byte), one name each.
namespace qel {

constexpr int kClassPoll = 0xC1;           // the poll scheduler's requests and the stations' answers to them
constexpr int kClassServiceWindow = 0xC2;  // the service window's commands
constexpr int kClass79 = 0x79;             // monitor commands sent with selector 1, and their answers
constexpr int kClass7A = 0x7A;             // monitor commands with the monitor's selector, and their answers

}  // namespace qel
