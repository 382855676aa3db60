/*
 * Runs a modal QFileDialog in save mode and returns the chosen path, or nullopt when nothing was
 * chosen. nameFilters() keeps the order of the request's filters, and run() relies on that order
 * to get from the string Qt reports back to the filter and its default suffix.
 */
#include "ui/desktop/QtSaveDialog.h"

#include <QFileDialog>

namespace tandrel {

namespace {

// "md" for "Text (*.md *.txt)"; empty when the filter has no plain "*.ext" pattern.
QString firstSuffix(const std::vector<SaveDialog::Filter>& filters, qsizetype index)
{
    if (index < 0 || index >= qsizetype(filters.size()) || filters[std::size_t(index)].patterns.empty())
        return {};
    // Only the first pattern counts, and everything after its "*." is kept: "*.tar.gz" gives
    // "tar.gz".
    const QString pattern = QString::fromStdString(filters[std::size_t(index)].patterns.front());
    return pattern.startsWith(QLatin1String("*.")) ? pattern.mid(2) : QString();
}

} // namespace

QtSaveDialog::QtSaveDialog(QWidget* parent) : parent_(parent) {}

QStringList QtSaveDialog::nameFilters(const std::vector<Filter>& filters)
{
    QStringList names;
    for (const auto& filter : filters) {
        QStringList patterns;
        for (const auto& pattern : filter.patterns)
            patterns << QString::fromStdString(pattern);
        names << QString::fromStdString(filter.name) + QLatin1String(" (") + patterns.join(QLatin1Char(' '))
                + QLatin1Char(')');
    }
    return names;
}

std::optional<std::filesystem::path> QtSaveDialog::run(const Request& request)
{
    QFileDialog dialog(parent_, QString::fromStdString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = nameFilters(request.filters);
    dialog.setNameFilters(filters);
    // The signal below reports only a later choice, so the filter selected at the start needs its
    // suffix set here.
    dialog.setDefaultSuffix(firstSuffix(request.filters, 0));
    // A string not found in the list gives index -1, which firstSuffix() turns into an empty
    // suffix.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(firstSuffix(request.filters, filters.indexOf(filter)));
    });
    dialog.selectFile(QString::fromStdString(request.proposedFileName));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

} // namespace tandrel
