/*
 * Reads the package's Key=Text table into a map once, at construction. GetString only looks keys
 * up and gives empty text for an unknown one.
 */
#include "app/ResourceLoader.h"

#include <QFile>
#include <QString>

#include "app/Package.h"
#include "platform/d3d11/ComBase.h"

namespace Lumivex {

ResourceLoader::ResourceLoader() : ResourceLoader(PackageFolder() / "Resources.strings") {}

ResourceLoader::ResourceLoader(const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
    throw HResultError(MakeHResult(0x80070002u), "string resources not found: " + file.string());
  }
  while (!in.atEnd()) {
    const QString line = QString::fromUtf8(in.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // A line with no '=', or one that starts with '=', is skipped. Only the first '=' splits, so
    // "A = b=c" stores "b=c" under "A". A repeated key keeps its last text.
    if (equals <= 0) continue;
    texts[line.left(equals).trimmed().toStdWString()] = line.mid(equals + 1).trimmed().toStdWString();
  }
}

std::wstring ResourceLoader::GetString(const std::wstring& key) const {
  const auto it = texts.find(key);
  return it == texts.end() ? std::wstring() : it->second;
}

}  // namespace Lumivex
