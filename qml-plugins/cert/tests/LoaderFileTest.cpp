/*
 * Loads fixture files through LoaderFile and compares what it reports with values worked out here
 * from the same files. Setting a path finishes the load before the call returns, so status, facts,
 * bytes and hash are read straight afterwards without an event loop. The tests cover accepted
 * types, an empty file, refused files, a file cut short after loading, and a change of hash type
 * before and after the load.
 */
#include "LoaderFile.h"
#include "CertTestSupport.h"

#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace CertTests;

namespace {

// Reads the fixture from disk on its own, so the expected bytes do not depend on the loader under
// test.
QByteArray contentOf(const QString &name)
{
    QFile file(fixture(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The hexadecimal SHA-256 of the file's SHA-256 digest, as `openssl dgst -sha256 -binary F | sha256sum`.
QString doubleSha256(const QByteArray &content)
{
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    return QString::fromLatin1(QCryptographicHash::hash(digest, QCryptographicHash::Sha256).toHex());
}

TEST(LoaderFile, LoadsADocumentOfAnAcceptedType)
{
    struct Case {
        const char *file;
        const char *mimeType;
        bool isImage;
        bool isPdf;
    };
    for (const Case &document :
         {Case{"notes.txt", "text/plain", false, false}, Case{"image.png", "image/png", true, false},
          Case{"doc.pdf", "application/pdf", false, true}}) {
        LoaderFile loader;
        // The spy has to exist before the path is set, since the signal comes during that call;
        // the single count below means one load announces its hash once.
        QSignalSpy hash(&loader, &LoaderFile::fileHashChanged);
        loader.setFilePath(fixture(document.file));
        EXPECT_EQ(loader.status(), LoaderFile::Ready) << document.file;
        EXPECT_EQ(loader.error(), LoaderFile::NoError);
        EXPECT_EQ(loader.mimeType(), document.mimeType);
        EXPECT_EQ(loader.isImage(), document.isImage);
        EXPECT_EQ(loader.isPdf(), document.isPdf);
        EXPECT_EQ(loader.fileName(), document.file);
        const QByteArray content = contentOf(document.file);
        EXPECT_EQ(loader.fileSize(), content.size());
        EXPECT_EQ(loader.rawData(), content);
        EXPECT_EQ(loader.fileHash(), doubleSha256(content));
        EXPECT_EQ(hash.count(), 1);
    }
}

TEST(LoaderFile, LoadsAnEmptyTextFile)
{
    LoaderFile loader;
    loader.setFilePath(fixture("empty.txt"));
    EXPECT_EQ(loader.status(), LoaderFile::Ready);
    EXPECT_EQ(loader.fileSize(), 0);
    EXPECT_TRUE(loader.rawData().isEmpty());
    // No content is not the same as no hash: SHA-256 of zero bytes is a 32-byte digest, and
    // hashing that again gives the usual 64 hexadecimal digits.
    EXPECT_EQ(loader.fileHash(), doubleSha256({}));
}

TEST(LoaderFile, RefusesFilesItCannotOpenOrDoesNotAccept)
{
    LoaderFile loader;
    loader.setFilePath(fixture("notes.txt"));
    const QString hash = loader.fileHash();
    // Created after the first load, so it counts only the status changes of the refused file.
    QSignalSpy status(&loader, &LoaderFile::statusChanged);

    loader.setFilePath(fixture("archive.zip"));
    EXPECT_EQ(loader.error(), LoaderFile::ErrorMimeType);
    EXPECT_EQ(loader.status(), LoaderFile::Error);
    EXPECT_EQ(status.count(), 2) << "Loading, then Error";
    EXPECT_TRUE(loader.rawData().isEmpty()) << "nothing points into the released file";
    EXPECT_EQ(loader.fileName(), "notes.txt") << "the earlier file's facts stay";
    EXPECT_EQ(loader.fileHash(), hash);

    loader.setFilePath(fixture("missing.txt"));
    EXPECT_EQ(loader.error(), LoaderFile::ErrorNotOpenFile);
    EXPECT_EQ(loader.status(), LoaderFile::Error);
}

TEST(LoaderFile, KeepsTheLoadedContentWhenAnotherProcessTruncatesTheFile)
{
    TestSupport::TempDir directory;
    const QString path = QString::fromStdString((directory / "notes.txt").string());
    ASSERT_TRUE(QFile::copy(fixture("notes.txt"), path));
    LoaderFile loader;
    loader.setFilePath(path);
    ASSERT_EQ(loader.status(), LoaderFile::Ready);

    // Only the temporary copy is cut to zero bytes; the fixture stays whole and serves as the
    // expected content.
    ASSERT_TRUE(QFile::resize(path, 0));
    EXPECT_EQ(loader.rawData(), contentOf("notes.txt"));
    // Switching away and back replaces the hash left from loading, so the value compared below was
    // set after the truncation.
    loader.setHashType("sha1");
    loader.setHashType("sha256");
    EXPECT_EQ(loader.fileHash(), doubleSha256(contentOf("notes.txt"))) << "the hash of what is signed";
}

TEST(LoaderFile, HashesWithTheChosenType)
{
    LoaderFile before;
    QSignalSpy beforeHash(&before, &LoaderFile::fileHashChanged);
    // With no file loaded the hash stays empty, yet the change of type is still announced.
    before.setHashType("sha1");
    EXPECT_TRUE(before.fileHash().isEmpty());
    EXPECT_EQ(beforeHash.count(), 1);
    before.setFilePath(fixture("notes.txt"));

    LoaderFile after;
    after.setFilePath(fixture("notes.txt"));
    after.setHashType("sha1");
    // Choosing the type before or after the load must lead to the same hash.
    EXPECT_EQ(after.fileHash(), before.fileHash());
    const QByteArray digest = QCryptographicHash::hash(contentOf("notes.txt"), QCryptographicHash::Sha1);
    EXPECT_EQ(after.fileHash(),
              QString::fromLatin1(QCryptographicHash::hash(digest, QCryptographicHash::Sha1).toHex()));

    // An unknown type empties the hash instead of leaving the SHA-1 one in place.
    after.setHashType("no-such-hash");
    EXPECT_TRUE(after.fileHash().isEmpty());
}

} // namespace
