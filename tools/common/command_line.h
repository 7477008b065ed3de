// The command-line grammar both tools share: a command, its options in the
// form --name value or --name=value, positional arguments, help and version.
// Every option belongs to the commands that use it; any other is refused, as
// is an empty value. Platform-neutral.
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
    std::string name;  // without the leading "--"
    ValueKind value;
    std::vector<std::string> commands;  // the commands that use it
};

struct CommandRule {
    std::string name;
    std::string help;  // its own text for "help NAME" and "NAME --help"
};

struct ToolGrammar {
    std::string tool;
    std::string version;       // printed by --version
    std::string help;          // the tool's own text, for --help with no command
    std::string defaultCommand;  // "" when a command must be given
    std::vector<CommandRule> commands;
    std::vector<OptionRule> options;
    std::string commandNoun = "command";  // what the tool calls its commands in messages
};

struct ParsedCommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::string helpText;  // for Help
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options given; a flag maps to ""

    bool Has(const std::string& option) const { return values.count(option) != 0; }
    std::optional<std::string> Value(const std::string& option) const;
};

// Throws UsageError for anything the grammar refuses.
ParsedCommandLine ParseCommandLine(const ToolGrammar& grammar, const std::vector<std::string>& args);

}  // namespace hwtools
