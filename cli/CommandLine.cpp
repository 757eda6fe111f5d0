/*
 * Sorts the words of a command into positionals and options, guided by the option list the command
 * supplies. The constructor does all the parsing and refuses unknown options; the accessors then
 * read the stored result, and number checks ranges only when asked. Mistakes surface as
 * UsageError.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>

namespace keyloftcli {

namespace {

// An empty string is no number, and a sign is refused as well. The unsigned char parameter matters
// because isdigit is undefined for negative values.
bool isNumber(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

unsigned long long parseNumber(const std::string& text, const std::string& what, unsigned long long min,
                               unsigned long long max)
{
    // Nineteen digits always fit into 64 bits, while twenty may not and would make stoull throw an
    // exception other than UsageError.
    const bool fits = isNumber(text) && text.size() <= 19;
    const unsigned long long value = fits ? std::stoull(text) : 0;
    if (!fits || value < min || value > max) {
        throw UsageError(what + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", got '" + text + "'");
    }
    return value;
}

CommandLine::CommandLine(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" counts as a positional, as does everything after "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positionals_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> inlineValue;
        // Only long options split, at the first "=": "--field=a=b" yields the value "a=b", while
        // "-R=x" is looked up whole.
        if (auto eq = word.find('='); eq != std::string::npos && word.rfind("--", 0) == 0) {
            name = word.substr(0, eq);
            inlineValue = word.substr(eq + 1);
        }
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) throw UsageError("unknown option " + name);
        switch (spec->arity) {
        case Arity::flag:
            if (inlineValue) throw UsageError(name + " takes no value");
            // Indexing creates an empty list, so has() reports the option although value() finds
            // nothing.
            values_[name];
            break;
        case Arity::value:
            if (inlineValue) {
                values_[name].push_back(*inlineValue);
            } else if (i + 1 < words.size()) {
                // The next word is taken even if it starts with a dash.
                values_[name].push_back(words[++i]);
            } else {
                throw UsageError(name + " needs a value");
            }
            break;
        case Arity::optionalNumber:
            if (inlineValue) {
                values_[name].push_back(*inlineValue);
            } else if (i + 1 < words.size() && isNumber(words[i + 1])) {
                // Only a word made of digits is taken, so a file name after the option stays a
                // positional.
                values_[name].push_back(words[++i]);
            } else {
                values_[name];
            }
            break;
        }
    }
}

std::optional<std::string> CommandLine::value(const std::string& name) const
{
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    // When an option is repeated, its last value wins.
    return it->second.back();
}

std::vector<std::string> CommandLine::values(const std::string& name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

unsigned long long CommandLine::number(const std::string& name, unsigned long long fallback, unsigned long long min,
                                       unsigned long long max) const
{
    auto v = value(name);
    // The fallback is returned without a range check.
    return v ? parseNumber(*v, name, min, max) : fallback;
}

void CommandLine::expectPositionals(std::size_t min, std::size_t max) const
{
    if (positionals_.size() < min) throw UsageError("missing arguments");
    if (positionals_.size() > max) throw UsageError("unexpected argument '" + positionals_[max] + "'");
}

} // namespace keyloftcli
