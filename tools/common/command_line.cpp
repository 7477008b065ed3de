/*
 * Turns an argument list into a command with its options and positional words, or into help text,
 * with a ToolGrammar describing both. ParseCommandLine hands over to ParseNamed, which first
 * separates options from words, then settles the command, then checks the options against it; this
 * order lets options stand before or after the command. What the grammar refuses is thrown as
 * UsageError, and ParseCommandLine adds the command recognised so far. HelpText builds its text
 * from the same rules.
 */
#include "common/command_line.h"

#include <algorithm>

#include "common/exit_codes.h"
#include "common/numbers.h"
#include "common/text.h"

namespace hwtools {

// An absent option gives nullopt, while a flag that was given gives an empty string, so callers
// must test the optional and not the text. For a repeatable option this is the last value given.
std::optional<std::string> ParsedCommandLine::Value(const std::string& option) const {
    const auto it = values.find(option);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Reads the map that TakeOptions fills for repeatable options alone: any other option gives an
// empty list here even when it was given.
std::vector<std::string> ParsedCommandLine::Values(const std::string& option) const {
    const auto it = repeated.find(option);
    return it == repeated.end() ? std::vector<std::string>{} : it->second;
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

// The option of that name in any command: an option means the same
// wherever it is used.
const OptionRule* FindOption(const ToolGrammar& grammar, const std::string& name) {
    // An option may come before its command, so its kind has to be found without knowing the
    // command. The first match decides: commands that share an option name must give it the same
    // ValueKind, or its value would be split off wrongly.
    for (const CommandRule& c : grammar.commands) {
        for (const OptionRule& o : c.options) {
            if (o.name == name) {
                return &o;
            }
        }
    }
    return nullptr;
}

bool Takes(const CommandRule& command, const std::string& option) {
    return std::any_of(command.options.begin(), command.options.end(),
                       [&](const OptionRule& o) { return o.name == option; });
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

// "-5" is a value, not an option.
bool LooksLikeOption(const std::string& arg) {
    // A lone "-" fails the size test and counts as a word, and so do "-5" and "-.5". The bare "--"
    // would pass, so SplitArguments handles it beforehand.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

// The value of an option at args[i] that `equals` splits (npos: none),
// taking the next argument where the option's kind wants it.
std::string OptionValue(const OptionRule& option, const std::string& name, std::size_t equals,
                        const std::vector<std::string>& args, std::size_t& i) {
    const std::string& arg = args[i];
    std::string value;
    if (equals != std::string::npos) {
        if (option.value == ValueKind::None) {
            throw UsageError{"--" + name + " takes no value"};
        }
        value = arg.substr(equals + 1);
        if (value.empty()) {
            throw UsageError{"--" + name + " needs a value after '='"};
        }
    } else if (option.value == ValueKind::Required) {
        if (i + 1 >= args.size()) {
            throw UsageError{"--" + name + " needs a value"};
        }
        // Taken whatever it looks like, so "--module --loop" makes "--loop" the value. Advancing i
        // keeps the caller's loop from reading it again.
        value = args[++i];
        if (value.empty()) {
            throw UsageError{"--" + name + " needs a value, not an empty one"};
        }
    } else if (option.value == ValueKind::OptionalNumber && i + 1 < args.size()) {
        const std::string& next = args[i + 1];
        // Without a number next, i stays put and the value stays empty: in "--wait FILE" the word
        // FILE is left for the caller's loop. Only text that starts with a digit or a point is
        // refused as a mistyped number.
        if (ParseNumber(next)) {
            value = args[++i];
        } else if (!next.empty() && ((next[0] >= '0' && next[0] <= '9') || next[0] == '.')) {
            // "--wait 5s": meant as the option's value, not as an argument.
            std::string unit = option.valueName;
            std::transform(unit.begin(), unit.end(), unit.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
            throw UsageError{"--" + name + " '" + QuoteLine(next) + "' is not a number of " + unit + " (--" + name +
                             " " + (std::string(1, next[0]) == "." ? "0.5" : "5") + ")"};
        }
    }
    return value;
}

// The arguments apart: options with their values, in order, and words.
struct Arguments {
    bool help = false;
    bool version = false;  // --version: nothing after it counts
    std::vector<std::pair<std::string, std::string>> given;  // option, value
    std::vector<std::string> words;
};

// `named` gets the command once a word names one ("help" names none: the
// word after it does), for a usage error's pointer to its help.
Arguments SplitArguments(const ToolGrammar& grammar, const std::vector<std::string>& args, std::string& named) {
    Arguments a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsHelp(arg)) {
            a.help = true;
            continue;
        }
        if (arg == "--version") {
            a.version = true;
            return a;
        }
        if (arg == "--") {
            a.words.insert(a.words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (!LooksLikeOption(arg)) {
            a.words.push_back(arg);
            // The command is word 0, or word 1 after "help": for "help watch" the size test passes
            // at 2 words, for "watch" at 1. Later words that happen to equal a command name leave
            // `named` alone.
            const std::size_t at = a.words[0] == "help" ? 1 : 0;
            if (named.empty() && a.words.size() == at + 1 && FindCommand(grammar, arg) != nullptr) {
                named = arg;
            }
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            throw UsageError{"unknown option '" + arg + "'"};
        }
        const std::size_t equals = arg.find('=');
        // For "--name=value" the '=' is at 6, so 4 characters from position 2 give "name". Only
        // the first '=' splits: "--module=a=b" keeps "a=b" as its value.
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionRule* option = FindOption(grammar, name);
        if (option == nullptr) {
            throw UsageError{"unknown option '--" + name + "'"};
        }
        // May move i on to the argument it consumed, which the loop's own increment then passes
        // over.
        std::string value = OptionValue(*option, name, equals, args, i);
        a.given.emplace_back(name, std::move(value));
    }
    return a;
}

// The command: the first word, or "help WORD"; the words after it are the
// positional arguments.
void TakeCommand(const ToolGrammar& grammar, Arguments& a, ParsedCommandLine& parsed) {
    std::size_t next = 0;
    if (!a.words.empty() && a.words[0] == "help") {
        a.help = true;
        next = 1;
    }
    if (a.help && next < a.words.size() && a.words[next] == "help") {
        ++next;  // "help help": the tool's own help says what help does
    } else if (next < a.words.size()) {
        if (FindCommand(grammar, a.words[next]) == nullptr) {
            throw UsageError{"unknown " + grammar.commandNoun + " '" + a.words[next] + "' (" + CommandNames(grammar) +
                             ")"};
        }
        parsed.command = a.words[next++];
    }
    parsed.positional.assign(a.words.begin() + static_cast<long>(next), a.words.end());
}

// The options given, each one the command takes, once unless repeatable.
void TakeOptions(const ToolGrammar& grammar, const Arguments& a, ParsedCommandLine& parsed) {
    // Dereferenced without a test: TakeCommand has checked a typed command, and a default command
    // must be one of the grammar's entries.
    const CommandRule& command = *FindCommand(grammar, parsed.command);
    for (const auto& entry : a.given) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        if (!Takes(command, name)) {
            std::string users;
            for (const CommandRule& c : grammar.commands) {
                if (Takes(c, name)) {
                    users += (users.empty() ? "" : ", ") + c.name;
                }
            }
            throw UsageError{"--" + name + " does not apply to " + parsed.command + " (only to " + users + ")"};
        }
        // Asked of this command's own rule, since FindOption may have returned another command's
        // entry of the same name.
        const bool repeatable = std::any_of(command.options.begin(), command.options.end(),
                                            [&](const OptionRule& o) { return o.name == name && o.repeatable; });
        if (parsed.values.count(name) != 0 && !repeatable) {
            throw UsageError{"--" + name + " is given twice"};
        }
        // A repeatable option overwrites its entry here and is appended below: "--alarm A --alarm
        // B" leaves B in values and A, B in repeated. A flag is stored with an empty string, so
        // that Has finds it.
        parsed.values[name] = value;
        if (repeatable) {
            parsed.repeated[name].push_back(value);
        }
    }
}

ParsedCommandLine ParseNamed(const ToolGrammar& grammar, const std::vector<std::string>& args, std::string& named) {
    ParsedCommandLine parsed;
    Arguments a = SplitArguments(grammar, args, named);
    if (a.version) {
        parsed.action = ParsedCommandLine::Action::Version;
        return parsed;
    }
    TakeCommand(grammar, a, parsed);
    // Help is answered before the default command is filled in, so a bare --help describes the
    // tool and not its default command. Options given along with it are known to the grammar but
    // not matched to the command.
    if (a.help) {
        parsed.action = ParsedCommandLine::Action::Help;
        parsed.helpText = HelpText(grammar, parsed.command);
        return parsed;
    }
    if (parsed.command.empty()) {
        if (grammar.defaultCommand.empty()) {
            throw UsageError{"say which " + grammar.commandNoun + " to run: " + CommandNames(grammar)};
        }
        parsed.command = grammar.defaultCommand;
    }
    TakeOptions(grammar, a, parsed);
    return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const ToolGrammar& grammar, const std::vector<std::string>& args) {
    std::string named;
    try {
        return ParseNamed(grammar, args, named);
    } catch (UsageError& e) {
        if (e.command.empty()) {
            e.command = named;
        }
        throw;
    }
}

namespace {

constexpr std::size_t HelpWidth = 79;

// Words filled into lines of HelpWidth, each line after the first indented
// by `indent`.
std::string Fill(const std::string& first, const std::vector<std::string>& words, std::size_t indent) {
    std::string out = first, line = first;
    for (const std::string& word : words) {
        // A row of 60 takes a word of 18 (60 + 1 + 18 = 79) and breaks before one of 19. The
        // second test keeps the first word beside the usage prefix, which is one shorter than the
        // indent. Words are not split, so one too long runs over.
        if (line.size() + 1 + word.size() > HelpWidth && line.size() > indent) {
            out += "\n" + std::string(indent, ' ');
            line = std::string(indent, ' ');
        } else {
            out += " ";
            line += " ";
        }
        out += word;
        line += word;
    }
    return out + "\n";
}

std::string OptionUsage(const OptionRule& o) {
    switch (o.value) {
    case ValueKind::None: return "--" + o.name;
    case ValueKind::Required: return "--" + o.name + " " + o.valueName;
    case ValueKind::OptionalNumber: break;
    }
    return "--" + o.name + " [" + o.valueName + "]";
}

std::string OptionLines(const std::vector<OptionRule>& options) {
    constexpr std::size_t Column = 21;
    std::string out;
    for (const OptionRule& o : options) {
        std::string head = "  " + OptionUsage(o);
        // Help starts after 21 columns: "  --loop" has 8 and gets 13 spaces. A head of 20 or more
        // puts its help on the next line, so at least two spaces separate the two.
        head += head.size() + 1 < Column ? std::string(Column - head.size(), ' ') : "\n" + std::string(Column, ' ');
        std::string help;
        for (const char c : o.help) {
            help += c == '\n' ? "\n" + std::string(Column, ' ') : std::string(1, c);
        }
        out += head + help + "\n";
    }
    return out;
}

}  // namespace

std::string HelpText(const ToolGrammar& grammar, const std::string& name) {
    const CommandRule* command = name.empty() ? nullptr : FindCommand(grammar, name);
    if (command == nullptr) {
        std::string out = "usage: " + grammar.tool + " " + (grammar.defaultCommand.empty() ? "COMMAND" : "[COMMAND]") +
                          " [options]\n\n" + grammar.description;
        std::string noun = grammar.commandNoun;
        std::transform(noun.begin(), noun.end(), noun.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
        std::vector<std::pair<std::string, std::string>> entries;
        for (const CommandRule& c : grammar.commands) {
            entries.emplace_back(c.name, c.summary);
        }
        entries.emplace_back("help " + noun, "what a " + grammar.commandNoun + " does and takes");
        std::size_t width = 0;
        for (const auto& e : entries) {
            width = std::max(width, e.first.size());
        }
        for (const auto& e : entries) {
            out += "  " + e.first + std::string(width + 2 - e.first.size(), ' ') + e.second + "\n";
        }
        out += "options:\n  --help             this text, or with a " + grammar.commandNoun + " its own\n"
               "  --version          the version\n";
        std::vector<int> codes;
        for (const CommandRule& c : grammar.commands) {
            codes.insert(codes.end(), c.exitCodes.begin(), c.exitCodes.end());
        }
        // unique removes only equal neighbours, so the sort must come first: {0, 2} and {0, 1}
        // become 0, 0, 1, 2 and then 0, 1, 2.
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        return out + ExitCodesText(grammar.tool, codes);
    }
    std::vector<std::string> words;
    if (!command->arguments.empty()) {
        words.push_back(command->arguments);
    }
    for (const OptionRule& o : command->options) {
        // An option that the arguments text already spells out is left off, or the usage line
        // would show it twice.
        if (command->arguments.find(OptionUsage(o)) == std::string::npos) {
            words.push_back("[" + OptionUsage(o) + "]");
        }
    }
    const std::string first = "usage: " + grammar.tool + " " + command->name;
    std::string out = Fill(first, words, first.size() + 1) + "\n" + command->description;
    if (!command->options.empty()) {
        out += "options:\n" + OptionLines(command->options);
    }
    return out + ExitCodesText(grammar.tool, command->exitCodes);
}

}  // namespace hwtools
