#pragma once

#include <QString>
#include <QVariantList>

/// A D-Bus method call written as text, as notifications carry the calls their actions make.
///
/// The text form is "<service> <object path> <interface> <method>", followed by one field per
/// argument, fields separated by one space each. An argument is a QVariant written by QDataStream
/// (Qt 5.15 format) and encoded in base64. A text that is not of this form, names a service, path,
/// interface or method that D-Bus would refuse, or holds an argument that does not decode gives an
/// action whose every part is empty.
class MRemoteAction {
public:
    explicit MRemoteAction(const QString &text);
    /// An action made from its parts; `toString()` writes it in the text form above.
    MRemoteAction(const QString &serviceName, const QString &objectPath, const QString &interface,
                  const QString &methodName, const QVariantList &arguments = {});

    QString toString() const;
    /// False for an action read from text that is not of the form above.
    bool isValid() const;
    /// Sends the call on the session bus; the reply is not awaited. An invalid action sends nothing.
    void trigger() const;

    QString serviceName() const { return m_serviceName; }
    QString objectPath() const { return m_objectPath; }
    QString interface() const { return m_interface; }
    QString methodName() const { return m_methodName; }
    QVariantList arguments() const { return m_arguments; }

private:
    QString m_serviceName;
    QString m_objectPath;
    QString m_interface;
    QString m_methodName;
    QVariantList m_arguments;
};
