/*
 * Checks how AmbienceInstallModel joins a source list of ambiences with placeholder rows for
 * ambiences still being installed. The fixture builds a three-row source, attaches it to the model
 * and sends the store client's D-Bus signals over a separate connection. Those signals arrive
 * asynchronously, so the tests spin the event loop until the model shows their effect. Changes to
 * the source are direct calls, and their results are read at once through signal spies and row
 * data.
 */
#include "AmbienceInstallModel.h"
#include "ProgramBuses.h"

#include <support/qt/SpinUntil.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

namespace {

// These numbers are private to the source list; the tests look up the model's roles by name.
enum SourceRole { UrlRole = Qt::UserRole + 100, DisplayNameRole, HighlightColorRole };

/// Installed ambiences by name, as the platform's ambience model gives them; new rows come with
/// their data, as any model announces them.
class AmbienceList : public QAbstractListModel {
public:
    explicit AmbienceList(const QStringList &names)
        : m_names(names)
    {
    }

    void insert(int at, const QStringList &names)
    {
        // The last row is inclusive: three names inserted at 3 announce rows 3 to 5.
        beginInsertRows(QModelIndex(), at, at + names.size() - 1);
        for (int i = 0; i < names.size(); ++i)
            m_names.insert(at + i, names.at(i));
        endInsertRows();
    }
    void setHighlight(int row, const QColor &colour)
    {
        m_highlights[row] = colour;
        emit dataChanged(index(row), index(row), {HighlightColorRole});
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat list has children under the invalid root index alone, so a valid parent must
        // report 0 rows.
        return parent.isValid() ? 0 : m_names.size();
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{UrlRole, "url"}, {DisplayNameRole, "displayName"}, {HighlightColorRole, "highlightColor"}};
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const QString &name = m_names.at(index.row());
        switch (role) {
        case UrlRole:
            return QUrl::fromLocalFile("/usr/share/ambience/" + name + ".ambience");
        case DisplayNameRole:
            // Upper case makes the display name differ from the file name: "d" gives "D" but the
            // path ends in d.ambience, so a mix-up of the two roles shows.
            return name.toUpper();
        case HighlightColorRole:
            return m_highlights.value(index.row(), QColor(Qt::blue));
        default:
            return {};
        }
    }

private:
    QStringList m_names;
    // Keyed by row number; a row without an entry reads as blue.
    QHash<int, QColor> m_highlights;
};

/// An ambience list as the top menu's QML gives it, and the store client's signals sent from a
/// connection of their own.
class AmbienceInstallModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramBuses::get();
        store = ProgramBuses::get().sessionPeer();
        source = makeSource({"a", "b", "c"});
        model = std::make_unique<AmbienceInstallModel>();
        // The tester is attached before the source is set, so it also watches the model take over
        // its first rows. In this mode it reports broken model rules as warnings and does not
        // abort the run.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        model->setSource(source.get());
    }

    static std::unique_ptr<AmbienceList> makeSource(const QStringList &names)
    {
        return std::make_unique<AmbienceList>(names);
    }

    // ASSERT_TRUE needs a void function, and a failure leaves this helper but not the calling
    // test. A successful send means that the message was queued, not that the model has handled
    // it, so callers have to wait for the effect.
    void send(const QString &member, const QVariantList &arguments)
    {
        auto signal = QDBusMessage::createSignal("/StoreClient", "com.vinta.vintastore", member);
        signal.setArguments(arguments);
        ASSERT_TRUE(store.send(signal));
    }
    void installing(const QString &name)
    {
        send("installingAmbience",
             {"/usr/share/ambience/" + name + ".ambience", name.toUpper(), "cover-" + name + ".jpg"});
    }
    /// A placeholder for `name` that the model shows after all earlier signals were handled.
    void waitForPlaceholder(const QString &name)
    {
        // D-Bus keeps the order of messages from one sender, so once the last announced name is
        // visible the earlier signals have been dealt with. This lets a test prove that a signal
        // had no effect without waiting for a fixed time.
        ASSERT_TRUE(spinUntil([&] {
            for (int i = 0; i < model->rowCount(); ++i) {
                if (value(i, "installing").toBool() && value(i, "displayName") == name.toUpper())
                    return true;
            }
            return false;
        }));
    }
    QVariant value(int row, const QByteArray &role) const
    {
        // Finds the role number by its QML name, so the tests also cover the model's roleNames.
        return model->index(row).data(model->roleNames().key(role));
    }

    QDBusConnection store{QString()};
    // Members are destroyed in reverse order: the tester goes before the model it watches, and the
    // model before its source.
    std::unique_ptr<AmbienceList> source;
    std::unique_ptr<AmbienceInstallModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(AmbienceInstallModelTest, APlaceholderBecomesTheSourceRowWhereTheInstalledAmbienceArrives)
{
    QSignalSpy announced(model.get(), &AmbienceInstallModel::ambienceInstalling);
    installing("d");
    waitForPlaceholder("d");
    // The placeholder follows the source rows: a, b and c keep rows 0 to 2 and d takes row 3.
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(value(3, "url").toUrl(), QUrl::fromLocalFile("/usr/share/ambience/d.ambience"));
    EXPECT_EQ(value(3, "coverImage").toUrl(), QUrl("cover-d.jpg"));
    EXPECT_FALSE(value(2, "installing").toBool());
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0], QVariantList({"D", "cover-d.jpg"}));

    QSignalSpy moved(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy installed(model.get(), &AmbienceInstallModel::ambienceInstalled);
    source->insert(1, {"d"});
    // The arrival is reported as a move and not as a removal and an insertion, so a view can keep
    // its delegate. Arguments 1 and 4 of rowsMoved are the first moved row and the destination
    // row: here 3 and 1.
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][1].toInt(), 3);
    EXPECT_EQ(moved[0][4].toInt(), 1);
    EXPECT_EQ(installed.size(), 1);
    EXPECT_EQ(installed[0][0].toInt(), 1);
    // The count stays at 4 because the placeholder turned into the new source row.
    EXPECT_EQ(model->rowCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(value(i, "installing").toBool()) << i;
    EXPECT_EQ(value(1, "displayName").toString(), "D");
}

TEST_F(AmbienceInstallModelTest, OtherNewSourceRowsAreInsertedInRangesAroundTheMatchedOne)
{
    installing("e");
    waitForPlaceholder("e");
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy installed(model.get(), &AmbienceInstallModel::ambienceInstalled);
    source->insert(3, {"x", "e", "y"});
    // The rows go from a, b, c, e to a, b, c, x, e, y. Only x at row 3 and y at row 5 are
    // insertions, each a range of its own; e already had a row and ends at row 4.
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    EXPECT_EQ(inserted[1][1].toInt(), 5);
    EXPECT_EQ(inserted[1][2].toInt(), 5);
    ASSERT_EQ(installed.size(), 1);
    EXPECT_EQ(installed[0][0].toInt(), 4);
    EXPECT_EQ(model->rowCount(), 6);
}

TEST_F(AmbienceInstallModelTest, RepeatedAndUnknownAnnouncementsAreIgnoredAndACancelRemovesThePlaceholder)
{
    QSignalSpy announced(model.get(), &AmbienceInstallModel::ambienceInstalling);
    QSignalSpy canceled(model.get(), &AmbienceInstallModel::ambienceInstallationCanceled);
    installing("b"); // installed already
    installing("f");
    installing("f");
    send("cancelledAmbience", {"/usr/share/ambience/unknown.ambience"});
    installing("g");
    waitForPlaceholder("g");
    // Three source rows plus placeholders for f and g; the second f and the installed b added
    // nothing.
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(announced.size(), 2);
    EXPECT_EQ(canceled.size(), 0);

    send("cancelledAmbience", {"/usr/share/ambience/f.ambience"});
    ASSERT_TRUE(spinUntil([&] { return canceled.size() == 1; }));
    EXPECT_EQ(model->rowCount(), 4);
    // With f gone from row 3, g moves up from row 4.
    EXPECT_EQ(value(3, "displayName").toString(), "G");
}

TEST_F(AmbienceInstallModelTest, PlaceholdersOutliveAReplacedOrDestroyedSource)
{
    installing("h");
    waitForPlaceholder("h");
    auto other = makeSource({"p", "q"});
    model->setSource(other.get());
    // The rows of p and q replace a, b and c, and the placeholder for h stays behind them at row
    // 2.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(value(0, "displayName").toString(), "P");
    EXPECT_TRUE(value(2, "installing").toBool());

    QSignalSpy sourceChanged(model.get(), &AmbienceInstallModel::sourceChanged);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    // Destroying the source must act like setting none: rows 0 and 1 go in a single removal and
    // the placeholder for h is left at row 0.
    other.reset();
    EXPECT_EQ(sourceChanged.size(), 1);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 1);
    EXPECT_EQ(model->source(), nullptr);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(model->index(0).data(AmbienceInstallModel::InstallingRole).toBool());
    // A later announcement searches no lost source.
    installing("i");
    ASSERT_TRUE(spinUntil([&] { return model->rowCount() == 2; }));
}

TEST_F(AmbienceInstallModelTest, HighlightColoursKeepTheHueAtFullSaturation)
{
    source->setHighlight(0, Qt::red);
    const QColor background = value(0, "highlightBackgroundColor").value<QColor>();
    const QColor dimmer = value(0, "highlightDimmerColor").value<QColor>();
    for (const auto &[colour, expectedValue] : {std::pair{background, 0.9}, std::pair{dimmer, 0.2}}) {
        // QColor's equality also compares the colour model, so an HSV colour would differ from its
        // own RGB conversion.
        EXPECT_TRUE(colour == colour.toRgb()) << "an RGB colour";
        EXPECT_EQ(colour.hsvHue(), 0);
        EXPECT_DOUBLE_EQ(colour.hsvSaturationF(), 1.0);
        // The tolerance allows for rounding, as QColor stores its channels as integers.
        EXPECT_NEAR(colour.valueF(), expectedValue, 0.001);
        EXPECT_DOUBLE_EQ(colour.alphaF(), 1.0);
    }
}

} // namespace
