// The command-line grammar both tools share: a command, its options in the
// form --name value or --name=value, positional arguments, help and version.
// Every option belongs to the commands that list it; any other is refused,
// as is an empty value. Each command's help is made from its entry, so that
// what a command takes and what its help says cannot drift apart.
// Platform-neutral.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hwtools {

enum class ValueKind {
    None,            // a flag: --loop
    Required,        // --module PATH
    OptionalNumber,  // --wait [SECONDS]: takes the next argument only if it is a number
};

struct OptionRule {
    std::string name;       // without the leading "--"
    ValueKind value;
    std::string valueName;  // PATH, MS, ...; empty for a flag
    std::string help;       // what it does; lines after the first continue it
    bool repeatable = false;  // may be given more than once: --alarm A --alarm B
};

struct CommandRule {
    std::string name;
    std::string summary;      // its line in the tool's own help
    std::string arguments;    // what the usage line shows after the name: "FILE.csv"
    std::string description;  // the paragraph after the usage line
    std::vector<OptionRule> options;
    // The codes it can end with, ascending: its help closes with them, in
    // the words of the tools' one table (common/exit_codes.h).
    std::vector<int> exitCodes;
};

struct ToolGrammar {
    std::string tool;
    std::string version;         // printed by --version
    std::string description;     // the tool's own help, after its usage line
    std::string defaultCommand;  // "" when a command must be given
    // The tool's own help closes with every code of its commands.
    std::vector<CommandRule> commands;
    std::string commandNoun = "command";  // what the tool calls its commands in messages
};

struct ParsedCommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::string helpText;  // for Help
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options given; a flag maps to ""
    std::map<std::string, std::vector<std::string>> repeated;  // every value of a repeatable option, in order

    bool Has(const std::string& option) const { return values.count(option) != 0; }
    std::optional<std::string> Value(const std::string& option) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> Values(const std::string& option) const;
};

// Throws UsageError for anything the grammar refuses.
ParsedCommandLine ParseCommandLine(const ToolGrammar& grammar, const std::vector<std::string>& args);

// The help of the tool (command "") or of one of its commands, in lines of
// at most 79 columns.
std::string HelpText(const ToolGrammar& grammar, const std::string& command);

}  // namespace hwtools
