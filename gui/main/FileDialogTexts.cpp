/*
 * Rewrites the display texts of a file system model on their way to the view. Cells and captions
 * the proxy has no text for come from the base class, so names, icons and other roles stay as the
 * source gives them.
 */
#include "gui/main/FileDialogTexts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemModel>

namespace quarn {

namespace {

// The file system model's columns.
enum { kName = 0, kSize = 1, kKind = 2, kDate = 3 };

} // namespace

QString FileSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QString::fromUtf8(" байт");
    const char* units[] = {" КБ", " МБ", " ГБ", " ТБ"};
    double size = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at the last unit: 1536 bytes give "1.5 КБ", 1048576 bytes divide once more to "1.0
    // МБ", and 2048 terabytes stay "2048.0 ТБ".
    for (; size >= 1024 && unit < 3; ++unit)
        size /= 1024;
    return QString::number(size, 'f', 1) + QString::fromUtf8(units[unit]);
}

QVariant TFileDialogTexts::data(const QModelIndex& index, int role) const
{
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // A source model of another class has no file information to ask for, so its texts pass
    // through unchanged.
    if (role != Qt::DisplayRole || !files || !index.isValid() || index.column() == kName)
        return QIdentityProxyModel::data(index, role);
    // The index belongs to the proxy and must be mapped before the source model may use it.
    const QFileInfo info = files->fileInfo(mapToSource(index));
    switch (index.column()) {
    case kSize:
        return info.isDir() ? QString() : FileSizeText(info.size());
    case kKind:
        if (info.isDir())
            return QString::fromUtf8("Папка");
        // The suffix is what follows the last dot, so "a.tar.gz" shows as "Файл gz".
        return info.suffix().isEmpty() ? QString::fromUtf8("Файл") : QString::fromUtf8("Файл ") + info.suffix();
    case kDate:
        return info.lastModified().toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

QVariant TFileDialogTexts::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        static const char* const captions[] = {"Имя", "Размер", "Тип", "Изменён"};
        if (section >= 0 && section < 4)
            return QString::fromUtf8(captions[section]);
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

} // namespace quarn
