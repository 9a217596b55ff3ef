// serial-net-cli's file replacement on this platform's file system: a backup replaces the file
// of that name whole and never writes through a link, and only its owner can read it.
#include "cli/platform.h"
#include "loopback.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <memory>
#include <string>
#include <vector>

namespace {

// Links made by the test; false where the system allows none here (wine 8 says it made a
// symbolic link and makes nothing).
bool makeSymbolicLink(const QString& target, const QString& link, bool toDirectory) {
#ifdef _WIN32
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                        (toDirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    const std::wstring name = QDir::toNativeSeparators(link).toStdWString();
    return ::CreateSymbolicLinkW(name.c_str(),
                                 QDir::toNativeSeparators(target).toStdWString().c_str(), flags) &&
           ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    Q_UNUSED(toDirectory);
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
#endif
}

bool makeHardLink(const QString& target, const QString& link) {
#ifdef _WIN32
    return ::CreateHardLinkW(link.toStdWString().c_str(), target.toStdWString().c_str(), nullptr);
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

// Whether the file grants access to its owner alone: mode 0600, or on Windows an access list of
// one entry, for the current user, that inherits nothing. Says what it found otherwise.
QString ownerOnlyProblem(const QString& path) {
#ifdef _WIN32
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.toStdWString().c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("no security information");
    const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (!dacl || dacl->AceCount != 1 || !(control & SE_DACL_PROTECTED))
        return QStringLiteral("%1 entries, protected %2")
            .arg(dacl ? dacl->AceCount : -1)
            .arg(bool(control & SE_DACL_PROTECTED));
    void* ace = nullptr;
    ::GetAce(dacl, 0, &ace);
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !::EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                    reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid))
        return QStringLiteral("the entry is not the current user's");
    return {};
#else
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("no such file");
    if ((st.st_mode & 07777) != 0600 || st.st_uid != ::geteuid())
        return QStringLiteral("mode %1, owner %2").arg(st.st_mode & 07777, 0, 8).arg(st.st_uid);
    return {};
#endif
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestCliPlatform : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void replaceFile_data();
    void replaceFile();

    void refusedBeforeWriting_data();
    void refusedBeforeWriting();
};

void TestCliPlatform::replaceFile_data() {
    QTest::addColumn<QString>("setup");

    QTest::newRow("missing") << "missing";
    QTest::newRow("existing, longer") << "existing";
    // The name gets the new file; the other name of the old one keeps the old bytes.
    QTest::newRow("hard link") << "hard link";
}

// The new bytes, whole, under the name, for its owner alone; nothing else left in the folder.
void TestCliPlatform::replaceFile() {
    QFETCH(QString, setup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("backup.json"));
    const QString other = dir.filePath(QStringLiteral("other.json"));
    const QByteArray old(5000, 'o');
    QStringList expected{QStringLiteral("backup.json")};
    if (setup != QLatin1String("missing"))
        write(path, old);
    if (setup == QLatin1String("hard link")) {
        if (!makeHardLink(path, other))
            QSKIP("the file system takes no hard link here");
        expected << QStringLiteral("other.json");
    }

    const std::string why = cli::platform::replaceFile(path.toStdString(), "{\"new\": 1}\n");

    QCOMPARE(QString::fromStdString(why), QString());
    QCOMPARE(contents(path), QByteArray("{\"new\": 1}\n"));
    // Wine keeps no access list: it turns the one given into a mode (0750 here), and shows
    // one made up from that.
    if (!underWine())
        QCOMPARE(ownerOnlyProblem(path), QString());
    if (setup == QLatin1String("hard link"))
        QCOMPARE(contents(other), old);
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name),
             expected);
}

void TestCliPlatform::refusedBeforeWriting_data() {
    QTest::addColumn<QString>("setup");

    QTest::newRow("link to a file") << "file link";
    QTest::newRow("link to nothing") << "dangling link";
    QTest::newRow("link to a folder") << "folder link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("no such folder") << "no folder";
}

// Anything but a regular file, or a missing one in a folder, is refused: nothing is written
// where a link leads, and nothing is left behind.
void TestCliPlatform::refusedBeforeWriting() {
    QFETCH(QString, setup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target.json"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QString path = dir.filePath(QStringLiteral("backup.json"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    write(target, "old");
    bool linked = true;
    if (setup == QLatin1String("file link"))
        linked = makeSymbolicLink(target, path, false);
    else if (setup == QLatin1String("dangling link"))
        linked = makeSymbolicLink(dir.filePath(QStringLiteral("nothing.json")), path, false);
    else if (setup == QLatin1String("folder link"))
        linked = makeSymbolicLink(folder, path, true);
    else if (setup == QLatin1String("folder"))
        path = folder;
    else
        path = dir.filePath(QStringLiteral("none/backup.json"));
    if (!linked)
        QSKIP("the system makes no symbolic link here");
    const QStringList before =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);

    const std::string why = cli::platform::replaceFile(path.toStdString(), "new");

    QVERIFY(!why.empty());
    QCOMPARE(contents(target), QByteArray("old"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nothing.json"))));
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot));
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name),
             before);
}

QTEST_GUILESS_MAIN(TestCliPlatform)
#include "test_cliplatform.moc"
