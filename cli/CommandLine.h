#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace keyloftcli {

// A usage mistake: printed with the usage line, exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words after the command: positionals and options, which may stand anywhere.
class CommandLine {
public:
    enum class Arity { flag, value, optionalNumber };
    struct OptionSpec {
        std::string name;
        Arity arity;
    };

    CommandLine(const std::vector<std::string>& words, const std::vector<OptionSpec>& specs);

    bool has(const std::string& name) const { return values_.count(name) > 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positionals() const { return positionals_; }
    // Unsigned number option within [min, max]; absent gives the fallback.
    unsigned long long number(const std::string& name, unsigned long long fallback, unsigned long long min,
                              unsigned long long max) const;

    void expectPositionals(std::size_t min, std::size_t max) const;

private:
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positionals_;
};

// A whole number within [min, max]; the usage error names the accepted range.
unsigned long long parseNumber(const std::string& text, const std::string& what, unsigned long long min,
                               unsigned long long max);

} // namespace keyloftcli
