#include "core/TextCompare.h"

#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/usearch.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace tandrel {

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
struct SearchCloser {
    void operator()(UStringSearch* search) const { usearch_close(search); }
};

// ICU takes int32_t lengths; a longer text is compared on its first 2 GiB rather than misread.
int32_t icuLength(std::string_view text)
{
    return text.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text.size());
}

icu::UnicodeString utf16(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), icuLength(text)));
}

// The collator of the current default locale at secondary strength (case ignored, accents kept),
// one per thread so that no lock is needed, reopened when the default locale changes. Null only
// when ICU cannot open even its root collator.
const UCollator* collator()
{
    thread_local std::string openedLocale;
    thread_local std::unique_ptr<UCollator, CollatorCloser> opened;

    icu::Locale locale = icu::Locale::getDefault();
    // ICU maps the C/POSIX locale to en_US_POSIX, whose collation puts upper-case letters apart
    // from lower-case ones (byte order): "MacBook" would never equal "macbook" there.
    if (std::strcmp(locale.getVariant(), "POSIX") == 0)
        locale = icu::Locale(locale.getLanguage(), locale.getCountry());
    if (opened && openedLocale == locale.getName())
        return opened.get();

    UErrorCode status = U_ZERO_ERROR;
    opened.reset(ucol_open(locale.getName(), &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        opened.reset(ucol_open("", &status));
    }
    if (U_FAILURE(status)) {
        opened.reset();
        return nullptr;
    }
    ucol_setStrength(opened.get(), UCOL_SECONDARY);
    openedLocale = locale.getName();
    return opened.get();
}

} // namespace

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b)
{
    int order = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (const UCollator* c = collator())
        order = ucol_strcollUTF8(c, a.data(), icuLength(a), b.data(), icuLength(b), &status);
    else
        status = U_UNSUPPORTED_ERROR;
    // Without a collator, plain case folding still ignores case, if not the locale's way.
    if (U_FAILURE(status))
        order = utf16(a).caseCompare(utf16(b), U_FOLD_CASE_DEFAULT);
    return order < 0 ? std::weak_ordering::less
         : order > 0 ? std::weak_ordering::greater
                     : std::weak_ordering::equivalent;
}

bool caseInsensitiveEquals(std::string_view a, std::string_view b)
{
    return localizedCaseInsensitiveCompare(a, b) == 0;
}

bool caseInsensitiveContains(std::string_view text, std::string_view fragment)
{
    if (fragment.empty() || text.empty())
        return false;
    icu::UnicodeString haystack = utf16(text);
    icu::UnicodeString needle = utf16(fragment);
    if (const UCollator* c = collator()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UStringSearch, SearchCloser> search(usearch_openFromCollator(
            needle.getBuffer(), needle.length(), haystack.getBuffer(), haystack.length(), c, nullptr, &status));
        if (U_SUCCESS(status)) {
            int32_t found = usearch_first(search.get(), &status);
            if (U_SUCCESS(status))
                return found != USEARCH_DONE;
        }
    }
    return haystack.foldCase().indexOf(needle.foldCase()) >= 0;
}

} // namespace tandrel
