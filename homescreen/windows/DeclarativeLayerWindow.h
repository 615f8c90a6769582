#pragma once

#include <QQmlParserStatus>
#include <QQuickWindow>

/// A top-level window of a named layer: it tells the compositor its category once per native
/// surface.
class DeclarativeLayerWindow : public QQuickWindow, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)

public:
    explicit DeclarativeLayerWindow(QWindow *parent = nullptr);

    QString category() const { return m_category; }
    void setCategory(const QString &category);
    /// Hands the category to the platform window unless it has it already.
    void updateCategory();

signals:
    void categoryChanged();
    /// The platform window has the category now.
    void categoryUpdated();

protected:
    bool event(QEvent *event) override;
    void classBegin() override {}
    void componentComplete() override;

private:
    QString m_category;
    bool m_categorySent = false;
};
