/*
 * Turns each alarm notice into work for background threads. AlarmActionSettingsFrom checks the
 * options first, then AlarmActions makes one Lane for each action that is configured. Post copies
 * a notice into the lanes' queues, and each lane's thread takes it out again and calls
 * RunAlarmCommand or PostAlarmToWebhook outside the lock. The lanes share one SerialLog, and an
 * event handle per lane tells a delivery under way to give up. Finish closes the queues, waits for
 * them to drain, abandons what is late and joins the threads, in that order.
 */
#include "sensorhost/core/alarm_actions.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/console.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "sensorhost/core/alarm_delivery.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/json.h"
#include "win/handles.h"

namespace sensorhost {
namespace {

// A program gets this long before it is ended; a webhook's try this long
// from its connect to the answer's head.
constexpr DWORD CommandLimitMs = 30000;
constexpr DWORD WebhookLimitMs = 5000;

// The limits in milliseconds from the environment variable `name`, else
// `fallback`. For the tests alone, which cannot wait half a minute per
// case: HWSENSORS_ALARM_COMMAND_LIMIT_MS and HWSENSORS_ALARM_WEBHOOK_LIMIT_MS.
// Not in the help: users have no need to shorten them.
DWORD LimitFromEnvironment(const wchar_t* name, DWORD fallback) {
    // The call returns the length without the NUL when the text fits, but the size it needs when
    // it does not, so 16 or more means that the buffer holds nothing usable. Zero stands for an
    // unset or empty variable.
    wchar_t text[16];
    const DWORD n = GetEnvironmentVariableW(name, text, 16);
    if (n == 0 || n >= 16) {
        return fallback;
    }
    const unsigned long ms = std::wcstoul(text, nullptr, 10);
    // Text that is no number parses as 0 and falls outside the range, as does a huge one, so both
    // give the fallback: "250" gives 250, "5" and "abc" do not count.
    return ms >= 10 && ms <= 600000 ? static_cast<DWORD>(ms) : fallback;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (a != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// These names are also what the help promises to users' scripts, and EnvironmentBlock strips
// inherited variables by their common prefix, so a new one must begin with HWSENSORS_ALARM_ too.
std::vector<std::pair<std::string, std::string>> AlarmVariables(const AlarmNotice& n) {
    return {{"HWSENSORS_ALARM_EVENT", n.event},
            {"HWSENSORS_ALARM_SOURCE", n.source},
            {"HWSENSORS_ALARM_KEY", n.key},
            {"HWSENSORS_ALARM_KIND", n.kind},
            // None when the alarm ended as its sensor went away: empty, as JSON's null.
            {"HWSENSORS_ALARM_VALUE", std::isfinite(n.value) ? hwtools::ShortestText(n.value) : std::string()},
            {"HWSENSORS_ALARM_THRESHOLD", hwtools::ShortestText(n.threshold)},
            {"HWSENSORS_ALARM_RULE", n.rule},
            {"HWSENSORS_ALARM_TIME", n.time},
            {"HWSENSORS_ALARM_HOST", n.host}};
}

std::string WebhookBody(const AlarmNotice& n) {
    return "{\"event\":" + JsonString(n.event) + ",\"source\":" + JsonString(n.source) + ",\"key\":" +
           JsonString(n.key) + ",\"kind\":" + JsonString(n.kind) + ",\"value\":" + JsonNumber(n.value) +
           ",\"threshold\":" + JsonNumber(n.threshold) + ",\"rule\":" + JsonString(n.rule) +
           ",\"time\":" + JsonString(n.time) + ",\"host\":" + JsonString(n.host) + "}";
}

std::optional<WebhookTarget> ParseWebhookUrl(const std::string& url, std::string& error) {
    for (const char c : url) {
        // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative and
        // count as control characters. Refusing CR and LF here also keeps them out of the host
        // field and path taken from the URL below.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            error = "holds a blank or a control character; write a space in the path as %20";
            return std::nullopt;
        }
    }
    if (StartsWithNoCase(url, "https://")) {
        error = "is HTTPS, which sensorhost cannot send: it POSTs plain, unencrypted HTTP only "
                "(http://HOST:PORT/PATH; a receiver on this machine or a trusted network, or a "
                "local relay that forwards over HTTPS)";
        return std::nullopt;
    }
    if (!StartsWithNoCase(url, "http://")) {
        error = "is no http:// URL (http://HOST:PORT/PATH)";
        return std::nullopt;
    }
    const std::size_t start = 7;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string authority = url.substr(start, end - start);
    WebhookTarget t;
    t.url = url;
    // This comes before the split at ':', which would otherwise take "user" in "user:pw@host" for
    // the host. An '@' in the path is not looked at.
    if (authority.find('@') != std::string::npos) {
        error = "carries a user name or password, which plain HTTP would show to the network";
        return std::nullopt;
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        // An IPv6 address has colons of its own, so the port is sought only after the bracket. For
        // "[::1]:8080" `close` is 4, the host is "::1" and the port starts at 6.
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) {
            error = "has an IPv6 address without its closing ']'";
            return std::nullopt;
        }
        t.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = "has something after its IPv6 address that is no ':PORT'";
                return std::nullopt;
            }
            port = authority.substr(close + 2);
            if (port.empty()) {
                error = "has an empty port after its ':'";
                return std::nullopt;
            }
        }
    } else {
        // An IPv6 address without brackets does not get through: "::1" leaves an empty host, and
        // "fe80::1" leaves the port ":1", which is not all digits.
        const std::size_t colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                error = "has an empty port after its ':'";
                return std::nullopt;
            }
        }
    }
    if (t.host.empty()) {
        error = "names no host (http://HOST:PORT/PATH)";
        return std::nullopt;
    }
    if (!port.empty()) {
        unsigned long number = 0;
        for (const char c : port) {
            // The size is tested before each further digit, so `number` cannot exceed 655359
            // however long the text is. A number that grows too large with its last digit, such as
            // 70000, is caught after the loop.
            if (c < '0' || c > '9' || number > 65535) {
                error = "has the port '" + hwtools::QuoteLine(port) + "', which is no number from 1 to 65535";
                return std::nullopt;
            }
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        if (number < 1 || number > 65535) {
            error = "has the port '" + hwtools::QuoteLine(port) + "', which is no number from 1 to 65535";
            return std::nullopt;
        }
        // Written anew from the number, so that "0080" becomes "80"; the Host field below keeps
        // the URL's own spelling.
        t.port = std::to_string(number);
    } else {
        t.port = "80";
    }
    t.hostField = authority;
    // The fragment is the client's own; the query goes with the path.
    std::string path = url.substr(end);
    path = path.substr(0, path.find('#'));
    // A URL may go straight from its host to the query, but a request target must begin with a
    // slash: "" becomes "/", "?x=1" becomes "/?x=1", and "/a#b" has become "/a" above.
    t.path = path.empty() ? "/" : path[0] == '?' ? "/" + path : path;
    return t;
}

// AlarmActionSettingsFrom looks the value up by this name, so the two strings must stay the same;
// so too for the option below.
const hwtools::OptionRule OnAlarmOption{"on-alarm", hwtools::ValueKind::Required, "COMMAND",
                                        "run COMMAND (a program and its arguments) at each\n"
                                        "alarm's start and end, with no window; the event is\n"
                                        "in HWSENSORS_ALARM_* variables (see below)"};
const hwtools::OptionRule AlarmWebhookOption{"alarm-webhook", hwtools::ValueKind::Required, "URL",
                                             "POST each alarm's start and end as JSON to URL,\n"
                                             "http:// only: not encrypted (see below)"};

// The figures in this text are written by hand. They repeat CommandLimitMs, WebhookLimitMs,
// WebhookTries, WebhookBackoffMs, AlarmQueueLength and AlarmDrainMs, and must be changed along
// with them.
const char* const AlarmActionsHelp =
    "--on-alarm runs COMMAND at each start and end of an alarm, without a\n"
    "console window, one at a time; its environment holds the event:\n"
    "HWSENSORS_ALARM_EVENT (start or end), _SOURCE (the sensor's name), _KEY\n"
    "(Temp0, VIN3, FAN1), _KIND (temperature, voltage, fan), _VALUE,\n"
    "_THRESHOLD, _RULE (as written), _TIME (ISO 8601 UTC) and _HOST (this\n"
    "computer's name). A script runs as \"cmd /c C:\\path\\alarm.cmd\". Its exit code\n"
    "and time are logged; after 30 s it is ended, and that is logged too.\n"
    "--alarm-webhook POSTs one JSON object per start and end, UTF-8:\n"
    "  {\"event\":\"start\",\"source\":\"CPU\",\"key\":\"Temp0\",\"kind\":\"temperature\",\n"
    "   \"value\":85.5,\"threshold\":80,\"rule\":\"CPU>80\",\"time\":\"...\",\"host\":\"...\"}\n"
    "over plain HTTP, which is NOT ENCRYPTED: anyone on the network between can\n"
    "read it (https:// is refused). An answer 2xx is a delivery; a try gets 5 s,\n"
    "and an event is tried 3 times, 1 s and 2 s apart, each failure logged.\n"
    "Neither holds up sampling: at most 64 events wait for each (beyond that the\n"
    "oldest waiting is dropped, and the drops are logged), and at the end the\n"
    "events still waiting get 5 s to go out.\n";

// An option that is absent leaves its setting empty, and the AlarmActions constructor then makes
// no lane for it. The messages of ParseWebhookUrl are worded to follow the quoted URL in the error
// thrown here.
AlarmActionSettings AlarmActionSettingsFrom(const hwtools::ParsedCommandLine& parsed) {
    AlarmActionSettings s;
    if (const auto command = parsed.Value("on-alarm")) {
        s.command = *command;
    }
    if (const auto url = parsed.Value("alarm-webhook")) {
        std::string error;
        s.webhook = ParseWebhookUrl(*url, error);
        if (!s.webhook) {
            throw hwtools::UsageError{"--alarm-webhook '" + hwtools::QuoteLine(*url) + "' " + error};
        }
    }
    return s;
}

std::string EventTold(const AlarmNotice& n) {
    return "for the " + n.event + " of '" + hwtools::QuoteLine(n.rule) + "'";
}

std::string SecondsText(double ms) { return hwtools::FixedText(ms / 1000.0, 1) + " s"; }

// One call to the user's log at a time, whichever action's thread makes it;
// a log that cannot be written (a closed pipe) must not end a thread.
struct AlarmActions::SerialLog {
    explicit SerialLog(AlarmLog f) : log(std::move(f)) {}
    // The mutex is held while the user's log runs, so that log must not call back into this
    // object: it would wait for itself.
    void operator()(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex);
        try {
            // Calling an empty std::function throws, so a missing log is passed over.
            if (log) {
                log(line);
            }
        } catch (...) {
        }
    }
    std::mutex mutex;
    AlarmLog log;
};

// An action's queue and the one thread that works through it.
class AlarmActions::Lane {
public:
    using Perform = std::function<void(const AlarmNotice&, HANDLE abandon)>;

    // The event is manual-reset and starts unset: once Abandon sets it, it stays set, so that each
    // later wait on it sees it as well.
    Lane(std::string option, Perform perform, std::shared_ptr<SerialLog> log)
        : option_(std::move(option)), perform_(std::move(perform)), log_(std::move(log)),
          abandon_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!abandon_) {
            throw std::runtime_error("cannot make an event for " + option_ + ": " +
                                     hwtools::SystemMessage(GetLastError()));
        }
        // Started last, when all that Work uses exists. If the event could not be made, the
        // constructor has thrown before this and there is no thread to join.
        worker_ = std::thread([this] { Work(); });
    }
    // Covers a lane that was never joined, as when making the second lane throws in the
    // AlarmActions constructor. Destroying a std::thread that is still joinable would end the
    // whole process.
    ~Lane() {
        if (worker_.joinable()) {
            Abandon();
            worker_.join();
        }
    }

    void Post(const AlarmNotice& notice) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (finishing_) {
                return;
            }
            // The event under way has left the queue already, so a lane can hold 64 waiting and
            // one more in hand. The 65th to wait pushes out the oldest, and TellDropped reports it
            // later from the worker or from Join.
            if (queue_.size() >= AlarmQueueLength) {
                queue_.pop_front();
                ++dropped_;
            }
            queue_.push_back(notice);
        }
        // The worker and WaitIdle wait on the same condition variable for different things, so
        // waking just one could wake the wrong one.
        changed_.notify_all();
    }

    // Closes the queue to new events but leaves those in it to be worked through; Work returns
    // once it is empty.
    void BeginFinish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_all();
    }

    // Whether every event went out before `deadline`.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // An empty queue is not enough, since the worker takes an event out before it performs it.
        // With a deadline already past, the condition is still tested once, so a lane that is done
        // counts as done.
        return changed_.wait_until(lock, deadline, [&] { return queue_.empty() && !busy_; });
    }

    // The end has come: the event under way is cut short, those waiting
    // are dropped and counted.
    void Abandon() {
        // Wakes a delivery that is waiting on this handle, which no change to the flags below
        // could do.
        SetEvent(abandon_.get());
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
            stop_ = true;
            // Counts only the events still queued; the one under way is left to its delivery to
            // report.
            unsent_ += queue_.size();
            queue_.clear();
        }
        changed_.notify_all();
    }

    // BeginFinish or Abandon must come first, or the worker waits for events forever and so does
    // this.
    void Join() {
        if (worker_.joinable()) {
            worker_.join();
        }
        // Drops since the worker last took an event have not been told yet. With the thread gone,
        // `unsent_` can be read below without the lock.
        TellDropped();
        if (unsent_ > 0) {
            (*log_)(option_ + ": " + hwtools::Counted(unsent_, "event", "events") +
                    " not acted on: sensorhost ended before " + (unsent_ == 1 ? "its" : "their") + " turn");
        }
    }

private:
    void Work() {
        for (;;) {
            AlarmNotice notice;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Testing the condition under the lock means that an event posted before the wait
                // begins is not missed.
                changed_.wait(lock, [&] { return stop_ || finishing_ || !queue_.empty(); });
                if (stop_ || queue_.empty()) {
                    return;  // finishing with nothing left, or told to stop
                }
                // The removal and `busy_` change under one lock, so WaitIdle cannot find the queue
                // empty and the lane idle while this event is still to be performed.
                notice = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
            }
            TellDropped();
            // Runs without the lock, so Post need not wait for a program or a receiver. A
            // std::exception costs this one event and is logged, and the loop goes on.
            try {
                perform_(notice, abandon_.get());
            } catch (const std::exception& e) {
                (*log_)(option_ + ": " + e.what());
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                busy_ = false;
            }
            // Lets WaitIdle look again, now that the lane may be idle.
            changed_.notify_all();
        }
    }

    void TellDropped() {
        std::size_t dropped = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Takes the count and zeroes it in one step, so each drop is reported once. The log is
            // called after the lock is released, or a slow log would hold up Post.
            std::swap(dropped, dropped_);
        }
        if (dropped > 0) {
            (*log_)(option_ + ": " + hwtools::Counted(dropped, "event", "events") + " dropped, the oldest first: " +
                    std::to_string(AlarmQueueLength) + " were waiting already");
        }
    }

    const std::string option_;
    const Perform perform_;
    const std::shared_ptr<SerialLog> log_;
    hwsupport::unique_handle abandon_;
    // Guards the queue, the two counts and the three flags below.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AlarmNotice> queue_;
    // `dropped_` counts events pushed out of a full queue and not yet told, `unsent_` those
    // cleared away by Abandon.
    std::size_t dropped_ = 0, unsent_ = 0;
    // `busy_` means an event is taken but not done; `finishing_` accepts no more but drains the
    // queue; `stop_` leaves without draining.
    bool busy_ = false, finishing_ = false, stop_ = false;
    std::thread worker_;
};

AlarmActions::AlarmActions(const AlarmActionSettings& settings, AlarmLog log)
    : log_(std::make_shared<SerialLog>(std::move(log))) {
    const std::shared_ptr<SerialLog> serial = log_;
    // Holds the log by shared pointer, not through `this`, so the log lives as long as any
    // callback that uses it.
    const DeliveryLog say = [serial](const std::string& line) { (*serial)(line); };
    if (!settings.command.empty()) {
        // Copied because the lambda runs on the lane's thread long after `settings`, a mere
        // reference, may be gone. The same goes for the webhook's target.
        const std::string command = settings.command;
        const DWORD limit = LimitFromEnvironment(L"HWSENSORS_ALARM_COMMAND_LIMIT_MS", CommandLimitMs);
        lanes_.push_back(std::make_unique<Lane>(
            "--on-alarm",
            [command, limit, say](const AlarmNotice& n, HANDLE abandon) {
                RunAlarmCommand(command, n, limit, abandon, say);
            },
            log_));
    }
    if (settings.webhook) {
        const WebhookTarget target = *settings.webhook;
        const DWORD limit = LimitFromEnvironment(L"HWSENSORS_ALARM_WEBHOOK_LIMIT_MS", WebhookLimitMs);
        lanes_.push_back(std::make_unique<Lane>(
            "--alarm-webhook",
            [target, limit, say](const AlarmNotice& n, HANDLE abandon) {
                PostAlarmToWebhook(target, n, limit, abandon, say);
            },
            log_));
    }
}

// Does nothing more if Finish was called already, as that leaves no lanes.
AlarmActions::~AlarmActions() { Finish(); }

void AlarmActions::Post(const AlarmNotice& notice) {
    for (const auto& lane : lanes_) {
        lane->Post(notice);
    }
}

void AlarmActions::Finish() {
    if (lanes_.empty()) {
        return;
    }
    // All lanes are closed before any is waited for, so they drain side by side.
    for (const auto& lane : lanes_) {
        lane->BeginFinish();
    }
    // One deadline for all lanes: if the first takes 4 s, the second gets the 1 s left, not 5 s of
    // its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AlarmDrainMs);
    for (const auto& lane : lanes_) {
        if (!lane->WaitIdle(deadline)) {
            lane->Abandon();
        }
    }
    // Joined only after each late lane has been told to give up, so that waiting for one does not
    // delay the word to the next.
    for (const auto& lane : lanes_) {
        lane->Join();
    }
    lanes_.clear();
}

struct LogMailbox::State {
    std::mutex mutex;
    std::vector<std::string> lines;
};

LogMailbox::LogMailbox() : state_(std::make_unique<State>()) {}
// Defined here because deleting State needs its full definition, which the header lacks.
LogMailbox::~LogMailbox() = default;

void LogMailbox::Post(const std::string& line) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lines.push_back(line);
}

std::vector<std::string> LogMailbox::Take() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> lines;
    // Swapping empties the mailbox and holds the lock only briefly; the lines come out in the
    // order posted, none if there are none.
    lines.swap(state_->lines);
    return lines;
}

// --- the program ---

namespace {

// The tool's own environment without any HWSENSORS_ALARM_* of its own (a
// sensorhost run from an alarm's program), then the event's: each
// NAME=VALUE wide and ended by a NUL, the block by another.
std::wstring EnvironmentBlock(const AlarmNotice& notice) {
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        // The strings follow one another, each ended by a NUL, and an empty one ends them.
        for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
            const std::string entry = hwtools::Utf8FromWide(p);
            // The two limits share the prefix but are settings, not parts of an event, so they are
            // passed on. Case is ignored, as Windows does in variable names.
            if (!StartsWithNoCase(entry, "hwsensors_alarm_") || StartsWithNoCase(entry, "hwsensors_alarm_command_limit") ||
                StartsWithNoCase(entry, "hwsensors_alarm_webhook_limit")) {
                // Copies the original wide text; the UTF-8 form serves only for the comparison.
                block += p;
                block += L'\0';
            }
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : AlarmVariables(notice)) {
        block += hwtools::WideFromUtf8(name + "=" + value);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

std::string ExitCodeText(DWORD code) {
    // Large codes are mostly read in hex, so both forms are given: 3 stays "3", while 4294967295
    // becomes "4294967295 (0xFFFFFFFF)".
    if (code <= 0xFFFF) {
        return std::to_string(code);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return std::to_string(code) + " (" + hex + ")";
}

}  // namespace

void RunAlarmCommand(const std::string& commandLine, const AlarmNotice& notice, DWORD limitMs, HANDLE abandon,
                     const DeliveryLog& log) {
    // Kept in a variable of its own since CreateProcessW may write into the command line it is
    // given.
    std::wstring line = hwtools::WideFromUtf8(commandLine);
    std::wstring environment = EnvironmentBlock(notice);
    // A job holds whatever the program starts too ("cmd /c" and its
    // child), so that ending it at its limit ends them all. Not killed when
    // the job closes: what a program that ended in time left running (a
    // message window it opened) is the user's.
    const hwsupport::unique_handle job(CreateJobObjectW(nullptr, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const double started = hwtools::ElapsedMs();
    // Created suspended so that it can join the job before it runs; a child started earlier would
    // be outside the job. The Unicode flag is needed because the block is wide.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr,
                        &startup, &info)) {
        // Read at once, before building the message can make calls that change it.
        const DWORD error = GetLastError();
        log("--on-alarm: cannot run '" + hwtools::QuoteLine(commandLine) + "' " + EventTold(notice) + ": " +
            hwtools::SystemMessage(error));
        return;
    }
    const hwsupport::unique_handle process(info.hProcess), thread(info.hThread);
    // Without a job the program still runs, but at its limit only the program itself can be ended,
    // not what it started.
    const bool inJob = job && AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    // When both are signalled the lower index wins, so a program that has ended is reported with
    // its exit code even if the abandon event is set too.
    const HANDLE waits[2] = {process.get(), abandon};
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, limitMs);
    const double ms = hwtools::ElapsedMs() - started;
    if (waited == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        log("--on-alarm: exit code " + ExitCodeText(code) + " after " + SecondsText(ms) + " " + EventTold(notice));
        return;
    }
    const bool ended = inJob ? TerminateJobObject(job.get(), 1) != 0 : TerminateProcess(process.get(), 1) != 0;
    const DWORD error = ended ? 0 : GetLastError();
    // Termination only begins with the call above. This gives the program up to 5 s to be gone
    // before the lane goes on to its next event.
    WaitForSingleObject(process.get(), 5000);
    const std::string why = waited == WAIT_TIMEOUT ? "still running after its limit of " + SecondsText(limitMs)
                                                   : "still running when sensorhost ended, after " + SecondsText(ms);
    log("--on-alarm: " + why + " " + EventTold(notice) + ": " +
        (ended ? std::string("ended it") : "could not end it: " + hwtools::SystemMessage(error)));
}

}  // namespace sensorhost
