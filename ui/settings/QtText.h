#pragma once

#include <QString>

#include <string_view>

namespace tandrel {

// The model's UTF-8 texts as Qt strings (bytes that are no UTF-8 become replacement characters).
inline QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace tandrel
