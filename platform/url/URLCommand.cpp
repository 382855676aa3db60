#include "platform/url/URLCommand.h"

#include "core/AsciiCase.h"
#include "core/StrictUTF8.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tandrel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `position` on; returns how many.
std::size_t skipDigits(std::string_view text, std::size_t& position)
{
    const std::size_t start = position;
    while (position < text.size() && isDigit(text[position]))
        ++position;
    return position - start;
}

// [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits], the whole text.
bool isDecimalNumber(std::string_view text)
{
    std::size_t position = 0;
    if (position < text.size() && (text[position] == '+' || text[position] == '-'))
        ++position;
    std::size_t mantissaDigits = skipDigits(text, position);
    if (position < text.size() && text[position] == '.') {
        ++position;
        mantissaDigits += skipDigits(text, position);
    }
    if (mantissaDigits == 0)
        return false;
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-'))
            ++position;
        if (skipDigits(text, position) == 0)
            return false;
    }
    return position == text.size();
}

std::optional<std::string> partRefusal(std::string_view part, const std::string& name)
{
    if (part.size() > URLCommand::kMaxPartBytes)
        return name + " longer than " + std::to_string(URLCommand::kMaxPartBytes) + " bytes";
    if (auto fault = textFault(part))
        return fault->in(name);
    return std::nullopt;
}

} // namespace

std::optional<std::string> URLCommand::refusal() const
{
    if (auto problem = partRefusal(command, "the command"))
        return problem;
    for (const auto& argument : arguments) {
        if (auto problem = partRefusal(argument, "an argument"))
            return problem;
    }
    for (const auto& [name, value] : parameters) {
        if (auto problem = partRefusal(name, "a parameter name"))
            return problem;
        if (auto problem = partRefusal(value, "the parameter \"" + name + "\""))
            return problem;
    }
    return std::nullopt;
}

std::optional<URLCommand> URLCommand::from(const URL& url, std::string_view scheme)
{
    if (url.scheme() != asciiLowercased(scheme))
        return std::nullopt;

    URLCommand command;
    command.arguments = url.pathComponents();
    if (url.host() && !url.host()->empty()) {
        command.command = *url.host();
    } else if (!command.arguments.empty()) {
        command.command = asciiLowercased(command.arguments.front());
        command.arguments.erase(command.arguments.begin());
    }
    for (const auto& item : url.queryItems()) {
        if (item.value)
            command.parameters.emplace(item.name, *item.value); // keeps the first of a repeated name
    }
    return command;
}

std::optional<std::string> URLCommand::parameter(std::string_view name) const
{
    const auto found = parameters.find(name);
    if (found == parameters.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> URLCommand::value() const
{
    if (auto set = parameter("set"))
        return set;
    if (!arguments.empty())
        return arguments.front();
    return std::nullopt;
}

std::optional<double> parseURLNumber(std::string_view text)
{
    if (!isDecimalNumber(text))
        return std::nullopt;
    // from_chars reads no leading "+"; the grammar above has already placed it.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace tandrel
