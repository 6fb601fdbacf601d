#pragma once
// The columns of Qt's file dialog in the program's language and formats:
// the file system model writes the size, kind and date of a file by the
// machine's locale and its MIME names ("CSV document", "12/16/24 9:09 PM").
// This proxy writes them as the rest of the program does: "Папка",
// "Файл csv", "16.12.2024 9:09:00", "4.0 КБ".
#include <QIdentityProxyModel>

namespace quarn {

class TFileDialogTexts : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

// A size in bytes as the dialog shows it.
QString FileSizeText(qint64 bytes);

} // namespace quarn
