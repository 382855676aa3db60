/*
 * Turns the text of a desktop file into one DesktopEntry, and derives the id and the program name
 * that identify an application. parse() first collects the keys of the main group into a map of
 * unescaped values, then picks the fields from it, with localeKeys() giving the order in which
 * localized names are tried. An Exec value is unescaped before programOfExec() sees it, so string
 * escapes are undone before the quoting rules apply. parse() leaves id and file empty for its
 * caller to fill in. Nothing here reads the disk; currentLanguage() alone looks at the
 * environment.
 */
#include "platform/workspace/DesktopEntry.h"

#include <cstdlib>
#include <map>

namespace tandrel {

namespace {

// Strips '\r' too, so a file with CRLF line ends parses the same. The result is a view into the
// input and must not outlive it.
std::string_view trim(std::string_view text)
{
    const auto start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The escapes of string values: \s \n \t \r \\ (others are kept as written).
std::string unescapeValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// Gives the suffixes to try in Name[...], the most specific first: "de_DE.UTF-8@euro" gives
// de_DE@euro, de_DE, de@euro, de. The list is empty for no language, "C" and "POSIX", which leaves
// the plain Name.
std::vector<std::string> localeKeys(std::string_view language)
{
    // lang_COUNTRY.ENCODING@MODIFIER; the encoding plays no part.
    std::string_view modifier;
    // The modifier comes off first because it stands last: cutting at the dot first would drop it
    // along with the encoding.
    if (auto at = language.find('@'); at != std::string_view::npos) {
        modifier = language.substr(at + 1);
        language = language.substr(0, at);
    }
    if (auto dot = language.find('.'); dot != std::string_view::npos)
        language = language.substr(0, dot);
    std::string_view lang = language;
    std::string_view country;
    if (auto underscore = language.find('_'); underscore != std::string_view::npos) {
        lang = language.substr(0, underscore);
        country = language.substr(underscore + 1);
    }
    std::vector<std::string> keys;
    if (lang.empty() || lang == "C" || lang == "POSIX")
        return keys;
    auto join = [](std::string_view a, char sep, std::string_view b) { return std::string(a) + sep + std::string(b); };
    if (!country.empty() && !modifier.empty())
        keys.push_back(join(join(lang, '_', country), '@', modifier));
    if (!country.empty())
        keys.push_back(join(lang, '_', country));
    if (!modifier.empty())
        keys.push_back(join(lang, '@', modifier));
    keys.emplace_back(lang);
    return keys;
}

// The text must be exactly "true"; a missing key, "True" or "1" counts as false.
bool isTrue(const std::map<std::string, std::string, std::less<>>& values, std::string_view key)
{
    auto it = values.find(key);
    return it != values.end() && it->second == "true";
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text, std::string_view language)
{
    std::map<std::string, std::string, std::less<>> values;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!text.empty()) {
        auto newline = text.find('\n');
        auto line = trim(text.substr(0, newline));
        // A last line without a newline gives npos: substr() above then takes the whole rest, and
        // the text is emptied here so that the loop ends.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another group's header switches collection off again: action groups carry Name and
            // Exec keys of their own, which must not mix with the main ones.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = trim(line.substr(0, equals));
        // The first occurrence of a key counts.
        values.emplace(std::string(key), unescapeValue(trim(line.substr(equals + 1))));
    }
    if (!sawMainGroup)
        return std::nullopt;

    DesktopEntry entry;
    // A hidden entry needs neither Type nor Name. It has to be returned all the same, because the
    // index uses it to mask its id.
    entry.hidden = isTrue(values, "Hidden");
    if (!entry.hidden) {
        auto type = values.find("Type");
        if (type == values.end() || type->second != "Application")
            return std::nullopt;
    }
    std::optional<std::string> name;
    for (const auto& key : localeKeys(language)) {
        if (auto it = values.find("Name[" + key + "]"); it != values.end()) {
            name = it->second;
            break;
        }
    }
    if (!name) {
        if (auto it = values.find("Name"); it != values.end())
            name = it->second;
    }
    if (!name && !entry.hidden)
        return std::nullopt;
    entry.name = name.value_or("");
    if (auto it = values.find("Icon"); it != values.end() && !it->second.empty())
        entry.icon = it->second;
    if (auto it = values.find("Exec"); it != values.end())
        entry.execProgram = programOfExec(it->second);
    if (auto it = values.find("TryExec"); it != values.end())
        entry.tryExecProgram = it->second;
    entry.noDisplay = isTrue(values, "NoDisplay");
    return entry;
}

std::string DesktopEntry::idForRelativePath(const std::filesystem::path& relativePath)
{
    std::string id = relativePath.generic_string();
    constexpr std::string_view kSuffix = ".desktop";
    if (id.ends_with(kSuffix))
        id.resize(id.size() - kSuffix.size());
    for (char& c : id) {
        if (c == '/')
            c = '-';
    }
    return id;
}

std::string DesktopEntry::programOfExec(std::string_view exec)
{
    // Arguments are separated by blanks; a double-quoted argument keeps its blanks, and inside it
    // a backslash takes the next character literally.
    std::vector<std::string> arguments;
    std::string current;
    bool inQuotes = false;
    // Set by an opening quote as well, so that "" counts as an empty argument rather than none.
    bool haveArgument = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (inQuotes) {
            if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == '"')
                inQuotes = false;
            else
                current += c;
        } else if (c == '"') {
            inQuotes = true;
            haveArgument = true;
        } else if (c == ' ' || c == '\t') {
            if (haveArgument)
                arguments.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it is used
            // again.
            current.clear();
            haveArgument = false;
        } else {
            current += c;
            haveArgument = true;
        }
    }
    if (haveArgument)
        arguments.push_back(std::move(current));

    std::size_t first = 0;
    // For "env LANG=C /usr/bin/foo -x", first goes from 0 past env to 1, past the assignment to 2,
    // and "/usr/bin/foo" is returned. The front() below is reached after '=' was found, so the
    // argument is not empty there.
    if (first < arguments.size() && std::filesystem::path(arguments[first]).filename() == "env") {
        ++first;
        while (first < arguments.size() && arguments[first].find('=') != std::string::npos
            && arguments[first].front() != '=')
            ++first;
    }
    return first < arguments.size() ? arguments[first] : std::string();
}

std::string DesktopEntry::currentLanguage()
{
    // A variable that is set but empty counts as unset, and the next one is tried.
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (const char* value = std::getenv(name); value && *value)
            return value;
    }
    return {};
}

} // namespace tandrel
