#include "tests/DialogWorld.h"

#include "support/qt/SpinUntil.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTextStream>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace DialogTest {
namespace {

const QString ModuleFolder = QStringLiteral("ru/zyl/wicketclient");

// QFile::copy refuses to overwrite, so an older target is removed first. A failed assertion leaves
// only this function: the test is marked as failed, but the caller carries on.
void copyInto(const QString &source, const QString &folder)
{
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + QFileInfo(source).fileName();
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString() << " -> " << target.toStdString();
}

// The dialog's user, in place of whoever has uid 1000 on the machine.
void addUser()
{
    QFile passwd(QStringLiteral("/etc/passwd"));
    ASSERT_TRUE(passwd.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(passwd.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    passwd.close();
    // Field 2, counted from zero, is the uid, so "dialog-tester:x:1000:1000:..." matches as well.
    // Running this again therefore leaves one entry for uid 1000, not two.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) { return line.section(QLatin1Char(':'), 2, 2) == "1000"; }),
                lines.end());
    lines << QStringLiteral("dialog-tester:x:1000:1000::/nonexistent:/usr/sbin/nologin");
    ASSERT_TRUE(passwd.open(QIODevice::WriteOnly | QIODevice::Truncate));
    passwd.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace

QVariant read(QObject *object, const char *name)
{
    // An unknown property gives an invalid QVariant, which converts to 0, false or a null pointer.
    return QQmlProperty::read(object, QString::fromLatin1(name));
}

QString importsFolder()
{
    return QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath);
}

QString methodPage(const QString &method, const QString &name)
{
    // For example, "pelto" and "PeltoInfo" give ru/zyl/wicket/pelto/PeltoInfo.qml below the import
    // folder. The module's own pages lie beside it, in wicketclient.
    return QStringLiteral("%1/ru/zyl/wicket/%2/%3.qml").arg(importsFolder(), method, name);
}

QString builtinPage(const QString &name)
{
    return QStringLiteral("%1/%2/%3.qml").arg(importsFolder(), ModuleFolder, name);
}

void DialogFixture::SetUp()
{
    // Must come before anything is written, since the steps below change /etc/passwd and the
    // toolkit's folder. A skip leaves SetUp here, yet GoogleTest still runs TearDown.
    if (const auto refused = WicketTest::prepareWorld({"/etc", "/usr/share", importsFolder().toStdString()});
        !refused.empty())
        GTEST_SKIP() << "needs " << refused;
    WicketdFixture::SetUp();
    for (const char *page : {"DefaultPrePage", "AuthFailed", "Messages"})
        copyInto(QStringLiteral(WICKET_QML_MODULES "/%1/%2.qml").arg(ModuleFolder, page),
                 importsFolder() + QLatin1Char('/') + ModuleFolder);
    for (const char *catalogue : {"wicketclient_eng_en.qm", "wicketclient-de.qm"})
        copyInto(QStringLiteral(WICKET_QML_CATALOGUES "/") + catalogue, QStringLiteral("/usr/share/translations"));
    addUser();
    engine = newEngine();
}

void DialogFixture::TearDown()
{
    engine.reset();
    // TearDown also runs after a skip, when the import folder is the real one, so the removal
    // depends on the overlays being there. It gives the next test a folder without method pages.
    if (WicketTest::prepareWorld().empty())
        fs::remove_all((importsFolder() + QStringLiteral("/ru/zyl/wicket")).toStdString());
    QLocale::setDefault(QLocale::c());
    WicketdFixture::TearDown();
}

void DialogFixture::installPage(const QString &method, const QString &file)
{
    // `file` includes the ".qml" suffix, unlike the name that methodPage takes.
    copyInto(QStringLiteral(WICKET_QML_FIXTURE_PAGES "/%1/%2").arg(method, file),
             QStringLiteral("%1/ru/zyl/wicket/%2").arg(importsFolder(), method));
}

std::unique_ptr<QQmlEngine> DialogFixture::newEngine()
{
    auto made = std::make_unique<QQmlEngine>();
    made->addImportPath(QStringLiteral(WICKET_QML_MODULES));
    return made;
}

std::unique_ptr<QObject> DialogFixture::create(QQmlEngine &engine, const QByteArray &qml)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    // create() hands the object to the caller, and it may outlive the local component. On errors
    // the pointer is null, so callers check it before use.
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

std::unique_ptr<QObject> DialogFixture::registeredDialog(uint uid)
{
    // Counting first lets a test make several dialogs, as only a new registration ends the wait.
    // Uid 0 does not fit here: it registers nothing. If the wait fails, the dialog is still
    // returned.
    const std::size_t before = calls("SetRegistered").size();
    auto dialog =
        create(*engine, QStringLiteral("import ru.zyl.wicketclient 1.0\nAuthUiClient { uid: %1 }").arg(uid).toUtf8());
    EXPECT_TRUE(spinUntil([&] { return calls("SetRegistered").size() > before; }));
    return dialog;
}

void DialogFixture::sendSteps(QObject *dialog, const QVariantList &steps)
{
    QSignalSpy shown(part(dialog, "prePart"), SIGNAL(updated()));
    QSignalSpy ready(dialog, SIGNAL(luksDeviceReady()));
    const QString path = QStringLiteral("/pid/%1").arg(::getpid());
    control(QStringLiteral("SendNextMethod"), {path, QVariant::fromValue(steps)});
    ASSERT_TRUE(spinUntil([&] { return !shown.isEmpty() || !ready.isEmpty(); }));
}

QObject *DialogFixture::part(QObject *dialog, const char *name)
{
    return QQmlProperty::read(dialog, QString::fromLatin1(name)).value<QObject *>();
}

QString DialogFixture::pageOf(QObject *part)
{
    // `factor` holds the component, not the page made from it, and the component's URL names the
    // file it was loaded from.
    auto *component = QQmlProperty::read(part, QStringLiteral("factor")).value<QQmlComponent *>();
    return component ? component->url().toLocalFile() : QString();
}

} // namespace DialogTest
