#pragma once

#include "platform/url/URL.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// One automation command read from a URL of the application's scheme:
// - command: the host, or, when the URL has no host or an empty one, the first path component;
//   lower-cased; empty when there is neither;
// - arguments: the decoded path components, without the command word when the command came
//   from the path (so "tandrel:volume/40" and "tandrel://volume/40" both carry the argument 40);
// - parameters: the query items that carry a value, by lower-cased name; of a name given twice
//   the first value counts.
// A plain value: any thread.
struct URLCommand {
    // Every part a command reads is a word, a number, a name or an id.
    static constexpr std::size_t kMaxPartBytes = 1024;
    // The longest URL text worth reading at all.
    static constexpr std::size_t kMaxURLBytes = 16 * 1024;

    std::string command;
    std::vector<std::string> arguments;
    std::map<std::string, std::string, std::less<>> parameters;

    // None for a URL of another scheme (or of none); `scheme` is compared in lower case.
    static std::optional<URLCommand> from(const URL& url, std::string_view scheme);

    std::optional<std::string> parameter(std::string_view name) const;
    // The parameter "set" when present, otherwise the first argument, otherwise none.
    std::optional<std::string> value() const;
    // Why the command must not run: a part that is not strict UTF-8 once decoded, or that holds a
    // control character (C0, DEL, C1, a bidirectional override or isolate), or one longer than
    // kMaxPartBytes. None for a command that may run.
    std::optional<std::string> refusal() const;
};

// A number as commands accept it: the whole text is a decimal floating-point number ("50",
// "+5", "-0.5", ".5", "5.", "1e2"). One past a double's range is the largest double of its sign
// ("1e999"), or a zero ("1e-999"): every command limits its values, so a huge one reaches the
// limit. Not: hexadecimal ("0x10"), "nan", "inf", surrounding spaces or any trailing text ("5%").
// The C locale's "." is the decimal point whatever the process's locale.
std::optional<double> parseURLNumber(std::string_view text);

// Whether the text names a value that is no finite number: "nan", "inf" or "infinity", in any
// letter case, with or without a sign.
bool isNonFiniteURLNumber(std::string_view text);

} // namespace tandrel
