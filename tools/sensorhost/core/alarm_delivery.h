// The two ways an alarm event goes out, each run on its action's own
// thread (alarm_actions.cpp). Each returns within its time limit, or soon
// after `abandon` is set (the command is ending), and reports through `log`.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "sensorhost/core/alarm_actions.h"

namespace sensorhost {

using DeliveryLog = std::function<void(const std::string&)>;

// Runs `commandLine` without a console window, the event in its
// environment; a program still running after `limitMs` is ended.
void RunAlarmCommand(const std::string& commandLine, const AlarmNotice& notice, DWORD limitMs, HANDLE abandon,
                     const DeliveryLog& log);

// How often a webhook is tried for one event, and the pauses between tries.
inline constexpr int WebhookTries = 3;
inline constexpr DWORD WebhookBackoffMs[WebhookTries - 1] = {1000, 2000};

// POSTs the event to the webhook, each try bounded by `limitMs` from the
// connect to the answer's head.
void PostAlarmToWebhook(const WebhookTarget& target, const AlarmNotice& notice, DWORD limitMs, HANDLE abandon,
                        const DeliveryLog& log);

// "for the start of 'Temp0>80'": which event a line of the log is about.
std::string EventTold(const AlarmNotice& notice);
// Seconds with a tenth: "0.2 s".
std::string SecondsText(double ms);

}  // namespace sensorhost
