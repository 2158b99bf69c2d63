#pragma once

#include <QByteArray>
#include <cstdint>

// Everything the tool and the device's boot loader say to each other over the CDC port.

// The step of an attempt, held by its UpgradeAttempt.
enum UpgradeStep : int {
    StepFindPort = 0,
    StepHandshake = 1,
    StepBootVersion = 2,
    StepKeyState = 3,
    StepChipModel = 4,
    StepSetParams = 5,
    StepSwitchClock = 6,
    StepStartBoot = 7,
    StepWriteBlock = 8,
    StepEndFrame = 9,
    StepStopBoot = 10,
    StepInfo = 11,
    StepReset = 12,
    StepDone = 13,
};

// commands, sent exactly as they stand
inline const QByteArray CmdHandshake = QByteArray::fromHex("1e4e514d");
inline const QByteArray CmdBootVersion = QByteArray::fromHex("f0564552");
inline const QByteArray CmdKeyState = QByteArray::fromHex("f04b4559");
inline const QByteArray CmdChipModel = QByteArray::fromHex("d2434850");
inline const QByteArray CmdSetParams = QByteArray::fromHex("2d2900100e15006000bc");
inline const QByteArray CmdSwitchClock = QByteArray::fromHex("3c50574f");
inline const QByteArray CmdStartBoot = QByteArray::fromHex("4b535441");
inline const QByteArray CmdStopBoot = QByteArray::fromHex("96535450");
inline const QByteArray CmdImageInfo = QByteArray::fromHex("f0494e46");
inline const QByteArray CmdReset = QByteArray::fromHex("5a525354");

// reply bytes, looked for at any position of the received bytes
constexpr char ReplyAck = 0x78;
constexpr char ReplyBlockAck = static_cast<char>(0xA5);
constexpr char ReplyError = 0x03;

constexpr std::uint8_t FrameMarker = 0x69;

constexpr int kFrameRegionCode = 1; // the region code every data frame carries

// the chip-model reply: bytes 4 to 11 hold the model
constexpr int kChipModelReplySize = 13;
constexpr int kChipModelReplyOffset = 4;
