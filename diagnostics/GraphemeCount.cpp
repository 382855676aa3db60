/*
 * Counts the breaks ICU finds between characters, falling back to code points when no break
 * iterator can be made.
 */
#include "diagnostics/GraphemeCount.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace tandrel {

std::size_t graphemeCount(std::string_view utf8)
{
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the count independent of the user's locale.
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) // ICU's data is missing: code points are the best left
        return static_cast<std::size_t>(text.countChar32());
    breaks->setText(text);
    std::size_t count = 0;
    // The start itself is not counted, so empty text gives 0 and "ab" gives 2.
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

} // namespace tandrel
