#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Bundle;

// Content types as the main bundle declares them (UTExportedTypeDeclarations and
// UTImportedTypeDeclarations of its Info.plist) over a few system types: public.item,
// public.data, public.content, public.folder, public.directory.
class UniformType
{
public:
    // The type with that identifier, when the system or the bundle knows it.
    static std::optional<UniformType> typeWithIdentifier(const QString &identifier);
    // The content type of the file or folder at path (symbolic links followed): a folder
    // is public.folder; a regular file takes the declared type of its extension (compared
    // without regard to case), else public.data. Nothing for a missing or special file.
    static std::optional<UniformType> typeOfFileAtPath(const QString &path);

    QString identifier() const { return m_identifier; }
    // True for the type itself and every type it conforms to, directly or not.
    bool conformsToType(const UniformType &other) const;

private:
    explicit UniformType(const QString &identifier)
        : m_identifier(identifier)
    {
    }
    QString m_identifier;
};
