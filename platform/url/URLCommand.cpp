/*
 * Turns a parsed URL into a command with arguments and parameters, and reads numbers out of its
 * texts. Building a command checks only the scheme; size and text checks are separate, in
 * refusal(), which the caller has to ask for. Numbers pass a strict grammar before conversion, and
 * those beyond a double's range are clamped instead of refused.
 */
#include "platform/url/URLCommand.h"

#include "core/AsciiCase.h"
#include "core/StrictUTF8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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
    // Refuses "", "+", "." and "e5", while "5." and ".5" pass.
    if (mantissaDigits == 0)
        return false;
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-'))
            ++position;
        if (skipDigits(text, position) == 0)
            return false;
    }
    // Anything left over, as in "1.5x", refuses the whole text.
    return position == text.size();
}

// The power of ten of the first significant digit of a text that isDecimalNumber, its exponent
// saturated: the sign tells an overflow from an underflow. 0 for a zero.
long decimalOrder(std::string_view text)
{
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    const auto mantissa = text.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return 0;
    // "123" has its point at 3 and first digit at 0, giving 2; "0.005" has them at 1 and 4, giving
    // -3.
    const long order = first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    long exponent = 0;
    // The start is capped at the text's size because substr throws beyond it, which a text without
    // an exponent would reach.
    const auto exponentText = text.substr(std::min(e + 1, text.size()));
    for (const char c : exponentText) {
        // Capping at every digit keeps the product far below overflow however long the exponent
        // is; a sign is passed over here and applied below.
        if (isDigit(c))
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);
    }
    return order + (exponentText.starts_with('-') ? -exponent : exponent);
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
        // The name is quoted in this message, so it is checked first, for length as well as
        // content.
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
        // "?mute" adds no parameter, while "?mute=" adds an empty one.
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
    // "set" wins over a path argument, even when its value is empty.
    if (auto set = parameter("set"))
        return set;
    if (!arguments.empty())
        return arguments.front();
    return std::nullopt;
}

std::optional<double> parseURLNumber(std::string_view text)
{
    // The grammar runs first because from_chars alone would accept "inf" and "nan". It also
    // ensures the text is not empty for the front() calls below.
    if (!isDecimalNumber(text))
        return std::nullopt;
    // from_chars reads no leading "+"; the grammar above has already placed it.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow and underflow alike and leaves `value` untouched, so the decimal
    // order decides: "-1e400" has order 400 and becomes the lowest finite double, "1e-400" has
    // -400 and becomes 0.
    if (error == std::errc::result_out_of_range) {
        const double magnitude = decimalOrder(text) > 0 ? std::numeric_limits<double>::max() : 0.0;
        return text.front() == '-' ? -magnitude : magnitude;
    }
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Recognises words that parseURLNumber refuses, in any ASCII case and after at most one sign, so a
// caller can tell them from other malformed text.
bool isNonFiniteURLNumber(std::string_view text)
{
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    const std::string word = asciiLowercased(text);
    return word == "nan" || word == "inf" || word == "infinity";
}

} // namespace tandrel
