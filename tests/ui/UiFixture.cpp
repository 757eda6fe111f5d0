/*
 * Builds an isolated vault for each UI test and gives the tests ways to drive it and find buttons
 * in widgets. The constructor wires settings, clipboard, store and update checker around files in
 * a temporary directory. A test normally calls writeDatabase first, which saves a file and
 * registers it in the settings, then unlock, which opens it with the same password. Both end in
 * settle, which pumps the event loop while the store is busy.
 */
#include "UiFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <set>

#include "KDBX/container/KDBXCredentials.h"
#include "KDBX/document/KDBXDatabase.h"

namespace uitest {

kdbx::KDBXEntry makeEntry(const std::string& title, const std::string& username, const std::string& password,
                          const std::string& url, std::vector<std::string> groupPath)
{
    kdbx::KDBXEntry entry;
    entry.id = kdbx::KDBXUUID::random();
    entry.title = title;
    entry.username = username;
    entry.password = kdbx::SecureString(password);
    entry.url = url;
    entry.groupPath = std::move(groupPath);
    entry.created = entry.modified = kdbx::KDBXTime::now();
    return entry;
}

UiFixture::UiFixture() : databasePath(dir / "Vault.kdbx")
{
    settings =
        std::make_unique<keyloft::AppSettings>(QString::fromStdString((dir / "Keyloft.ini").string()), autostart);
    clipboard = std::make_unique<keyloft::Clipboard>(QGuiApplication::clipboard());
    store = std::make_unique<keyloft::VaultStore>(*settings, *clipboard, secureStore);
    keyloft::UpdateChecker::Options options;
    options.currentVersion = keyloft::AppSettings::appVersion();
    updateChecker = std::make_unique<keyloft::UpdateChecker>(settings->store(), notifier, revealer, options);
}

// Lets pending store work finish while the objects the store was built on still exist, then
// destroys the store ahead of the other members.
UiFixture::~UiFixture()
{
    settle();
    store.reset();
}

void UiFixture::writeDatabase(const std::vector<kdbx::KDBXEntry>& entries)
{
    // Argon2id with 64 KiB and a single pass keeps key derivation cheap, since it runs for tests
    // that save or unlock.
    kdbx::KDBXDatabase::CreationOptions options;
    options.kdf = kdbx::KDBXKDF::argon2id;
    options.memoryBytes = 64 * 1024;
    options.iterations = 1;
    options.parallelism = 1;
    auto database = kdbx::KDBXDatabase::create(
        "Test", kdbx::KDBXCredentials(kdbx::SecureString("pw"), std::optional<std::filesystem::path>()), options);
    std::set<std::vector<std::string>> groups;
    for (const auto& entry : entries) {
        const std::vector<std::string> names = entry.groupPath.names();
        // Creates parents before children: the path {A, B} adds A at the root, then B under {A}.
        // The set stops a second entry sharing A from adding it again.
        for (std::size_t depth = 1; depth <= names.size(); ++depth) {
            std::vector<std::string> path(names.begin(), names.begin() + static_cast<long>(depth));
            if (groups.insert(path).second)
                database.addGroup(path.back(), std::vector<std::string>(path.begin(), path.end() - 1));
        }
        database.addEntry(entry);
    }
    database.save(databasePath);
    ASSERT_FALSE(
        settings->rememberDatabase(QUrl::fromLocalFile(QString::fromStdString(databasePath.string()))).has_value());
    store->lock();
    settle();
}

// Gives up silently after 20 seconds, so callers must check the resulting state themselves.
void UiFixture::settle()
{
    QElapsedTimer timer;
    timer.start();
    while (store && store->busy() && timer.elapsed() < 20000)
        QTest::qWait(5);
    QCoreApplication::processEvents();
}

void UiFixture::unlock()
{
    store->unlock(QStringLiteral("pw"));
    settle();
    // A failed assertion leaves only this function; the calling test carries on unless it checks
    // for fatal failures.
    ASSERT_EQ(store->state().kind, keyloft::VaultStore::State::Kind::unlocked) << store->state().message.toStdString();
}

namespace {
QString nameOf(const QAbstractButton* button)
{
    if (!button->accessibleName().isEmpty()) return button->accessibleName();
    if (!button->text().isEmpty()) return button->text();
    return button->toolTip();
}
} // namespace

// Returns null when nothing matches. Duplicates record a non-fatal failure and the last match is
// returned.
QAbstractButton* button(QWidget* root, const QString& name)
{
    QAbstractButton* found = nullptr;
    for (QAbstractButton* candidate : root->findChildren<QAbstractButton*>()) {
        if (!candidate->isVisibleTo(root) || nameOf(candidate) != name) continue;
        EXPECT_EQ(found, nullptr) << "two buttons named " << name.toStdString();
        found = candidate;
    }
    return found;
}

QStringList buttonNames(QWidget* root)
{
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* candidate : root->findChildren<QAbstractButton*>())
        if (candidate->isVisibleTo(root)) buttons << candidate;
    // Sorts by top edge, then left edge, in root coordinates, so a button at (200, 10) precedes
    // one at (5, 11).
    std::stable_sort(buttons.begin(), buttons.end(), [root](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(root, QPoint(0, 0));
        const QPoint pb = b->mapTo(root, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList names;
    for (QAbstractButton* candidate : buttons)
        names << nameOf(candidate);
    return names;
}

} // namespace uitest
