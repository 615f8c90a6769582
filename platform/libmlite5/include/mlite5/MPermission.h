#pragma once

#include <QString>

/// A permission's description for the user, read from its permission file: a key file whose group
/// "Permission" holds "Description", "LongDescription" and "Icon".
class MPermission {
public:
    explicit MPermission(const QString &fileName);

    /// False when the file cannot be read or gives no description; every text is then empty.
    bool isValid() const;
    QString description() const;
    QString longDescription() const;
    QString icon() const;

private:
    QString m_description;
    QString m_longDescription;
    QString m_icon;
};
