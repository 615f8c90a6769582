#pragma once

#include <QString>
#include <QStringRef>

namespace Core {

/// An application's identifier: organisation, dot, name. A text that does not parse gives an id whose
/// isValid() is false; the caller decides what to do with it. Ids are compared and used as keys by
/// their toString() text.
class ApplicationId {
public:
    /// The longest identifier text the model holds; longer texts are invalid.
    static constexpr int maxLength = 32767;

    ApplicationId() = default;
    explicit ApplicationId(const QString &text);
    /// No pattern check: valid whenever the organisation is not empty.
    ApplicationId(const QString &organization, const QString &name);

    /// "ru.zyl." followed by the escaped base name of a "*.desktop" path; empty for any other path.
    static ApplicationId fromDesktopFile(const QString &path);
    /// The application part of an instance or task id.
    static ApplicationId fromProcessId(const QString &text);

    bool isEmpty() const { return m_idString.isEmpty(); }
    bool isValid() const { return !m_idString.isEmpty() && m_orgLength > 0; }
    QString toString() const;
    /// The whole text the id was made from, an instance's or task's suffix included.
    const QString &text() const { return m_idString; }
    QStringRef organization() const;
    QStringRef applicationName() const;

protected:
    /// Length of the organisation when the whole text matches the identifier pattern, else 0.
    static int organizationLength(const QString &text);
    /// Stores both lengths, or marks the id invalid when its text is too long for them.
    void setLengths(int orgLength, int appLength);

    QString m_idString;
    qint16 m_orgLength = 0;
    qint16 m_appLength = 0;
};

} // namespace Core
