#include "atomic_file.h"

#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace murvel {

bool commitWhole(QSaveFile &file)
{
    // Without a commit the save file removes what it wrote, and the old file stays.
    return file.flush() && file.commit();
}

void writeFileAtomic(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toStdString());
    if (file.write(data) != data.size() || !commitWhole(file))
        throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toStdString());
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

} // namespace murvel
