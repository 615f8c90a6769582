/*
 * Reads a permission file once, in the constructor, and keeps its three texts for the accessors; a
 * file that cannot be opened leaves them empty.
 */
#include "mlite5/MPermission.h"

#include <QFile>
#include <QTextStream>

MPermission::MPermission(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the group, so keys there are ignored.
            inGroup = line == QLatin1String("[Permission]");
            continue;
        }
        // The first "=" splits the line, so "Icon=a=b" gives the value "a=b". If a key is
        // repeated, the last one counts.
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Description"))
            m_description = value;
        else if (key == QLatin1String("LongDescription"))
            m_longDescription = value;
        else if (key == QLatin1String("Icon"))
            m_icon = value;
    }
    // isValid() looks at the description alone, so the other texts are cleared to match it.
    if (m_description.isEmpty()) {
        m_longDescription.clear();
        m_icon.clear();
    }
}

bool MPermission::isValid() const
{
    return !m_description.isEmpty();
}

QString MPermission::description() const
{
    return m_description;
}

QString MPermission::longDescription() const
{
    return m_longDescription;
}

QString MPermission::icon() const
{
    return m_icon;
}
