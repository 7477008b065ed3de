/*
 * Serves sensor readings over HTTP by making the answers ahead of the requests. RunServe loads the
 * module, takes a first sample on its own thread, opens the address and then starts a sampling
 * thread that repeats Sampler::Sample at the set interval. Each sample follows the producer, reads
 * the values and builds finished text, which goes to the Board as pointers to const objects.
 * Answer takes those pointers out for a request, so the Board and its mutex are where the two
 * sides meet. The first sample has to come before the server runs, because Answer uses the last
 * snapshot without a null check.
 */
#include "sensorhost/serve.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "common/console.h"
#include "common/exposition.h"
#include "common/feed_mark.h"
#include "common/numbers.h"
#include "common/request_target.h"
#include "common/text.h"
#include "common/tool_main.h"
#include "dashboard_page.h"
#include "sensorhost/config_commands.h"
#include "sensorhost/render.h"

namespace sensorhost {
namespace {

const hwtools::OptionRule ListenOption{"listen", hwtools::ValueKind::Required, "ADDR:PORT",
                                       "where to serve (default 127.0.0.1:9184, this computer\n"
                                       "only); [::1]:PORT for IPv6; port 0: one the system picks"};
// The range and the default are only words here. ServeSettingsFrom enforces 1 to 1440, so a new
// range has to be changed in both places.
const hwtools::OptionRule HistoryOption{"history", hwtools::ValueKind::Required, "MINUTES",
                                        "minutes of readings that /api/history keeps, 1 to\n"
                                        "1440 (default 60)"};

// The ring of /api/history holds at most this many samples: a longer
// history keeps every few samples instead of every one.
constexpr long MaxHistoryPoints = 3600;

// Tells the architecture of this build, not of the operating system: pointers of 8 bytes give
// "x64", others "x86".
std::string Arch() { return sizeof(void*) == 8 ? "x64" : "x86"; }

std::string Bool(bool b) { return b ? "true" : "false"; }

// A limit as the module gives it, in JSON: the float's shortest text.
std::string JsonLimit(float value) { return std::isfinite(value) ? hwtools::LimitText(value) : "null"; }

// What serve knows of each source besides sample's fields.
struct Catalogue {
    std::vector<Source> sources;
    // Each entry begins with a comma, since SourcesJson appends it straight after
    // JsonSourceFields. Entry i belongs to source i.
    std::vector<std::string> fields;  // ,"kind":...,"gridDim":... for each source
    std::string json;                 // the sources as /api/history lists them
};

// Builds the JSON of each source that stays the same between samples, so that a sample only adds
// values to it. Every call makes a new object, even for equal sources, and HistoryJson tells
// catalogues apart by pointer; calling this again therefore turns the history taken before into
// nulls.
std::shared_ptr<const Catalogue> MakeCatalogue(const std::vector<Source>& sources) {
    auto c = std::make_shared<Catalogue>();
    c->sources = sources;
    const std::vector<std::string> keys = ConfigKeys(sources);
    // Counts the sources of each kind met so far: kinds A, B, A get slots 0, 0, 1. Metrics numbers
    // its readings the same way over the same list, so a slot in the JSON and one in the metrics
    // mean the same source; change both together.
    int slots[hwsensors::KindCount] = {};
    c->json = "[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        std::string f = ",\"kind\":";
        if (s.kind != nullptr) {
            f += JsonString(s.kind->metricWord) + ",\"slot\":" +
                 std::to_string(slots[static_cast<std::size_t>(s.kind->kind)]++);
        } else {
            // A source of no kind takes no slot, but both fields are still written, so every
            // source has the same set of fields.
            f += "null,\"slot\":null";
        }
        // Relies on ConfigKeys giving one key per source, in the order of the sources.
        f += ",\"key\":" + JsonString(keys[i]) + ",\"minLimit\":" + JsonLimit(s.minLimit) +
             ",\"maxLimit\":" + JsonLimit(s.maxLimit) + ",\"gridDim\":" + JsonLimit(s.gridDim);
        c->json += std::string(i ? ",{" : "{") + "\"index\":" + std::to_string(s.index) +
                   ",\"name\":" + JsonString(s.name) + ",\"unit\":" + JsonString(s.unit) + f + "}";
        // Moved only here, after the line above has copied the text into the whole list.
        c->fields.push_back(std::move(f));
    }
    c->json += "]";
    return c;
}

// One sample as /api/history gives it, made once when it is taken.
struct HistoryPoint {
    // From ElapsedMs, the clock that HistoryJson measures its cut-off with; the UTC text in time
    // is for output only.
    double atMs = 0;
    // Holding the catalogue keeps it alive as long as the point is in the ring. A newer catalogue
    // thus can't get the same address, which the pointer comparison in HistoryJson depends on.
    std::shared_ptr<const Catalogue> catalogue;
    std::string time;
    bool up = false;
    // The values stand in the order of the catalogue above, so the text is used only while that
    // catalogue is the current one.
    std::string json;
};

// Every answer of one sample, made by the sampling thread.
struct Snapshot {
    std::string metrics;
    std::string sources;
};

// What requests read: the last sample's answers and the history ring. The
// sampling thread swaps pointers in under the lock; a request takes them
// out under it and makes its answer after.
class Board {
public:
    // The capacity must be at least 1, because Publish takes a remainder by the size of the ring.
    // RunServe rounds it up from a positive length.
    Board(std::size_t capacity, double stepMs) : ring_(capacity), stepMs_(stepMs) {}

    // Swaps the snapshot and the catalogue in one locked step. A null point means this sample has
    // no place in the history: the ring stays as it is while the last answers still move on. A
    // request that holds the former snapshot keeps it alive until it is done.
    void Publish(std::shared_ptr<const Snapshot> snapshot, std::shared_ptr<const Catalogue> catalogue,
                 std::shared_ptr<const HistoryPoint> point) {
        const std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::move(snapshot);
        catalogue_ = std::move(catalogue);
        if (point) {
            // next_ is the slot to write, and once the ring is full it is also the oldest one. In
            // a ring of 3, the fourth point overwrites slot 0, leaving next_ at 1 and count_ at 3.
            ring_[next_] = std::move(point);
            next_ = (next_ + 1) % ring_.size();
            count_ = std::min(count_ + 1, ring_.size());
        }
    }

    // Null before the first Publish. The returned pointer keeps its snapshot whole even if the
    // sampling thread publishes a newer one meanwhile.
    std::shared_ptr<const Snapshot> Last() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

    // The samples of the last `seconds`, oldest first, in the current
    // catalogue's order; a sample taken under another catalogue (before the
    // producer restarted with other sensors) has no values.
    std::string HistoryJson(double seconds) const {
        // Only pointers are copied under the lock. The text of up to thousands of points is joined
        // after it, so a long history doesn't hold up the sampling thread.
        std::vector<std::shared_ptr<const HistoryPoint>> points;
        std::shared_ptr<const Catalogue> catalogue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            catalogue = catalogue_;
            points.reserve(count_);
            for (std::size_t i = 0; i < count_; ++i) {
                // The oldest point lies count_ slots before next_. With 5 slots, next_ 3 and
                // count_ 3 this visits 0, 1, 2; with a full ring of 3 and next_ 1 it visits 1, 2,
                // 0. The size is added before the subtraction so that the unsigned sum can't fall
                // below zero, as 1 - 3 would.
                points.push_back(ring_[(next_ + ring_.size() - count_ + i) % ring_.size()]);
            }
        }
        const double from = hwtools::ElapsedMs() - seconds * 1000.0;
        std::string out = "{\"time\":" + JsonString(UtcNow()) + ",\"stepMs\":" + hwtools::ShortestText(stepMs_) +
                          ",\"sources\":" + (catalogue ? catalogue->json : "[]") + ",\"samples\":[";
        // A flag rather than the loop's index decides the comma, since points older than the
        // cut-off are skipped at the front.
        bool first = true;
        for (const auto& p : points) {
            if (p->atMs < from) {
                continue;
            }
            out += first ? "" : ",";
            first = false;
            if (p->catalogue == catalogue) {
                out += p->json;
            } else {
                out += "{\"time\":" + JsonString(p->time) + ",\"up\":false,\"values\":[";
                // One null for each source of the current catalogue, so the array has as many
                // places as the "sources" list sent with it, however many sources the older sample
                // had.
                for (std::size_t i = 0; catalogue && i < catalogue->sources.size(); ++i) {
                    out += i ? ",null" : "null";
                }
                out += "]}";
            }
        }
        return out + "]}";
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> last_;
    std::shared_ptr<const Catalogue> catalogue_;
    std::vector<std::shared_ptr<const HistoryPoint>> ring_;
    std::size_t next_ = 0, count_ = 0;
    double stepMs_;
};

// Unchanged leaves the switch and takes the last return, which also gives a word to a value
// outside the enumeration.
const char* StateWord(ProducerState state) {
    switch (state) {
    case ProducerState::Up: return "up";
    case ProducerState::Stopped: return "stopped";
    case ProducerState::Stale: return "stale";
    case ProducerState::Unchanged: break;
    }
    return "unchanged";
}

// The sampling thread's side: the module, its sources and what follows
// from each sample. Only this thread calls the module.
class Sampler {
public:
    // Keeps references to the settings, module, board and log, so these must outlive the sampler.
    // up_ starts as loaded, so the first sample logs a change only if it finds something else than
    // the load did.
    Sampler(const ServeSettings& settings, SensorModule& module, bool loaded, Board& board,
            const std::function<void(const std::string&)>& log, long samplesPerPoint)
        : settings_(settings), module_(module), loaded_(loaded), up_(loaded), board_(board), log_(log),
          samplesPerPoint_(samplesPerPoint) {
        if (loaded_) {
            all_ = Describe(module_);
        }
        // Made for an empty list too, so catalogue_ is never null after construction, even when no
        // producer is there yet.
        catalogue_ = MakeCatalogue(all_);
    }

    // RunServe asks this only before the sampling thread starts. Sample hands the list to
    // FollowTheProducer to update and takes no lock for it.
    std::size_t SourceCount() const { return all_.size(); }
    bool EverLoaded() const { return everLoaded_; }

    // Takes one sample and publishes it. The order matters: the list of sources is settled first,
    // then the catalogue is made from it, then the values are read. The later steps index all_,
    // the values and the catalogue's fields with the same i, so the three must have the same
    // length.
    void Sample() {
        // Kept for the comparison below, so that a note already logged isn't logged again.
        const std::string before = note_;
        bool described = false;
        const bool live = FollowTheProducer(settings_.host, module_, all_, loaded_, note_, described);
        everLoaded_ = everLoaded_ || live;
        if (described) {
            catalogue_ = MakeCatalogue(all_);
            // A producer that returns is told below, with its count.
            if (up_ && !note_.empty() && note_ != before) {
                log_("sensorhost: " + LocalClock() + " " + note_ + "\n");
            }
        }
        // Without a live producer the module isn't read. There is still one NaN per source, to
        // keep the indexes in step.
        const std::vector<double> values = live ? reader_.Read() : std::vector<double>(all_.size(), NAN);
        ProducerState state = ProducerStateOf(live, reader_, settings_.staleSeconds);
        // A sensorfeed that said it ran and now says nothing has stopped: the
        // block it leaves behind (serve holds it) is not live, and need not
        // wait out the stale time to be called so.
        if (live && reader_.FeedEnded()) {
            state = ProducerState::Stopped;
        }
        // Unchanged counts as up: the producer runs, its values just stand still. Stopped and
        // Stale count as down.
        const bool up = state == ProducerState::Up || state == ProducerState::Unchanged;
        // Logs only when up turns to down or back; a move between Up and Unchanged, or between
        // Stopped and Stale, goes unlogged.
        if (up != up_) {
            SayChange(state);
            up_ = up;
        }
        // Counted before it is used, so the first sample is number 1 and gets a history point.
        ++updates_;
        // Taken once, so that the answer for the sources and the history point of a sample carry
        // the same time.
        const std::string time = UtcNow();
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->metrics = Metrics(up, values);
        // A stopped producer's last readings are not readings now.
        snapshot->sources = SourcesJson(time, state, up,
                                        state == ProducerState::Stopped ? std::vector<double>(all_.size(), NAN) : values);
        std::shared_ptr<const HistoryPoint> point;
        // With 4 samples to a point, samples 1, 5, 9 are kept. A remainder by 1 is 0 and never 1,
        // hence the second test.
        if (updates_ % static_cast<unsigned long long>(samplesPerPoint_) == 1 || samplesPerPoint_ == 1) {
            point = Point(time, up, values);
        }
        // The catalogue is copied, not moved, because the next samples still need it.
        board_.Publish(std::move(snapshot), catalogue_, std::move(point));
    }

private:
    void SayChange(ProducerState state) {
        std::string what;
        // Both branches are for Stopped, so the one that also asks for an ended sensorfeed has to
        // come first.
        if (state == ProducerState::Stopped && reader_.FeedEnded()) {
            what = "the sensorfeed stopped; hwsensors_up 0 until a producer publishes again";
        } else if (state == ProducerState::Stopped) {
            what = "the producer's block is gone; hwsensors_up 0 until it publishes again";
        } else if (state == ProducerState::Stale) {
            // The cast drops the fraction: 12.9 s is told as 12 s.
            what = "no reading has changed for " + std::to_string(static_cast<long>(reader_.UnchangedSeconds())) +
                   " s and no sensorfeed runs: the producer seems stopped; hwsensors_up 0";
        } else {
            what = "the producer publishes " + hwtools::Counted(all_.size(), "source", "sources") + "; hwsensors_up 1";
        }
        log_("sensorhost: " + LocalClock() + " " + what + "\n");
    }

    std::string Metrics(bool up, const std::vector<double>& values) const {
        hwtools::SensorMetricsInput in;
        in.up = up;
        in.version = HWSENSORS_VERSION_TEXT;
        in.arch = Arch();
        int slots[hwsensors::KindCount] = {};
        for (std::size_t i = 0; i < all_.size(); ++i) {
            const Source& s = all_[i];
            if (s.kind != nullptr) {
                // Sources of no kind get no reading here and don't use up a slot; they appear only
                // in the JSON.
                in.readings.push_back({s.kind, slots[static_cast<std::size_t>(s.kind->kind)]++, s.name, values[i]});
            }
        }
        return hwtools::SensorMetrics(in);
    }

    // Joins each source's changing fields with the fixed ones from the catalogue. The catalogue
    // must have been made from the present all_, or fields[i] would belong to another source or
    // not exist.
    std::string SourcesJson(const std::string& time, ProducerState state, bool up,
                            const std::vector<double>& values) const {
        const bool stale = state == ProducerState::Stale;
        std::string out = "{\"time\":" + JsonString(time) + ",\"stale\":" + Bool(stale) + ",\"sources\":[";
        for (std::size_t i = 0; i < all_.size(); ++i) {
            out += std::string(i ? ",{" : "{") + JsonSourceFields(all_[i], values[i]) + catalogue_->fields[i] + "}";
        }
        const auto unchanged = static_cast<long>(reader_.UnchangedSeconds());
        // Stays empty for Up, where there is nothing to explain.
        std::string text;
        if (state == ProducerState::Stopped) {
            text = "producer stopped";
        } else if (state == ProducerState::Stale) {
            text = "no change for " + std::to_string(unchanged) + " s: is the producer running?";
        } else if (state == ProducerState::Unchanged) {
            text = "producer running, values unchanged for " + std::to_string(unchanged) + " s";
        }
        // A stopped producer reports 0 unchanged seconds, as its time without change says nothing
        // any more. Whether a sensorfeed runs is asked here, once per sample, so a request doesn't
        // ask it.
        out += "],\"up\":" + Bool(up) + ",\"producer\":" + JsonString(StateWord(state)) +
               ",\"state\":" + JsonString(text) + ",\"unchangedSeconds\":" +
               std::to_string(state == ProducerState::Stopped ? 0 : unchanged) +
               ",\"feedRunning\":" + Bool(hwtools::SensorfeedRuns()) + ",\"updates\":" + std::to_string(updates_) +
               ",\"intervalMs\":" + std::to_string(settings_.intervalMs) +
               ",\"historyMinutes\":" + std::to_string(settings_.historyMinutes) +
               ",\"version\":" + JsonString(HWSENSORS_VERSION_TEXT) + ",\"arch\":" + JsonString(Arch()) + "}";
        return out;
    }

    // Writes null for each value while the producer isn't up. A stale producer's last values
    // therefore still show in /api/sources, beside "stale":true, but leave a gap in the history.
    std::shared_ptr<const HistoryPoint> Point(const std::string& time, bool up, const std::vector<double>& values) const {
        auto p = std::make_shared<HistoryPoint>();
        p->atMs = hwtools::ElapsedMs();
        p->catalogue = catalogue_;
        p->time = time;
        p->up = up;
        p->json = "{\"time\":" + JsonString(time) + ",\"up\":" + Bool(up) + ",\"values\":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            p->json += (i ? "," : "") + (up ? JsonNumber(values[i]) : std::string("null"));
        }
        p->json += "]}";
        return p;
    }

    const ServeSettings& settings_;
    SensorModule& module_;
    bool loaded_;
    bool up_;
    bool everLoaded_ = false;
    Board& board_;
    const std::function<void(const std::string&)>& log_;
    // At least 1, as Sample takes a remainder by it; RunServe sees to that.
    long samplesPerPoint_;
    std::vector<Source> all_;
    // Declared after module_ and all_, because members are initialized in the order of declaration
    // and this one is given both. all_ is still empty at that moment; the constructor's body fills
    // it.
    Reader reader_{module_, all_};
    std::shared_ptr<const Catalogue> catalogue_;
    std::string note_;
    unsigned long long updates_ = 0;
};

const std::string& DashboardPage() {
    // Made at the first call from the embedded bytes. The size is passed along, so the text
    // doesn't depend on a closing zero byte.
    static const std::string page(reinterpret_cast<const char*>(embedded::DashboardPage), embedded::DashboardPageSize);
    return page;
}

// The page may run only its own script and talk only to this server.
constexpr char PagePolicy[] =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Keep in step with Answer, which gives the sources' JSON for a path it has no branch for: a route
// added only here would get that answer.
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
    // If `most` is 3600, "90" gives 90, "9999" gives 3600, and "-5" or "abc" gives 0, which Answer
    // turns into a 400.
    return n && std::isfinite(*n) && *n > 0 ? std::min(*n, most) : 0;
}

// Makes the answer from the board and the settings alone. Its path is expected to be one that
// KnownRoute accepts.
HttpAnswer Answer(const Board& board, const ServeSettings& settings, const std::string& path, const std::string& query) {
    if (path == "/") {
        return {200, "text/html; charset=utf-8", DashboardPage(), {{"Content-Security-Policy", PagePolicy}}};
    }
    // Doesn't look at the board: it tells that the server answers, not that a producer is up.
    if (path == "/-/healthy") {
        return {200, "", "", {}};
    }
    if (path == "/api/history") {
        const double most = settings.historyMinutes * 60.0;
        const double seconds = HistorySeconds(query, most);
        if (seconds <= 0) {
            return {400, "text/plain; charset=utf-8",
                    "seconds=N must be a positive number of seconds; the history keeps the last " +
                        hwtools::ShortestText(most) + ", which any larger N gives\n",
                    {}};
        }
        return {200, "application/json", board.HistoryJson(seconds), {}};
    }
    const std::shared_ptr<const Snapshot> last = board.Last();
    if (path == "/metrics") {
        return {200, "text/plain; version=0.0.4; charset=utf-8", last->metrics, {}};
    }
    return {200, "application/json", last->sources, {}};
}

// An IPv6 address is told by its colon and put in brackets, so that its last group can't be taken
// for the port: "::1" with port 9184 gives "[::1]:9184".
std::string Where(const ListenAddress& listen, unsigned short port) {
    const bool v6 = listen.host.find(':') != std::string::npos;
    return (v6 ? "[" + listen.host + "]" : listen.host) + ":" + std::to_string(port);
}

}  // namespace

const std::vector<hwtools::OptionRule>& ServeOptions() {
    static const std::vector<hwtools::OptionRule> options{ListenOption,  ModuleOption,  WaitOption,
                                                          IntervalOption, HistoryOption, StaleOption};
    return options;
}

// Fills the settings from the command line and throws UsageError for a bad history length. An
// option that isn't given leaves the default in place.
ServeSettings ServeSettingsFrom(const hwtools::ParsedCommandLine& parsed) {
    NoArguments(parsed);
    ServeSettings s;
    s.host = HostOptionsFrom(parsed);
    const PeriodicOptions periodic = PeriodicOptionsFrom(parsed);
    s.intervalMs = periodic.intervalMs;
    s.staleSeconds = periodic.staleSeconds;
    if (const auto v = parsed.Value("listen")) {
        s.listen = ParseListenAddress(*v);
    }
    if (const auto v = parsed.Value("history")) {
        // The lower bound also keeps the length of the history positive, which the ring's size in
        // RunServe needs; the upper bound makes the cast to int below harmless.
        const auto minutes = hwtools::ParseInteger(*v, 1, 1440);
        if (!minutes) {
            throw hwtools::UsageError{"--history '" + hwtools::QuoteLine(*v) +
                                      "' is not a whole number of minutes from 1 to 1440"};
        }
        s.historyMinutes = static_cast<int>(*minutes);
    }
    return s;
}

// Runs until the server stops and returns the exit code. Failures to load or to listen return
// before the sampling thread exists, so there is nothing to join on those paths.
int RunServe(const ServeSettings& settings) {
    // A named object, because the sampler keeps a reference to it. It is called from this thread
    // and from the sampling thread, so a log passed in the settings has to bear both.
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
    // Rounded up, so the ring never needs more than MaxHistoryPoints. For 60 minutes a point must
    // cover 1000 ms: an interval of 250 ms gives 4 samples per point, a step of 1000 ms and 3600
    // slots. An interval of 5000 ms gives 0.2, rounded up to 1, a step of 5000 ms and 720 slots.
    const long samplesPerPoint =
        std::max(1L, static_cast<long>(std::ceil(historyMs / MaxHistoryPoints / settings.intervalMs)));
    const double stepMs = static_cast<double>(samplesPerPoint) * settings.intervalMs;
    Board board(static_cast<std::size_t>(std::ceil(historyMs / stepMs)), stepMs);
    Sampler sampler(settings, module, loaded, board, log, samplesPerPoint);
    // Taken before the server exists, so that the board has a snapshot for the first request.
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
    // Asks the server for the port instead of using the setting, which may be 0 for one the system
    // picks.
    const std::string where = Where(settings.listen, server.Port());
    std::string line = "sensorhost: serving http://" + where + "/ (";
    line += loaded ? hwtools::Counted(sampler.SourceCount(), "source", "sources")
                   : std::string("no producer yet: hwsensors_up is 0 until one publishes");
    line += ", a sample every " + std::to_string(settings.intervalMs) + " ms, " +
            std::to_string(settings.historyMinutes) + " min of history" +
            (settings.stopHint.empty() ? "" : "; " + settings.stopHint) + ")";
    if (!settings.listen.loopback) {
        line += "; listening beyond this computer: the readings are visible to the network";
    }
    log(line + "\n");
    if (settings.ready) {
        settings.ready();
    }

    std::atomic<int> code{hwtools::ExitOk};
    // Exceptions are caught inside, since one that leaves a thread's function ends the whole
    // process. They become a log line, where they carry a text, and an exit code.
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
                // Checked after the sample, so a producer found in this very round still counts.
                // The limit is met only at a round: with 10 s of wait and a round every 4 s, the
                // one at 12 s ends it. A wait of 0 sets no limit, and a producer that came and
                // went again doesn't end serve here.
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
        // Reached on every way out of the sampling, errors included. Without it Run would go on
        // answering with the last sample after the sampling had ended.
        server.Stop();
    });
    server.Run();
    // The thread uses the sampler, the server and the code by reference, so it must be over before
    // these locals go; the code is read only after that.
    sampling.join();
    log("sensorhost: stopped (" + hwtools::Counted(server.Answered(), "request", "requests") + " answered)\n");
    return code;
}

// The settings are made before RunServe is entered, so a bad option throws before a module is
// loaded or an address opened. The exit codes in the help text repeat what RunServe returns and
// have to follow its changes.
Builtin ServeCommand() {
    return {{"serve",
             "the readings over HTTP: /metrics for Prometheus, a dashboard",
             "",
             "Serves the readings over HTTP until Ctrl+C: /metrics in Prometheus's text\n"
             "format, a live dashboard at /, and the JSON behind it at /api/sources and\n"
             "/api/history?seconds=N; /-/healthy answers 200 with nothing. One thread\n"
             "samples the module every --interval; requests read the last sample, never\n"
             "the module. hwsensors_up is 0 while the producer's block is gone, once a\n"
             "sensorfeed has ended, or when no reading has changed for --stale seconds\n"
             "and no sensorfeed runs; then no sensor series appear. Only GET and HEAD\n"
             "are answered, and no request reads a file. The default address is this\n"
             "computer's only; any other makes the readings visible to the network.\n"
             "With --wait, serve answers at once and reports hwsensors_up 0 until a\n"
             "producer publishes.\n",
             ServeOptions(),
             "exit codes: 0 stopped, 1 other failure, 2 bad arguments, 3 no module at the\n"
             "  path, 4 no producer (without --wait, or none within --wait SECONDS),\n"
             "  5 not a sensor module (or one for the other architecture),\n"
             "  8 the address cannot be listened on (its port is in use)\n"},
            [](const hwtools::ParsedCommandLine& parsed) { return RunServe(ServeSettingsFrom(parsed)); }};
}

}  // namespace sensorhost
