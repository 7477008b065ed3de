// The frame of every tool's main: usage errors exit with 2 and a pointer to
// the help of the command they were given to (or the tool's), anything else that goes wrong with 1, always with the tool's name.
#pragma once

#include <exception>
#include <string>

#include "common/files.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/exit_codes.h"

namespace hwtools {

// "32-bit" or "64-bit": which build of the tools this is, for --version and
// for messages about a module of the other architecture.
inline std::string ArchitectureOfThisProcess() { return sizeof(void*) == 8 ? "64-bit" : "32-bit"; }

// What --version prints: "sensorhost 1.0.0 (32-bit)".
inline std::string VersionText(const std::string& tool) {
    return tool + " " HWSENSORS_VERSION_TEXT " (" + ArchitectureOfThisProcess() + ")";
}

template <typename Body>
int GuardedMainBody(const char* tool, Body body) {
    try {
        return body();
    } catch (const OutputClosed&) {
        // The reader has what it wanted ("| head"): nothing to report.
        return ExitOk;
    } catch (const OutputFailed& e) {
        PrintError(std::string(tool) + ": " + e.message + "\n");
        return ExitFailure;
    } catch (const InputError& e) {
        PrintError(std::string(tool) + ": " + e.message + "\n");
        return ExitBadInput;
    } catch (const UsageError& e) {
        // A command's own help tells its options; the tool's, its commands.
        PrintError(std::string(tool) + ": " + e.message + "\n(" + tool +
                   (e.command.empty() ? " --help shows the usage" : " help " + e.command + " shows its usage") +
                   ")\n");
        return ExitUsage;
    } catch (const std::exception& e) {
        PrintError(std::string(tool) + ": " + e.what() + "\n");
        return ExitFailure;
    }
}

// Runs the tool's body; every object it made is gone by the time a closing
// console is told that the tool has finished.
template <typename Body>
int GuardedMain(const char* tool, Body body) {
    const int code = GuardedMainBody(tool, body);
    StopSignal::Finished();
    return code;
}

// The whole of a tool's wmain: its command line parsed by `grammar`, --version
// and help answered, anything else handed to `run`.
template <typename Run>
int ToolMain(const ToolGrammar& grammar, int argc, wchar_t** argv, Run run) {
    return GuardedMain(grammar.tool.c_str(), [&] {
        const ParsedCommandLine parsed = ParseCommandLine(grammar, Utf8Arguments(argc, argv));
        if (parsed.action == ParsedCommandLine::Action::Version) {
            Print(grammar.version + "\n");
            return ExitOk;
        }
        if (parsed.action == ParsedCommandLine::Action::Help) {
            Print(parsed.helpText);
            return ExitOk;
        }
        try {
            return run(parsed);
        } catch (UsageError& e) {
            if (e.command.empty()) {
                e.command = parsed.command;
            }
            throw;
        }
    });
}

}  // namespace hwtools
