#pragma once

#include <QQmlParserStatus>
#include <QQuickWindow>

/// A top-level window for system dialogs, alarms and calls: it tells the compositor its category
/// and whether it wants the dialog background through the platform window's properties.
class SystemDialogWindow : public QQuickWindow, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(DialogCategory category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(bool useDialogBackground READ useDialogBackground WRITE setUseDialogBackground)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    enum DialogCategory { Dialog = 0, Alarm = 1, Call = 2 };
    Q_ENUM(DialogCategory)

    explicit SystemDialogWindow(QWindow *parent = nullptr);

    DialogCategory category() const { return m_category; }
    /// Fixed once the component is complete.
    void setCategory(DialogCategory category);
    bool useDialogBackground() const { return m_useDialogBackground; }
    /// Fixed once the component is complete.
    void setUseDialogBackground(bool use);
    void setTitle(const QString &title);

    /// Hands the category and the background wish to the platform window, when there is one.
    void updateWindowCategory();

signals:
    void categoryChanged();
    void titleChanged();

protected:
    bool event(QEvent *event) override;
    void classBegin() override;
    void componentComplete() override;

private:
    DialogCategory m_category = Dialog;
    bool m_useDialogBackground = false;
    bool m_completed = false;
};
