// sensorhost serve: the readings over HTTP, for Prometheus and for a
// browser. One sampling thread reads the module through its exports and
// makes each answer once per sample; requests only copy the last of them,
// so a thousand scrapes cost the module nothing.
//
// The contract the other parts rely on (the service, the page, the tests):
//
//   sensorhost serve [--listen ADDR:PORT] [--module PATH] [--wait [SECONDS]]
//                    [--interval MS] [--history MINUTES] [--stale SECONDS]
//                    [--only NAMES] [--alarm RULE]...
//   Defaults 127.0.0.1:9184, 1000 ms, 60 minutes, 10 s. Port 0: the system
//   picks one, and the start line names it.
//
//   Ready when the log has its start line (stderr by default):
//     sensorhost: serving http://127.0.0.1:9184/ (16 sources, ...)
//   and, for an address other than loopback, "... the readings are visible
//   to the network". Stopping logs "sensorhost: stopped (N requests answered)".
//
//   Routes, GET and HEAD only (405 with Allow elsewhere on them; 404 off them):
//     /              the dashboard page, embedded in the executable
//     /metrics       Prometheus text 0.0.4
//     /api/sources   the catalogue and the last sample, JSON
//     /api/history   ?seconds=N (N > 0; beyond the history, all of it): the last N
//                    seconds, JSON; all of it without N
//     /-/healthy     200 with an empty body: the benchmark's floor
//   /api/sources: {"time","stale","sources":[{sample's fields, then
//     "kind","slot","key","id","minLimit","maxLimit","gridDim","thresholds",
//     "alarm"}],"up",
//     "producer" (waiting|up|steady|frozen|ended|gone|empty),"state" (the
//     same for people),"unchangedSeconds","lastReading" (ISO or null),
//     "marked","updates","intervalMs","historyMinutes","started" (serve's
//     start, ISO),"version","arch"}
//   /api/history: {"time","stepMs","sources":[the current ones, as above
//     without "value"],"catalogues":[[sources],...],"samples":[{"time",
//     "catalogue" (its sources' place in catalogues),"up","producer",
//     "values":[... in the order of its catalogue]}]}
//   Metrics: hwsensors_up, hwsensors_readings_unchanged_seconds,
//     hwsensors_build_info{version,arch},
//     hwsensors_sources{kind}, hwsensors_temperature_celsius,
//     hwsensors_voltage_volts, hwsensors_fan_rpm {slot,name}.
//
//   Thresholds: the rules of the configuration file's [Thresholds], then
//   those of --alarm, read once at the start (a bad line: exit 6; a bad
//   --alarm: 2; a rule naming no source while the producer publishes at the
//   start: the same). Resolved again at every change of sources; a rule whose
//   source is gone stays off, logged once. Each alarm start and end is one
//   log line ("alarm: NAME VALUE UNIT, threshold > N UNIT (RULE)", "alarm
//   over: ...") and one call of ServeSettings::onAlarm. While up, for each
//   sensor with a rule: hwsensors_<kind>_max_<unit> (from > and >=, the
//   lowest) and hwsensors_<kind>_min_<unit> (from < and <=, the highest),
//   {slot,name}, and hwsensors_alarm{kind,slot,name} 0 or 1. /api/sources:
//   each source has "thresholds" (null, or {"min","max","rules":[{"rule",
//   "comparison","threshold","hold","margin"}]}, in history's catalogues
//   too) and "alarm" (true while one of its rules' alarms holds). A history
//   sample has "alarms":[places in its catalogue] of the sources whose
//   alarm held at any sample since the one before, left out for none.
//
//   --only NAMES: /metrics, /api/sources and /api/history hold the sources
//   it names alone, with their thresholds and alarms (hwsensors_sources
//   counts them); a name that none of the sources at the start has: exit 2;
//   after a change of sources, or first sources after --wait, a name that
//   none has drops out, logged. Every rule is still tracked, logged and
//   acted on, whichever source it names.
//
//   Exit codes: those of every command, and ExitCannotListen (8) when the
//   port is in use or kept by the system (WSAEADDRINUSE, WSAEACCES).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "sensorhost/core/alarm_actions.h"
#include "sensorhost/core/alarm_notice.h"
#include "sensorhost/core/commands.h"
#include "sensorhost/core/host.h"
#include "sensorhost/serve/http_server.h"

namespace sensorhost {

struct ServeSettings {
    HostOptions host;
    ListenAddress listen{"127.0.0.1", 9184, true};
    DWORD intervalMs = 1000;
    int historyMinutes = 60;
    double staleSeconds = 10;
    // Where the log's lines go, each ending in "\n"; empty: standard error.
    std::function<void(const std::string&)> log;
    // Called once the port is bound and the first sample taken, as the start
    // line is logged (a service reports that it runs then); may be empty.
    std::function<void()> ready;
    // How the start line says serve is stopped.
    std::string stopHint = "Ctrl+C stops";
    // The names of --only: the sources that the page and /metrics serve
    // (every source without them).
    std::vector<std::string> only;
    // The rules of [Thresholds] and --alarm, checked for their grammar.
    std::vector<hwtools::AlarmRule> alarms;
    // Called on the sampling thread for each alarm's start and end, after
    // its log line; may be empty. It must not block: sampling waits for it.
    std::function<void(const AlarmNotice&)> onAlarm;
    // --on-alarm and --alarm-webhook, which serve hands each alarm's start
    // and end besides onAlarm.
    AlarmActionSettings actions;
};

// serve's options, for every command that takes them (service install).
const std::vector<hwtools::OptionRule>& ServeOptions();
// Throws hwtools::UsageError.
ServeSettings ServeSettingsFrom(const hwtools::ParsedCommandLine& parsed);

// Serves until hwtools::StopSignal asks for the stop (Ctrl+C, a closed
// console, StopSignal::Raise); returns the exit code. Needs no console;
// StopSignal::Install must have run (sensorhost's main does it).
int RunServe(const ServeSettings& settings);
// serve apart from a console (the service, autostart): the settings made
// by `settingsOf`, given `write` as their log, and every failure said
// there and turned into the code serve gives on a console: 2 for a usage
// error, 6 for a configuration it cannot use (its thresholds), 1 for
// anything else. Nothing is thrown, so that the caller's clean-up runs.
int RunServeLogged(const std::function<ServeSettings()>& settingsOf,
                   const std::function<void(const std::string&)>& write) noexcept;

Builtin ServeCommand();

}  // namespace sensorhost
