#include "sensorhost/serve/serve.h"

#include <atomic>
#include <cstdint>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "common/block_namespace.h"
#include "common/console.h"
#include "common/exposition.h"
#include "common/numbers.h"
#include "common/request_target.h"
#include "common/text.h"
#include "common/threshold_metrics.h"
#include "common/tool_main.h"
#include "dashboard_page.h"
#include "sensorhost/core/alarm_notice.h"
#include "sensorhost/core/producer.h"
#include "sensorhost/core/clock.h"
#include "sensorhost/core/json.h"
#include "sensorhost/core/selection.h"
#include "sensorhost/core/source.h"
#include "sensorhost/serve/serve_alarms.h"

namespace sensorhost {
namespace {

const hwtools::OptionRule ListenOption{"listen", hwtools::ValueKind::Required, "ADDR:PORT",
                                       "where to serve (default 127.0.0.1:9184, this computer\n"
                                       "only); [::1]:PORT for IPv6; port 0: one the system picks"};
const hwtools::OptionRule HistoryOption{"history", hwtools::ValueKind::Required, "MINUTES",
                                        "minutes of readings that /api/history keeps, 1 to\n"
                                        "1440 (default 60)"};

// The ring of /api/history holds at most this many samples: a longer
// history keeps every few samples instead of every one.
constexpr long MaxHistoryPoints = 3600;

std::string Arch() { return sizeof(void*) == 8 ? "x64" : "x86"; }

std::string Bool(bool b) { return b ? "true" : "false"; }

// A limit as the module gives it, in JSON: the float's shortest text.
std::string JsonLimit(float value) { return std::isfinite(value) ? hwtools::LimitText(value) : "null"; }

// What serve knows of each source besides sample's fields.
struct Catalogue {
    std::vector<Source> sources;
    std::vector<std::string> fields;  // ,"kind":...,"gridDim":... for each source
    std::string json;                 // the sources as /api/history lists them
};

// A source's identity on the page's charts: the same sensor under the same
// name draws one line, before a change of sources and after it.
std::string SourceId(const Source& s) {
    return (s.kind != nullptr ? std::string(s.kind->metricWord) : std::string("other")) + "/" +
           std::to_string(s.slot) + "/" + s.name;
}

// The thresholds ride with the sources they are on: rules are looked up
// again only when the sources change, which makes a new catalogue. It
// holds the sources --only chose (`shown`, places among `all`), and the
// thresholds of those alone.
std::shared_ptr<const Catalogue> MakeCatalogue(const std::vector<Source>& all, const std::vector<std::size_t>& shown,
                                               const ServeAlarms& alarms) {
    auto c = std::make_shared<Catalogue>();
    c->sources = Picked(all, shown);
    c->json = "[";
    for (std::size_t i = 0; i < c->sources.size(); ++i) {
        const Source& s = c->sources[i];
        std::string f = ",\"kind\":";
        if (s.kind != nullptr) {
            f += JsonString(s.kind->metricWord) + ",\"slot\":" + std::to_string(s.slot);
        } else {
            f += "null,\"slot\":null";
        }
        f += ",\"key\":" + JsonString(s.key) + ",\"id\":" + JsonString(SourceId(s)) +
             ",\"minLimit\":" + JsonLimit(s.minLimit) + ",\"maxLimit\":" + JsonLimit(s.maxLimit) +
             ",\"gridDim\":" + JsonLimit(s.gridDim) + ThresholdsJson(alarms.RulesOn(shown[i]));
        c->json += std::string(i ? ",{" : "{") + "\"index\":" + std::to_string(s.index) +
                   ",\"name\":" + JsonString(s.name) + ",\"unit\":" + JsonString(s.unit) + f + "}";
        c->fields.push_back(std::move(f));
    }
    c->json += "]";
    return c;
}

// One sample as /api/history gives it, made once when it is taken, under
// the sources it was taken of.
struct HistoryPoint {
    double atMs = 0;
    std::shared_ptr<const Catalogue> catalogue;
    std::string time;
    std::string tail;  // ,"up":...,"producer":...,"values":[...]}
};

// Every answer of one sample, made by the sampling thread.
struct Snapshot {
    std::string metrics;
    std::string sources;
};

// Each sample's answers get a number that no other sample's has, of any
// board: a thread that holds the answers of one knows them by it.
std::atomic<std::uint64_t> samplesPublished{0};

// What requests read: the last sample's answers and the history ring. The
// sampling thread swaps pointers in under the lock; a request takes them
// out under it and makes its answer after.
class Board {
public:
    Board(std::size_t capacity, double stepMs) : ring_(capacity), stepMs_(stepMs) {}

    void Publish(std::shared_ptr<const Snapshot> snapshot, std::shared_ptr<const Catalogue> catalogue,
                 std::shared_ptr<const HistoryPoint> point) {
        const std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::move(snapshot);
        lastNumber_.store(++samplesPublished, std::memory_order_release);
        catalogue_ = std::move(catalogue);
        if (point) {
            ring_[next_] = std::move(point);
            next_ = (next_ + 1) % ring_.size();
            count_ = std::min(count_ + 1, ring_.size());
        }
    }

    // Every scrape asks for these: a connection's thread keeps the last
    // answers it took and takes the lock only once a sample has come since,
    // so that scrapes on many connections do not queue on one lock (under
    // contention a lock of this runtime waits through the wineserver).
    std::shared_ptr<const Snapshot> Last() const {
        thread_local std::uint64_t keptNumber = 0;
        thread_local std::shared_ptr<const Snapshot> kept;
        if (lastNumber_.load(std::memory_order_acquire) != keptNumber) {
            const std::lock_guard<std::mutex> lock(mutex_);
            kept = last_;
            keptNumber = lastNumber_.load(std::memory_order_relaxed);
        }
        return kept;
    }

    // The samples of the last `seconds`, oldest first. Each keeps the
    // readings it had, under the sources it was taken of: "catalogues" lists
    // those, and each sample names its own by its place there. "sources"
    // are the current ones.
    std::string HistoryJson(double seconds) const {
        std::vector<std::shared_ptr<const HistoryPoint>> points;
        std::shared_ptr<const Catalogue> catalogue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            catalogue = catalogue_;
            points.reserve(count_);
            for (std::size_t i = 0; i < count_; ++i) {
                points.push_back(ring_[(next_ + ring_.size() - count_ + i) % ring_.size()]);
            }
        }
        const double from = hwtools::ElapsedMs() - seconds * 1000.0;
        std::vector<const Catalogue*> catalogues;
        std::string samples;
        for (const auto& p : points) {
            if (p->atMs < from) {
                continue;
            }
            std::size_t place = 0;
            while (place < catalogues.size() && catalogues[place] != p->catalogue.get()) {
                ++place;
            }
            if (place == catalogues.size()) {
                catalogues.push_back(p->catalogue.get());
            }
            samples += samples.empty() ? "{" : ",{";
            samples += "\"time\":" + JsonString(p->time) + ",\"catalogue\":" + std::to_string(place) + p->tail;
        }
        std::string out = "{\"time\":" + JsonString(UtcNow()) + ",\"stepMs\":" + hwtools::ShortestText(stepMs_) +
                          ",\"sources\":" + (catalogue ? catalogue->json : "[]") + ",\"catalogues\":[";
        for (std::size_t i = 0; i < catalogues.size(); ++i) {
            out += (i ? "," : "") + catalogues[i]->json;
        }
        return out + "],\"samples\":[" + samples + "]}";
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> last_;
    std::atomic<std::uint64_t> lastNumber_{0};  // samplesPublished's for last_
    std::shared_ptr<const Catalogue> catalogue_;
    std::vector<std::shared_ptr<const HistoryPoint>> ring_;
    std::size_t next_ = 0, count_ = 0;
    double stepMs_;
};

// Log lines about changes of sources come at most this often: a producer
// whose counts keep changing would otherwise fill the log.
constexpr double SourceNoteEveryMs = 10000;

// The sampling thread's side: the follower of the producer and what
// follows from each sample. Only this thread calls the module.
class Sampler {
public:
    Sampler(const ServeSettings& settings, SensorModule& module, bool loaded, Board& board,
            const std::function<void(const std::string&)>& log, long samplesPerPoint)
        : settings_(settings), follower_(FollowSettingsOf(settings), module, loaded), board_(board), log_(log),
          samplesPerPoint_(samplesPerPoint), started_(UtcNow()), alarms_(settings.alarms, log, settings.onAlarm) {
        // A name of --only that none of the sources at the start has is the
        // user's error, as in watch; before any producer (--wait) the names
        // wait for the first sources, as the rules do.
        if (!follower_.Sources().empty()) {
            shown_ = SelectNamed(settings.only, NamedSources(follower_.Sources()), "source");
        }
        alarms_.Start(follower_.Sources());
        catalogue_ = MakeCatalogue(follower_.Sources(), shown_, alarms_);
        heldSincePoint_.assign(shown_.size(), false);
        up_ = loaded;  // the start line tells a producer there at the start
        hadSources_ = !follower_.Sources().empty();
    }

    std::size_t SourceCount() const { return follower_.Sources().size(); }
    std::size_t ShownCount() const { return shown_.size(); }
    bool EverLoaded() const { return follower_.EverSeen(); }
    std::size_t AlarmRuleCount() const { return alarms_.RuleCount(); }
    // Once the start line is out: the alarms of the first sample are said.
    void Started() { alarms_.Release(); }

    void Sample() {
        const ProducerSample& p = follower_.Take();
        const std::vector<Source>& all = follower_.Sources();
        if (p.sourcesChanged) {
            std::string note = p.note;
            shown_ = SelectOnNewSources(settings_.only, all, note);
            alarms_.SourcesChanged(all);
            catalogue_ = MakeCatalogue(all, shown_, alarms_);
            heldSincePoint_.assign(shown_.size(), false);
            // The first sources of a producer that serve waited for are said
            // once, with the block they are in, as it comes up; a note of
            // --only's stands on its own.
            const bool firstComing = !hadSources_ && !all.empty() && Publishing(p.state) && !up_;
            if (!firstComing || note != p.note) {
                NoteSources(note);
            }
        }
        hadSources_ = hadSources_ || !all.empty();
        // Here every alarm's start and end is found, logged and handed to
        // settings_.onAlarm; the answers below read the state it leaves.
        alarms_.Check(p.values);
        for (std::size_t i = 0; i < heldSincePoint_.size(); ++i) {
            heldSincePoint_[i] = heldSincePoint_[i] || alarms_.Holds(shown_[i]);
        }
        const bool up = Publishing(p.state);
        if (up != up_ || (up && p.newRun)) {
            SayChange(p);
            up_ = up;
        }
        ++updates_;
        const std::string time = UtcNow();
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->metrics = Metrics(p, all);
        snapshot->sources = SourcesJson(time, p, all);
        std::shared_ptr<const HistoryPoint> point;
        if (updates_ % static_cast<unsigned long long>(samplesPerPoint_) == 1 || samplesPerPoint_ == 1) {
            point = Point(time, p);
            heldSincePoint_.assign(heldSincePoint_.size(), false);
        }
        board_.Publish(std::move(snapshot), catalogue_, std::move(point));
    }

private:
    static FollowSettings FollowSettingsOf(const ServeSettings& s) {
        FollowSettings f;
        f.host = s.host;
        f.staleSeconds = s.staleSeconds;
        return f;
    }

    void NoteSources(const std::string& note) {
        const double now = hwtools::ElapsedMs();
        if (now - lastSourceNoteMs_ < SourceNoteEveryMs) {
            ++unsaidSourceNotes_;
            return;
        }
        std::string line = "sensorhost: " + LocalClock() + " " + note;
        if (unsaidSourceNotes_ > 0) {
            line += " (after " + hwtools::Counted(unsaidSourceNotes_, "other change", "other changes") +
                    " of the sources not logged)";
        }
        log_(line + "\n");
        lastSourceNoteMs_ = now;
        unsaidSourceNotes_ = 0;
    }

    void SayChange(const ProducerSample& p) {
        std::string what;
        const std::string sources = hwtools::Counted(follower_.Sources().size(), "source", "sources");
        switch (p.state) {
        case ProducerState::Up:
        case ProducerState::Steady:
            // A service sees only a producer that publishes for every
            // session: the log says which block it reads.
            what = (p.newRun && up_ ? "another run of the producer publishes " : "the producer publishes ") + sources +
                   " in " + hwtools::BlockPhrase(hwtools::FindBlock().where) + "; hwsensors_up 1";
            break;
        case ProducerState::Ended:
            what = "the producer ended (its live mark is gone); hwsensors_up 0 until one publishes again";
            break;
        case ProducerState::Gone:
            what = "the producer's block is gone; hwsensors_up 0 until one publishes again";
            break;
        case ProducerState::Frozen:
            what = "no reading has changed for " + std::to_string(static_cast<long>(p.unchangedSeconds)) +
                   " s and the producer has no live mark: it seems stopped; hwsensors_up 0";
            break;
        case ProducerState::NoSensors:
            what = "the producer publishes no sensors; hwsensors_up 0";
            break;
        case ProducerState::Waiting: return;
        }
        log_("sensorhost: " + LocalClock() + " " + what + "\n");
    }

    // A shown source's reading in the sample: NaN for none.
    static double ValueOf(const ProducerSample& p, std::size_t source) {
        return source < p.values.size() ? p.values[source] : std::nan("");
    }

    std::string Metrics(const ProducerSample& p, const std::vector<Source>& all) const {
        hwtools::SensorMetricsInput in;
        in.up = Publishing(p.state);
        in.unchangedSeconds = follower_.EverSeen() ? p.unchangedSeconds : -1;
        in.version = HWSENSORS_VERSION_TEXT;
        in.arch = Arch();
        for (const std::size_t i : shown_) {
            const Source& s = all[i];
            if (s.kind != nullptr) {
                in.readings.push_back({s.kind, s.slot, s.name, ValueOf(p, i)});
            }
        }
        // The thresholds are on sensors, and like their readings appear
        // only while the producer publishes them, and only for the sensors
        // served: a sensor left out is not there for any series to name.
        return hwtools::SensorMetrics(in) + (in.up ? hwtools::ThresholdMetrics(alarms_.Readings(shown_)) : std::string());
    }

    std::string SourcesJson(const std::string& time, const ProducerSample& p, const std::vector<Source>& all) const {
        const bool up = Publishing(p.state);
        std::string out = "{\"time\":" + JsonString(time) + ",\"stale\":" + Bool(!up) + ",\"sources\":[";
        for (std::size_t k = 0; k < shown_.size(); ++k) {
            const std::size_t i = shown_[k];
            out += std::string(k ? ",{" : "{") + JsonSourceFields(all[i], ValueOf(p, i)) + catalogue_->fields[k] +
                   ",\"alarm\":" + Bool(alarms_.Holds(i)) + "}";
        }
        out += "],\"up\":" + Bool(up) + ",\"producer\":" + JsonString(StateWord(p.state)) +
               ",\"state\":" + JsonString(StateText(p.state, p.unchangedSeconds)) +
               ",\"unchangedSeconds\":" + std::to_string(static_cast<long>(p.unchangedSeconds)) +
               ",\"lastReading\":" +
               (p.lastReadingUtcMs > 0 ? JsonString(hwtools::FormatUtcTime(p.lastReadingUtcMs)) : std::string("null")) +
               ",\"marked\":" + Bool(follower_.Marked()) + ",\"updates\":" + std::to_string(updates_) +
               ",\"intervalMs\":" + std::to_string(settings_.intervalMs) +
               ",\"historyMinutes\":" + std::to_string(settings_.historyMinutes) + ",\"started\":" + JsonString(started_) +
               ",\"version\":" + JsonString(HWSENSORS_VERSION_TEXT) + ",\"arch\":" + JsonString(Arch()) +
               ",\"computer\":" + JsonString(ComputerName()) + "}";
        return out;
    }

    std::shared_ptr<const HistoryPoint> Point(const std::string& time, const ProducerSample& p) const {
        auto point = std::make_shared<HistoryPoint>();
        point->atMs = hwtools::ElapsedMs();
        point->catalogue = catalogue_;
        point->time = time;
        const bool up = Publishing(p.state);
        point->tail = ",\"up\":" + Bool(up) + ",\"producer\":" + JsonString(StateWord(p.state)) + ",\"values\":[";
        for (std::size_t k = 0; k < shown_.size(); ++k) {
            point->tail += (k ? "," : "") + (up ? JsonNumber(ValueOf(p, shown_[k])) : std::string("null"));
        }
        point->tail += "]";
        // The sources whose alarm held at any sample since the point
        // before, by their place in the catalogue; left out when none did,
        // as most samples of most days.
        std::string held;
        for (std::size_t i = 0; i < heldSincePoint_.size(); ++i) {
            if (heldSincePoint_[i]) {
                held += (held.empty() ? "" : ",") + std::to_string(i);
            }
        }
        point->tail += (held.empty() ? "" : ",\"alarms\":[" + held + "]") + "}";
        return point;
    }

    const ServeSettings& settings_;
    ProducerFollower follower_;
    bool up_ = false;
    bool hadSources_ = false;
    Board& board_;
    const std::function<void(const std::string&)>& log_;
    long samplesPerPoint_;
    std::shared_ptr<const Catalogue> catalogue_;
    // What --only chose: places among the follower's sources, in their
    // order (all of them without it). Every source is still sampled and
    // its rules tracked, as an alarm may name any.
    std::vector<std::size_t> shown_;
    unsigned long long updates_ = 0;
    const std::string started_;  // tells the page that serve was started again
    double lastSourceNoteMs_ = -1e300;
    long unsaidSourceNotes_ = 0;
    ServeAlarms alarms_;
    std::vector<bool> heldSincePoint_;
};

const std::string& DashboardPage() {
    static const std::string page(reinterpret_cast<const char*>(embedded::DashboardPage), embedded::DashboardPageSize);
    return page;
}

// The page may run only its own script and talk only to this server.
constexpr char PagePolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

bool KnownRoute(const std::string& path) {
    return path == "/" || path == "/metrics" || path == "/api/sources" || path == "/api/history" ||
           path == "/-/healthy";
}

// The seconds that /api/history?seconds=N asks for: N if it is a positive
// number, all that is kept without N or for more than that; 0 for a bad N,
// an empty one or "seconds" alone.
double HistorySeconds(const std::string& query, double most) {
    if (!hwtools::QueryNames(query, "seconds")) {
        return most;
    }
    const std::optional<std::string> text = hwtools::QueryValue(query, "seconds");
    const auto n = text ? hwtools::ParseNumber(*text) : std::nullopt;
    return n && std::isfinite(*n) && *n > 0 ? std::min(*n, most) : 0;
}

HttpAnswer Answer(const Board& board, const ServeSettings& settings, const std::string& path, const std::string& query) {
    if (path == "/") {
        return {200, "text/html; charset=utf-8", DashboardPage(), {{"Content-Security-Policy", PagePolicy}}, {}};
    }
    if (path == "/-/healthy") {
        return {200, "", "", {}, {}};
    }
    if (path == "/api/history") {
        const double most = settings.historyMinutes * 60.0;
        const double seconds = HistorySeconds(query, most);
        if (seconds <= 0) {
            return {400, "text/plain; charset=utf-8",
                    "seconds=N must be a positive number of seconds; the history keeps the last " +
                        hwtools::ShortestText(most) + ", which any larger N gives\n",
                    {}, {}};
        }
        return {200, "application/json", board.HistoryJson(seconds), {}, {}};
    }
    const std::shared_ptr<const Snapshot> last = board.Last();
    if (path == "/metrics") {
        // The sample's own page, shared by every request until the next
        // sample: no copy of it per scrape.
        HttpAnswer answer{200, "text/plain; version=0.0.4; charset=utf-8", {}, {}, {}};
        answer.shared = std::shared_ptr<const std::string>(last, &last->metrics);
        return answer;
    }
    HttpAnswer answer{200, "application/json", {}, {}, {}};
    answer.shared = std::shared_ptr<const std::string>(last, &last->sources);
    return answer;
}

std::string Where(const ListenAddress& listen, unsigned short port) {
    const bool v6 = listen.host.find(':') != std::string::npos;
    return (v6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(port);
}

}  // namespace

const std::vector<hwtools::OptionRule>& ServeOptions() {
    static const std::vector<hwtools::OptionRule> options{
        ListenOption, ModuleOption, WaitOption,    IntervalOption,    HistoryOption,     StaleOption,
        OnlyOption,   AlarmOption,  OnAlarmOption, AlarmWebhookOption};
    return options;
}

namespace {

constexpr Needs ServeNeeds = NeedsNoArguments | NeedsHost | NeedsPeriod;

// serve's own options, read after the shared ones.
ServeSettings ServeOwnOptions(const hwtools::ParsedCommandLine& parsed) {
    ServeSettings s;
    if (const auto v = parsed.Value("listen")) {
        s.listen = ParseListenAddress(*v);
    }
    if (const auto v = parsed.Value("history")) {
        const auto minutes = hwtools::ParseInteger(*v, 1, 1440);
        if (!minutes) {
            throw hwtools::UsageError{"--history '" + hwtools::QuoteLine(*v) +
                                      "' is not a whole number of minutes from 1 to 1440"};
        }
        s.historyMinutes = static_cast<int>(*minutes);
    }
    s.only = OnlyNamesFrom(parsed);
    s.alarms = AlarmRulesFrom(parsed);
    s.actions = AlarmActionSettingsFrom(parsed);
    return s;
}

ServeSettings WithSharedOptions(ServeSettings s, const CommandContext& c) {
    s.host = c.host;
    s.intervalMs = c.periodic.intervalMs;
    s.staleSeconds = c.periodic.staleSeconds;
    return s;
}

CommandRun PrepareServe(const hwtools::ParsedCommandLine& parsed) {
    const ServeSettings own = ServeOwnOptions(parsed);
    return [own](CommandContext& c) { return RunServe(WithSharedOptions(own, c)); };
}

}  // namespace

ServeSettings ServeSettingsFrom(const hwtools::ParsedCommandLine& parsed) {
    CommandContext context(parsed);
    ReadSharedOptions(ServeNeeds, context);
    return WithSharedOptions(ServeOwnOptions(parsed), context);
}

int RunServe(const ServeSettings& settings) {
    const std::function<void(const std::string&)> log =
        settings.log ? settings.log : [](const std::string& line) { hwtools::PrintError(line); };
    SensorModule module;
    std::string detail;
    const LoadStatus status = module.Load(settings.host.module, detail);
    // With --wait, serve answers from the start, hwsensors_up 0 until a
    // producer publishes: a service starts before the monitoring program.
    if (status != LoadStatus::Loaded && !(settings.host.wait && status == LoadStatus::NoProducer)) {
        log("sensorhost: " + detail + "\n");
        return ExitCodeFor(status);
    }
    const bool loaded = status == LoadStatus::Loaded;

    const double historyMs = settings.historyMinutes * 60000.0;
    const long samplesPerPoint =
        std::max(1L, static_cast<long>(std::ceil(historyMs / MaxHistoryPoints / settings.intervalMs)));
    const double stepMs = static_cast<double>(samplesPerPoint) * settings.intervalMs;
    Board board(static_cast<std::size_t>(std::ceil(historyMs / stepMs)), stepMs);
    // The actions report into the log as every part of serve does.
    AlarmActions actions(settings.actions, [&](const std::string& line) { log("sensorhost: " + line + "\n"); });
    ServeSettings withActions = settings;
    withActions.onAlarm = [&](const AlarmNotice& notice) {
        if (settings.onAlarm) {
            settings.onAlarm(notice);
        }
        actions.Post(notice);
    };
    Sampler sampler(withActions, module, loaded, board, log, samplesPerPoint);
    sampler.Sample();

    HttpServer server(
        HttpRoutes{KnownRoute,
                   [&](const std::string& path, const std::string& query) {
                       return Answer(board, settings, path, query);
                   }},
        HttpLimits{}, log);
    std::string error;
    const HttpServer::ListenResult listening = server.Listen(settings.listen, error);
    if (listening != HttpServer::ListenResult::Listening) {
        log("sensorhost: " + error + "\n");
        return listening == HttpServer::ListenResult::InUse ? ExitCannotListen : hwtools::ExitFailure;
    }
    const std::string where = Where(settings.listen, server.Port());
    std::string line = "sensorhost: serving http://" + where + "/ (";
    line += loaded ? hwtools::Counted(sampler.ShownCount(), "source", "sources") +
                         (settings.only.empty() ? std::string() : " of " + std::to_string(sampler.SourceCount())) +
                         " in " + hwtools::BlockPhrase(hwtools::FindBlock().where)
                   : std::string("no producer yet: hwsensors_up is 0 until one publishes");
    line += ", a sample every " + std::to_string(settings.intervalMs) + " ms, " +
            std::to_string(settings.historyMinutes) + " min of history" +
            (sampler.AlarmRuleCount() == 0 ? std::string()
                                           : ", " + hwtools::Counted(sampler.AlarmRuleCount(), "threshold", "thresholds")) +
            (settings.stopHint.empty() ? "" : "; " + settings.stopHint) + ")";
    if (!settings.listen.loopback) {
        line += "; listening beyond this computer: the readings are visible to the network";
    }
    log(line + "\n");
    sampler.Started();
    if (settings.ready) {
        settings.ready();
    }

    std::atomic<int> code{hwtools::ExitOk};
    std::thread sampling([&] {
        try {
            const double waitMs = settings.host.waitSeconds * 1000.0;
            bool first = true;
            hwtools::RunPeriodically(settings.intervalMs, 0, [&](double elapsedMs) {
                if (first) {
                    first = false;  // taken before the start line
                    return true;
                }
                sampler.Sample();
                if (!sampler.EverLoaded() && settings.host.wait && waitMs > 0 && elapsedMs >= waitMs) {
                    log("sensorhost: no producer published its sensor block within " +
                        hwtools::ShortestText(settings.host.waitSeconds) + " s\n");
                    code = ExitNoProducer;
                    return false;
                }
                return true;
            });
        } catch (const std::exception& e) {
            log(std::string("sensorhost: ") + e.what() + "\n");
            code = hwtools::ExitFailure;
        } catch (...) {
            code = hwtools::ExitFailure;
        }
        server.Stop();
    });
    server.Run();
    sampling.join();
    actions.Finish();
    log("sensorhost: stopped (" + hwtools::Counted(server.Answered(), "request", "requests") + " answered)\n");
    return code;
}

int RunServeLogged(const std::function<ServeSettings()>& settingsOf,
                   const std::function<void(const std::string&)>& write) noexcept {
    try {
        try {
            ServeSettings settings = settingsOf();
            settings.log = write;
            return RunServe(settings);
        } catch (const hwtools::UsageError& e) {
            write("sensorhost: " + e.message);
            return hwtools::ExitUsage;
        } catch (const hwtools::InputError& e) {
            write("sensorhost: " + e.message);
            return hwtools::ExitBadInput;
        } catch (const std::exception& e) {
            write(std::string("sensorhost: ") + e.what());
        } catch (...) {
            write("sensorhost: serve failed");
        }
    } catch (...) {
        // The log itself failed (no memory for a line): the code says it.
    }
    return hwtools::ExitFailure;
}

Builtin ServeCommand() {
    return {{"serve",
             "the readings over HTTP: /metrics for Prometheus, a dashboard",
             "",
             "Serves the readings over HTTP until Ctrl+C: /metrics in Prometheus's text\n"
             "format, a live dashboard at /, and the JSON behind it at /api/sources and\n"
             "/api/history?seconds=N; /-/healthy answers 200 with nothing. One thread\n"
             "samples the module every --interval; requests read the last sample, never\n"
             "the module. Only GET and HEAD are answered, and no request reads a file.\n"
             "The default address is this computer's only; any other makes the readings\n"
             "visible to the network. With --wait, serve answers at once and reports\n"
             "hwsensors_up 0 until a producer publishes.\n"
             "\n" +
                 std::string(FollowingHelp) +
                 "hwsensors_up is 0 while there are no readings, and no sensor series appear;\n"
                 "hwsensors_readings_unchanged_seconds tells how long no reading has changed.\n"
                 "The history keeps each sample under the sources it was taken of.\n"
                 "\n"
                 "The configuration file's [Thresholds] and --alarm, read at the start, give\n"
                 "the sensors their thresholds: each alarm's start and end is logged, with\n"
                 "its reading; /metrics has hwsensors_<kind>_max_<unit> and _min_<unit> (the\n"
                 "strictest rule of each direction) and hwsensors_alarm (1 while one holds)\n"
                 "for every sensor with a rule; the dashboard draws them and marks the card\n"
                 "of a sensor whose alarm holds.\n"
                 "\n"
                 "--only serves the sources it names, in the module's order, on the page and\n"
                 "in /metrics alike (hwsensors_sources counts them), and after a restart with\n"
                 "other sensors those of them still there. An --alarm may name any source: its\n"
                 "start and end are logged and acted on, but only a source served shows its\n"
                 "thresholds and alarm.\n"
                 "\n" + std::string(AlarmActionsHelp) + "What they report goes to the log.\n",
             ServeOptions(),
             {0, 1, 2, 3, 4, 5, 6, 8}},
            ServeNeeds,
            PrepareServe};
}

}  // namespace sensorhost
