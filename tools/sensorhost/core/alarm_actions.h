// What an alarm does beyond the console: a program run (--on-alarm) and a
// POST to a webhook (--alarm-webhook), once per start and once per end.
// Sampling hands each event over and goes on at its pace: every action has
// its own bounded queue and one worker thread, so that a program that hangs
// or a receiver that never answers delays only the events behind it, never a
// sample, a row or a frame (nor the other action).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "sensorhost/core/alarm_notice.h"
#include "sensorhost/core/host.h"

namespace sensorhost {

// The program's variables, names and UTF-8 values, in a fixed order.
std::vector<std::pair<std::string, std::string>> AlarmVariables(const AlarmNotice& notice);
// The webhook's body: one JSON object, UTF-8.
std::string WebhookBody(const AlarmNotice& notice);

// Where a webhook's POSTs go: plain HTTP only.
struct WebhookTarget {
    std::string host;  // a name or an address, without IPv6's brackets
    std::string port;  // "80" when the URL names none
    std::string hostField;  // the Host header: as the URL writes it
    std::string path;  // the request target, "/" at least
    std::string url;   // as given, for messages
};
// The target of `url`, or nullopt with `error` saying what is wrong with it
// (https is refused: sensorhost does not encrypt).
std::optional<WebhookTarget> ParseWebhookUrl(const std::string& url, std::string& error);

struct AlarmActionSettings {
    std::string command;  // a command line; empty for none
    std::optional<WebhookTarget> webhook;
};

extern const hwtools::OptionRule OnAlarmOption;
extern const hwtools::OptionRule AlarmWebhookOption;
// The help's paragraph on both options, for every command that takes them.
extern const char* const AlarmActionsHelp;
// The options' values, checked before anything loads; throws UsageError.
AlarmActionSettings AlarmActionSettingsFrom(const hwtools::ParsedCommandLine& parsed);

// Each line that an action reports (the program's exit code and time, a
// delivery, a failure, events dropped), without a line end. Called from the
// actions' threads, one call at a time.
using AlarmLog = std::function<void(const std::string&)>;

// How many events each action keeps waiting at most: when a program or a
// receiver holds the queue up, the oldest waiting event is dropped for a
// new one, and the drops are logged with their count.
inline constexpr std::size_t AlarmQueueLength = 64;
// How long the end of the command waits for the events still waiting or
// under way before it drops them (and ends a program still running).
inline constexpr unsigned AlarmDrainMs = 5000;

class AlarmActions {
public:
    AlarmActions(const AlarmActionSettings& settings, AlarmLog log);
    // Finishes, as Finish does.
    ~AlarmActions();
    AlarmActions(const AlarmActions&) = delete;
    AlarmActions& operator=(const AlarmActions&) = delete;

    // Hands an event to every action; returns at once.
    void Post(const AlarmNotice& notice);
    // Gives the events waiting or under way up to AlarmDrainMs to go out,
    // then ends what is left and logs it; later events are not taken.
    void Finish();

    class Lane;
    struct SerialLog;

private:
    std::shared_ptr<SerialLog> log_;
    std::vector<std::unique_ptr<Lane>> lanes_;
};

// Lines from the actions' threads for a command whose own thread draws the
// screen (watch's frame, record's progress line): posted by them, taken by it.
class LogMailbox {
public:
    LogMailbox();
    ~LogMailbox();
    void Post(const std::string& line);
    std::vector<std::string> Take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sensorhost
