#include "common/command_line.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"

namespace hwtools {

std::optional<std::string> ParsedCommandLine::Value(const std::string& option) const {
    const auto it = values.find(option);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

namespace {

const CommandRule* FindCommand(const ToolGrammar& grammar, const std::string& name) {
    for (const CommandRule& c : grammar.commands) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

std::string CommandNames(const ToolGrammar& grammar) {
    std::string names;
    for (std::size_t i = 0; i < grammar.commands.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == grammar.commands.size() ? " or " : ", ") + grammar.commands[i].name;
    }
    return names;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

// "-5" is a value, not an option.
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

}  // namespace

ParsedCommandLine ParseCommandLine(const ToolGrammar& grammar, const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    bool help = false;
    std::vector<std::pair<std::string, std::string>> given;  // option, value, in order
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            help = true;
            continue;
        }
        if (arg == "--version") {
            parsed.action = ParsedCommandLine::Action::Version;
            return parsed;
        }
        if (arg == "--") {
            words.insert(words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (!LooksLikeOption(arg)) {
            words.push_back(arg);
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            throw UsageError{"unknown option '" + arg + "'"};
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto option = std::find_if(grammar.options.begin(), grammar.options.end(),
                                         [&](const OptionRule& o) { return o.name == name; });
        if (option == grammar.options.end()) {
            throw UsageError{"unknown option '--" + name + "'"};
        }
        std::string value;
        if (equals != std::string::npos) {
            if (option->value == ValueKind::None) {
                throw UsageError{"--" + name + " takes no value"};
            }
            value = arg.substr(equals + 1);
            if (value.empty()) {
                throw UsageError{"--" + name + " needs a value after '='"};
            }
        } else if (option->value == ValueKind::Required) {
            if (i + 1 >= args.size()) {
                throw UsageError{"--" + name + " needs a value"};
            }
            value = args[++i];
            if (value.empty()) {
                throw UsageError{"--" + name + " needs a value, not an empty one"};
            }
        } else if (option->value == ValueKind::OptionalNumber && i + 1 < args.size() && ParseNumber(args[i + 1])) {
            value = args[++i];
        }
        given.emplace_back(name, value);
    }

    // The command: the first word, or "help WORD".
    std::size_t next = 0;
    if (!words.empty() && words[0] == "help") {
        help = true;
        next = 1;
    }
    if (next < words.size()) {
        if (FindCommand(grammar, words[next]) == nullptr) {
            throw UsageError{"unknown " + grammar.commandNoun + " '" + words[next] + "' (" + CommandNames(grammar) + ")"};
        }
        parsed.command = words[next++];
    }
    parsed.positional.assign(words.begin() + static_cast<long>(next), words.end());

    if (help) {
        parsed.action = ParsedCommandLine::Action::Help;
        const CommandRule* command = parsed.command.empty() ? nullptr : FindCommand(grammar, parsed.command);
        parsed.helpText = command != nullptr ? command->help : grammar.help;
        return parsed;
    }
    if (parsed.command.empty()) {
        if (grammar.defaultCommand.empty()) {
            throw UsageError{"say which " + grammar.commandNoun + " to run: " + CommandNames(grammar)};
        }
        parsed.command = grammar.defaultCommand;
    }
    for (const auto& entry : given) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        const auto option = std::find_if(grammar.options.begin(), grammar.options.end(),
                                         [&](const OptionRule& o) { return o.name == name; });
        if (std::find(option->commands.begin(), option->commands.end(), parsed.command) == option->commands.end()) {
            std::string users;
            for (const std::string& c : option->commands) {
                users += (users.empty() ? "" : ", ") + c;
            }
            throw UsageError{"--" + name + " does not apply to " + parsed.command + " (only to " + users + ")"};
        }
        if (parsed.values.count(name) != 0) {
            throw UsageError{"--" + name + " is given twice"};
        }
        parsed.values[name] = value;
    }
    return parsed;
}

}  // namespace hwtools
