#include "Core/ObjectPathElement.h"

namespace Core {

QString escapeObjectPathElement(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("_");
    const QByteArray bytes = name.toUtf8();
    QString element;
    element.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0))
            element += QLatin1Char(c);
        else
            element += QStringLiteral("_%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0'));
    }
    return element;
}

} // namespace Core
