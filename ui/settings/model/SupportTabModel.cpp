/*
 * Prepares the Support tab's texts, its outgoing email request and its log rows.
 * SupportForm::emailRequest copies the form into a request without changing the form, and the
 * remaining functions map their arguments straight to display values.
 */
#include "ui/settings/model/SupportTabModel.h"

namespace tandrel {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    // Blank or empty text must leave here, since substr throws when its start lies past the end.
    if (first == std::string_view::npos)
        return {};
    // The result is a view into the caller's text, valid only as long as that is. For " ab " first
    // is 1 and the last match 2, giving a length of 2.
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

} // namespace

SupportEmailRequest SupportForm::emailRequest() const
{
    SupportEmailRequest request;
    request.isBugReport = kind == SupportRequestKind::bugReport;
    request.userMessage = notes;
    request.includeLogs = includeLogs;
    // A blank sender leaves the request's field untouched. Otherwise the view is copied, so the
    // request does not depend on the form's lifetime.
    if (const std::string_view sender = trimmed(senderEmail); !sender.empty())
        request.senderEmail = std::string(sender);
    return request;
}

std::string_view supportMessagePlaceholder(SupportRequestKind kind)
{
    return kind == SupportRequestKind::bugReport
        ? "Describe what happened, steps to reproduce, and your speaker setup…"
        : "Describe the feature or improvement you'd like to see…";
}

std::string_view supportSendButtonTitle(SupportRequestKind kind)
{
    return kind == SupportRequestKind::bugReport ? "Send Bug Report…" : "Send Request…";
}

std::string_view supportSendNoteText(SupportSendNote note)
{
    return note == SupportSendNote::opened ? "Email opened — report copied to clipboard"
                                           : "Couldn't open a mail client — message copied to clipboard";
}

std::vector<LogRowModel> logRows(const std::vector<LogEntry>& entries)
{
    // The size check keeps the unsigned subtraction from wrapping round on short lists. With 75
    // entries first is 15, so rows 15 to 74 remain.
    const std::size_t first = entries.size() > kShownLogEntries ? entries.size() - kShownLogEntries : 0;
    std::vector<LogRowModel> rows;
    rows.reserve(entries.size() - first);
    for (std::size_t i = first; i < entries.size(); ++i) {
        const LogEntry& entry = entries[i];
        // Appended in steps: GCC 12 mistakes "[" + string for an overlapping copy.
        std::string category("[");
        category.append(rawValue(entry.category)).append("]");
        rows.push_back({entry.id, entry.formattedTime, std::move(category), entry.message, entry.isError});
    }
    return rows;
}

std::string aboutTitle(std::optional<std::string_view> version)
{
    std::string title("Tandrel ");
    // A missing version and an empty one both take the fallback; the optional is checked before it
    // is read.
    title.append(version && !version->empty() ? *version : "1.9.4");
    return title;
}

std::string aboutDetail(int year, std::string_view company, std::string_view address)
{
    std::string detail("© ");
    detail.append(std::to_string(year)).append(" ").append(company).append(" · ").append(address);
    return detail;
}

} // namespace tandrel
