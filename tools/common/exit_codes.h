// The exit codes of both tools, and the words for each that every help
// closes with: one table, so that each command's help names the codes it can
// end with in the words the tools mean them by. Platform-neutral.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hwtools {

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
// Codes 3 to 5 are each tool's own. sensorhost: the module at the path.
inline constexpr int ExitNoModule = 3;
inline constexpr int ExitNoProducer = 4;
inline constexpr int ExitNotAModule = 5;
// sensorfeed: another producer publishes the block.
inline constexpr int ExitBlockOwned = 3;
// A file that cannot be read, or that holds what the command cannot use: a
// recording, a replay file, a configuration file. Not the user's arguments,
// so no pointer to --help.
inline constexpr int ExitBadInput = 6;
// sensorhost watch or sample --alarm-exit: an alarm started.
inline constexpr int ExitAlarm = 7;
// sensorhost serve: the address cannot be listened on (its port is in use).
inline constexpr int ExitCannotListen = 8;
// sensorhost service: the service manager refused (the command needs an
// administrator); install found the service registered already; uninstall
// or status found none.
inline constexpr int ExitAccessDenied = 9;
inline constexpr int ExitServiceInstalled = 10;
inline constexpr int ExitServiceNotInstalled = 11;

struct ExitCodeWords {
    int code;
    const char* tool;   // the tool whose own code it is; null for both
    const char* words;  // what it means, as every help says it
};

inline constexpr ExitCodeWords ExitCodes[] = {
    {ExitOk, nullptr, "done"},
    {ExitFailure, nullptr, "other failure"},
    {ExitUsage, nullptr, "bad arguments"},
    {ExitNoModule, "sensorhost", "no module at the path"},
    {ExitBlockOwned, "sensorfeed", "another producer publishes"},
    {ExitNoProducer, "sensorhost", "the module refused to load (no producer, or a block it cannot read)"},
    {ExitNotAModule, "sensorhost", "not a sensor module (or one for the other architecture)"},
    {ExitBadInput, nullptr, "a file that cannot be read or holds what the command cannot use"},
    {ExitAlarm, "sensorhost", "an alarm started (--alarm-exit)"},
    {ExitCannotListen, "sensorhost", "serve cannot listen on its address (the port is in use)"},
    {ExitAccessDenied, "sensorhost", "the service manager refused (not an administrator)"},
    {ExitServiceInstalled, "sensorhost", "it is installed already"},
    {ExitServiceNotInstalled, "sensorhost", "it is not installed"},
};

// What `code` means when `tool` ends with it; null for a code it has not.
const char* MeaningOfExitCode(std::string_view tool, int code);

// The closing lines of a help: "exit codes:" and each of `codes` with its
// words, in lines of at most 79 columns that never part a code from its
// words; empty for no codes. Throws std::logic_error for a code that `tool`
// has not, which no help may promise.
std::string ExitCodesText(std::string_view tool, const std::vector<int>& codes);

}  // namespace hwtools
