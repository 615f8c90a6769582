/*
 * Builds six small RPM packages, installs them into a private database and checks which of them
 * the QML type PackageModel lists and what its roles return. A test first calls install(), unless
 * it wants an empty database, and then loaded(), which creates the model and waits for its reset.
 * Both sides meet in the temporary home: the rpm commands get the database path as an argument,
 * the model through .rpmmacros. HOME therefore has to point there before a model is created.
 */
#include "SysPrefsFixtures.h"
#include "support/Process.h"
#include "support/RpmBuilder.h"
#include "support/ScopedEnv.h"

#include <QAbstractListModel>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using SysPrefsTests::Folder;
using SysPrefsTests::roleColumn;
using TestSupport::Process;

// Six packages in one build: licensed ones, proprietary ones in both letter cases, one with two
// licence files, one without any and one whose only licence entry is a directory.
const char *const FixtureSpec = R"(Name: apple
Version: 1.2
Release: 1
Summary: Licence page fixture
License: MIT
BuildArch: noarch
Prefix: /opt/sysprefs-fixture
%description
Crisp apple.
%package -n Banana
Version: 2.0
Summary: Lower-case proprietary licence
License: proprietary
%description -n Banana
Yellow banana.
%package -n cherry
Version: 3.1
Summary: Two licence files
License: GPL-2.0-only and MIT
%description -n cherry
Dark cherry.
%package -n date
Summary: Proprietary
License: Proprietary
%description -n date
Date.
%package -n elder
Summary: No licence file
License: MIT
%description -n elder
Elder.
%package -n fig
Summary: A licence directory only
License: MIT
%description -n fig
Fig.
%install
d=%{buildroot}/opt/sysprefs-fixture
mkdir -p $d/apple/share $d/Banana $d/cherry $d/date $d/elder $d/fig/licenses
printf 'apple binary' > $d/apple/apple
printf 'MIT licence of apple\n' > $d/apple/LICENSE
printf 'banana' > $d/Banana/banana
printf 'Banana terms' > $d/Banana/COPYING
printf 'cherry' > $d/cherry/cherry
printf 'GPL text;' > $d/cherry/COPYING
printf 'MIT text' > $d/cherry/LICENSE
printf 'date' > $d/date/date
printf 'Date terms' > $d/date/COPYING
printf 'elder' > $d/elder/elder
printf 'fig' > $d/fig/fig
%files
%dir /opt/sysprefs-fixture/apple
%dir /opt/sysprefs-fixture/apple/share
/opt/sysprefs-fixture/apple/apple
%license /opt/sysprefs-fixture/apple/LICENSE
%files -n Banana
/opt/sysprefs-fixture/Banana/banana
%license /opt/sysprefs-fixture/Banana/COPYING
%files -n cherry
/opt/sysprefs-fixture/cherry/cherry
%license /opt/sysprefs-fixture/cherry/COPYING
%license /opt/sysprefs-fixture/cherry/LICENSE
%files -n date
/opt/sysprefs-fixture/date/date
%license /opt/sysprefs-fixture/date/COPYING
%files -n elder
/opt/sysprefs-fixture/elder/elder
%files -n fig
/opt/sysprefs-fixture/fig/fig
%license %dir /opt/sysprefs-fixture/fig/licenses
)";

// An RPM database of its own, found by rpm's configuration through a temporary home's .rpmmacros;
// the packages' files lie in a temporary folder.
class PackageModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (geteuid() != 0)
            GTEST_SKIP() << "installing the fixture packages with rpm needs root";
        home.write(".rpmmacros", "%_dbpath " + (home / "rpmdb").string() + "\n");
        ASSERT_EQ(Process::run({"rpm", "--dbpath", (home / "rpmdb").string(), "--initdb"}).exitCode, 0);
    }

    void install()
    {
        // Moves the packages' files from /opt/sysprefs-fixture to the "files" folder of the
        // temporary home. The spec gives a Prefix for the main package alone, and --badreloc
        // allows relocating paths that a package does not declare as relocatable. --nodeps is
        // needed because the fresh database holds nothing that could satisfy a dependency.
        std::vector<std::string> command{"rpm",
                                         "-i",
                                         "--nodeps",
                                         "--nosignature",
                                         "--badreloc",
                                         "--relocate",
                                         "/opt/sysprefs-fixture=" + files().toStdString(),
                                         "--dbpath",
                                         (home / "rpmdb").string()};
        TestSupport::RpmBuilder builder;
        for (const auto &package : builder.buildAll(FixtureSpec))
            command.push_back(package.string());
        const TestSupport::ProcessResult installed = Process::run(command);
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
    }

    /// The model as a page makes it, once the database scan has reached it.
    std::unique_ptr<QAbstractListModel> loaded()
    {
        std::unique_ptr<QObject> object =
            SysPrefsTests::createQml(*engine, "import com.vinta.settings.system 1.0\nPackageModel {}");
        auto *model = qobject_cast<QAbstractListModel *>(object.get());
        // Covers both a document that failed to create and an object of another type; in the
        // second case `object` still owns it and deletes it.
        if (!model)
            return nullptr;
        // Ownership passes to the pointer returned below, which refers to the same object; without
        // the release it would be deleted twice.
        object.release();
        // The spy sees signals emitted from here on, so this relies on the reset arriving through
        // the event loop after creation has returned. wait() runs that loop for up to 30 seconds.
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        EXPECT_TRUE(reset.wait(30000));
        return std::unique_ptr<QAbstractListModel>(model);
    }

    QString files() const { return QString::fromStdString((home / "files").string()); }

    // The order of these members matters: the environment needs the path of `home`, and the engine
    // is created once the variables are set. Destruction runs backwards, so the engine goes before
    // the variables are restored and the folder object is destroyed.
    Folder home;
    TestSupport::ScopedEnv homeEnv{"HOME", home.path().string()};
    TestSupport::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    TestSupport::ScopedEnv collate{"LC_COLLATE", "en_US.UTF-8"};
    std::unique_ptr<QQmlEngine> engine = SysPrefsTests::qmlEngine();
};

TEST_F(PackageModelTest, ListsLicensedPackagesInCollationOrder)
{
    install();
    // Qt collates for the default locale.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // The default locale matters while the rows are loaded, so it is set around this call and put
    // back before the first assertion can leave the test. By plain byte order Banana would come
    // before apple, since capitals sort first.
    auto model = loaded();
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(model);
    // Three packages are missing on purpose. date has a licence file, but its licence is spelled
    // "Proprietary" with a capital, while the lower-case one of Banana passes. elder has no
    // licence file, and the licence entry of fig is a directory.
    EXPECT_EQ(roleColumn(*model, "name"), (QStringList{"apple", "Banana", "cherry"}));
    EXPECT_EQ(roleColumn(*model, "version"), (QStringList{"1.2", "2.0", "3.1"}));
    EXPECT_EQ(roleColumn(*model, "description"), (QStringList{"Crisp apple.", "Yellow banana.", "Dark cherry."}));
    EXPECT_EQ(roleColumn(*model, "license"), (QStringList{"MIT", "proprietary", "GPL-2.0-only and MIT"}));
    // One path per line, at the place the files were relocated to. The packaged directories apple
    // and apple/share do not appear.
    EXPECT_EQ(roleColumn(*model, "files"), (QStringList{files() + "/apple/LICENSE\n" + files() + "/apple/apple",
                                                        files() + "/Banana/COPYING\n" + files() + "/Banana/banana",
                                                        files() + "/cherry/COPYING\n" + files() + "/cherry/LICENSE\n" +
                                                            files() + "/cherry/cherry"}));
    // The texts of several licence files are joined with nothing between them; the semicolon comes
    // from the COPYING file of cherry itself.
    EXPECT_EQ(roleColumn(*model, "licenseText"),
              (QStringList{"MIT licence of apple\n", "Banana terms", "GPL text;MIT text"}));
    // Three rows end at index 2, so row 3 is just past the end and has to give an invalid value,
    // as does a role the model does not serve.
    EXPECT_FALSE(model->data(model->index(3, 0), model->roleNames().key("name")).isValid());
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
}

TEST_F(PackageModelTest, ReadsLicenceTextsWhenFirstAskedAndKeepsThem)
{
    install();
    auto model = loaded();
    ASSERT_TRUE(model);
    // The row is looked up by name because this test does not fix the locale that decides the
    // order.
    const int row = roleColumn(*model, "name").indexOf("apple");
    ASSERT_GE(row, 0);
    const QModelIndex apple = model->index(row, 0);
    const int licenseText = model->roleNames().key("licenseText");
    const std::filesystem::path licence = home / "files/apple/LICENSE";
    const std::filesystem::path aside = home / "LICENSE.aside";

    // Hidden before the first request for the text. The model is already loaded, so a text read
    // during the scan would show up here as a non-empty answer.
    std::filesystem::rename(licence, aside);
    EXPECT_EQ(model->data(apple, licenseText).toString(), "");
    std::filesystem::rename(aside, licence);
    // The earlier empty answer was not kept: once the file is back, the next request reads it.
    EXPECT_EQ(model->data(apple, licenseText).toString(), "MIT licence of apple\n");
    // From here on the text can come from nowhere but the model's own copy, as the file is gone.
    std::filesystem::remove(licence);
    EXPECT_EQ(model->data(apple, licenseText).toString(), "MIT licence of apple\n");
}

TEST_F(PackageModelTest, AnEmptyOrMissingDatabaseGivesAnEmptyModel)
{
    // No install() here, so the database is initialised but holds no packages. loaded() still
    // expects a reset, which means the model has to signal the end of a scan that found nothing.
    auto empty = loaded();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->rowCount(), 0);
    // Redirects the macro to a folder that was never created; the second model has to finish its
    // scan in the same way.
    home.write(".rpmmacros", "%_dbpath " + (home / "nowhere").string() + "\n");
    auto missing = loaded();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->rowCount(), 0);
}

} // namespace
